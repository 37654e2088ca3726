// Copyright (c) Kestrix developers.
//
// A numpy array over a block of columns built without the interpreter lock, taking the block's
// memory over instead of copying it. numpy is called through Python only (the module keeps to the
// stable ABI): the array is made from an owner object that describes the memory by numpy's array
// interface, and that the array keeps as its base, so the memory is unmapped once the array and
// every view of it are gone.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_NUMPY_BLOCK_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_NUMPY_BLOCK_H_

#include "column_block.h"
#include "python.h"
#include "ref.h"

namespace kestrix::python {

// The class of the owner objects, kestrix._ColumnBlock (process_objects.h keeps it).
PyType_Spec& ColumnBlockSpec();

// numpy.asarray of the block: shape (columns, rows), each column contiguous, writable like the
// arrays pandas makes. `typestr` is the array interface's element type ("<i8", "<f8"), of 8 bytes.
// Null with the exception set on failure.
Ref block_to_array(PyObject* numpy, FilledBlock block, const char* typestr);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_NUMPY_BLOCK_H_

// Copyright (c) Kestrix developers.
//
// The module's process-wide objects, in one record with one owner. CPython may execute the module
// more than once in a process (a reload from its spec, another interpreter's import): every
// execution exposes the same classes, so that an object made through one passes isinstance
// against the class that another exposes, and the module keeps no per-module state. The panic
// exception is shared in the same way.
//
// The first execution creates the objects under the interpreter lock; they are kept, never
// released, for the process, since instances may outlive every module that exposed their class.
// The classes are made from specs (heap_type.h). No instance holds a Python object, so none can
// be part of a reference cycle: the classes leave their instances outside the garbage collector
// (no Py_TPFLAGS_HAVE_GC) and need no traverse or clear slot, and the classes themselves, held
// here, are never collected.
//
// The record is declared here, below the classes that look up their own class in it, and made
// in process_objects_impl.cc, above them, from their specs.
//
//   const ProcessObjects* objects = GetProcessObjects();
//   if (objects == nullptr) return nullptr;
//   ... objects->config_type ...

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_PROCESS_OBJECTS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_PROCESS_OBJECTS_H_

#include "python.h"

namespace kestrix::python {

// Borrowed references, kept for the process.
struct ProcessObjects {
  PyObject* panic_exception = nullptr;    // kestrix.PanicException (errors.h)
  PyObject* credentials_type = nullptr;   // builtins.Credentials (credentials_type.h)
  PyObject* config_type = nullptr;        // builtins.Config (config_type.h)
  PyObject* kestrix_type = nullptr;       // builtins.Kestrix (kestrix_type.h)
  PyObject* column_block_type = nullptr;  // kestrix._ColumnBlock (numpy_block.h)
};

// The complete record, creating whatever is missing. Null with an exception set when an object
// cannot be created; those already made are kept and the rest are tried again on the next call.
// Needs the interpreter lock, which guards the record.
const ProcessObjects* GetProcessObjects();

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_PROCESS_OBJECTS_H_

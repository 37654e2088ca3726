// Copyright (c) Kestrix developers.
//
// The class Kestrix, the client object. Its constructor and methods arrive with the client layer;
// until then the class exists with its name and documentation and cannot be instantiated.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

#include "python.h"

namespace kestrix::python {

// The class, created on first use and kept for the process (borrowed; null with an exception set
// when it cannot be created).
PyObject* KestrixType();

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

// Copyright (c) Kestrix developers.
//
// The one way this module includes Python.h: the build defines Py_LIMITED_API, so only the stable
// ABI of CPython 3.9 is reachable and the module loads in every later version.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_PYTHON_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_PYTHON_H_

#ifndef Py_LIMITED_API
#error "the Python module is built against the stable ABI only"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_PYTHON_H_

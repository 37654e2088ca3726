// Copyright (c) Kestrix developers.
//
// The one cast a PyMethodDef needs for a function that takes keyword arguments: the table holds
// every function as a PyCFunction, and METH_KEYWORDS tells the interpreter its real type.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_METHOD_DEF_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_METHOD_DEF_H_

#include "python.h"

namespace kestrix::python {

// `function` as a PyMethodDef's ml_meth, for an entry with METH_VARARGS | METH_KEYWORDS. The
// parameter's type checks the function's own; the cast goes through void (*)() so that
// -Wcast-function-type accepts it.
inline PyCFunction AsMethod(PyCFunctionWithKeywords function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_METHOD_DEF_H_

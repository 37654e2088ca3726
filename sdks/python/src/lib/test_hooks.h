// Copyright (c) Kestrix developers.
//
// Private module functions of the test build (KESTRIX_TEST_HOOKS), added after the public ones so
// that Python tests can reach paths no public call can: records with chosen field values through
// every converter, and every kind of error through the exception mapping. The release build has
// none of them.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_TEST_HOOKS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_TEST_HOOKS_H_

#include "python.h"

namespace kestrix::python {

// Ends with an entry whose name is null.
extern PyMethodDef kTestHookMethods[];

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_TEST_HOOKS_H_

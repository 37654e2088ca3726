// Copyright (c) Kestrix developers.
//
// The class Kestrix, the client object: Kestrix(creds, config) logs in and connects the
// historical service, holding the interpreter lock throughout; the object then offers the
// historical endpoints as methods (endpoint_methods.h) and `shutdown`.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

#include "python.h"
#include "unified.h"

namespace kestrix::python {

// The class, created on first use and kept for the process (borrowed; null with an exception set
// when it cannot be created).
PyObject* KestrixType();

// The client held by an instance of KestrixType(). Shared: every method uses it read-only.
const unified::Kestrix& KestrixClient(PyObject* self);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

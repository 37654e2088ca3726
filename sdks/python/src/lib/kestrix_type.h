// Copyright (c) Kestrix developers.
//
// The class Kestrix, the client object: Kestrix(creds, config) logs in and connects the
// historical service, holding the interpreter lock throughout; the object then holds a
// KestrixState (kestrix_state.h) and offers the streaming methods (streaming_methods.h),
// `shutdown`, and the historical endpoints as methods (endpoint_methods.h), each made by the one
// method entry (kestrix_method.h).

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

#include "python.h"

namespace kestrix::python {

// The class's spec, from which process_objects_impl.cc makes the one class of the process. Needs
// the interpreter lock the first time (it gathers the method table then).
PyType_Spec& KestrixSpec();

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

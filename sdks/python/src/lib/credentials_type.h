// Copyright (c) Kestrix developers.
//
// The class Credentials: an immutable holder of one auth::Credentials, built from an e-mail
// address and a password or read from a two-line file. No text it produces shows the password.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_

#include "auth/creds.h"
#include "python.h"

namespace kestrix::python {

// The class's spec, from which process_objects_impl.cc makes the one class of the process.
PyType_Spec& CredentialsSpec();

// The credentials held by an instance of the class.
const auth::Credentials& CredentialsValue(PyObject* credentials);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_

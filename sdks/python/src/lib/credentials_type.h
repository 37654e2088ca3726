// Copyright (c) Kestrix developers.
//
// The class Credentials: an immutable holder of one auth::Credentials, built from an e-mail
// address and a password or read from a two-line file. No text it produces shows the password.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_

#include "auth/creds.h"
#include "python.h"

namespace kestrix::python {

// The class, created on first use and kept for the process (borrowed; null with an exception set
// when it cannot be created).
PyObject* CredentialsType();

// The credentials held by an instance of CredentialsType().
const auth::Credentials& CredentialsValue(PyObject* credentials);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CREDENTIALS_TYPE_H_

// Copyright (c) Kestrix developers.
//
// The one entry of every method of the class Kestrix. In this order it turns any C++ exception
// into the panic exception (errors.h), takes the instance's state, and matches the call against
// the method's Signature; only then does the method's body run, given the state and the matched
// arguments. A body never sees the instance itself, so none can skip a step. What the state holds
// refuses by itself to be used in a process made by fork (kestrix_state.h).

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_METHOD_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_METHOD_H_

#include "args.h"
#include "errors.h"
#include "kestrix_state.h"
#include "method_def.h"
#include "python.h"

namespace kestrix::python {

// The work of a method: a new reference, or null with the exception set.
using KestrixBody = PyObject* (*)(const KestrixState& kx, const Arguments& arguments);

// `args` and `kwargs` are null for a method without parameters (METH_NOARGS), which the
// interpreter has already checked.
template <const Signature& kSignature, KestrixBody kBody>
PyObject* KestrixEntry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    const KestrixState& kx = ValueOf<KestrixState>(self);
    Arguments arguments(kSignature);
    if constexpr (kSignature.size() != 0) {
      if (!arguments.Match(args, kwargs)) return nullptr;
    }
    return kBody(kx, arguments);
  });
}

// The method `name` with its documentation (a text signature first), taking the parameters of
// `kSignature`: METH_NOARGS when there are none, so that such a call builds no tuple.
template <const Signature& kSignature, KestrixBody kBody>
PyMethodDef KestrixMethod(const char* name, const char* doc) {
  if constexpr (kSignature.size() == 0) {
    return {name,
            [](PyObject* self, PyObject* /*unused*/) {
              return KestrixEntry<kSignature, kBody>(self, nullptr, nullptr);
            },
            METH_NOARGS, doc};
  } else {
    return {name, AsMethod(KestrixEntry<kSignature, kBody>), METH_VARARGS | METH_KEYWORDS, doc};
  }
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_METHOD_H_

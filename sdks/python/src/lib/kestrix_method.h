// Copyright (c) Kestrix developers.
//
// The one entry of every method of the class Kestrix. In this order it turns any C++ exception
// into the panic exception (errors.h), takes the instance's state, and matches the call against
// the method's Signature; only then does the method's body run, given the state and the matched
// arguments. A body never sees the instance itself, so none can skip a step. What the state holds
// refuses by itself to be used in a process made by fork (kestrix_state.h).
//
// A body runs the caller's code: signal handlers while it waits, and whatever Python its answer's
// conversion runs (pandas for a DataFrame; finalizers and the garbage collector's callbacks
// wherever it allocates). That code may fork, and the child then holds a copy of the call. So the
// entry asks, once the body returns, whether it still runs in the process the call began in. In
// any other, the child's copy of the call ends with the exception a handler raised, or else with
// the fork's refusal (the one the body met, or one raised here), and never with its parent's
// answer, however much of it the body had built.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_METHOD_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_METHOD_H_

#include "args.h"
#include "errors.h"
#include "kestrix_state.h"
#include "method_def.h"
#include "process_mark.h"
#include "python.h"

namespace kestrix::python {

// The work of a method: a new reference, or null with the exception set. In a child made by fork
// while it ran (AfterHandlers::kForked) it may end with null and no exception: the entry refuses.
using KestrixBody = PyObject* (*)(const KestrixState& kx, const Arguments& arguments);

// What a call that began in the process `called` marks gives back: `result` there; in a child made
// by fork inside the call, null with the exception a handler raised or else the fork's refusal,
// `result` dropped (it is the child's copy of its parent's answer).
inline PyObject* UnlessForked(const ProcessMark& called, PyObject* result) {
  if (called.here()) return result;
  Py_XDECREF(result);
  if (PyErr_Occurred() == nullptr) Raise(to_py_err(Error::Forked()));
  return nullptr;
}

// `args` and `kwargs` are null for a method without parameters (METH_NOARGS), which the
// interpreter has already checked.
template <const Signature& kSignature, KestrixBody kBody>
PyObject* KestrixEntry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    const ProcessMark called;
    const KestrixState& kx = ValueOf<KestrixState>(self);
    Arguments arguments(kSignature);
    if constexpr (kSignature.size() != 0) {
      if (!arguments.Match(args, kwargs)) return nullptr;
    }
    return UnlessForked(called, kBody(kx, arguments));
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

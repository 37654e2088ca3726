// Copyright (c) Kestrix developers.

#include "gil.h"

#include "error.h"
#include "errors.h"

namespace kestrix::python {

namespace {

thread_local bool ended_by_interpreter = false;

}  // namespace

void RetakeGil(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Nothing but the forced unwind leaves this C function. It carries no C++ object, so it is
    // caught as `...`: a handler of abi::__forced_unwind& would bind its reference to null.
    ended_by_interpreter = true;
    throw;
  }
}

bool ThreadEndedByInterpreter() { return ended_by_interpreter; }

bool RunSignalHandlers(const ProcessMark& waiting) {
  const bool raised = PyErr_CheckSignals() < 0;
  if (waiting.here()) return !raised;
  if (!raised) Raise(to_py_err(Error::Forked()));
  return false;
}

}  // namespace kestrix::python

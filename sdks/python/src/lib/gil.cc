// Copyright (c) Kestrix developers.

#include "gil.h"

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

AfterHandlers RunSignalHandlers(const ProcessMark& waiting) {
  if (PyErr_CheckSignals() < 0) return AfterHandlers::kRaised;
  return waiting.here() ? AfterHandlers::kGoOn : AfterHandlers::kForked;
}

}  // namespace kestrix::python

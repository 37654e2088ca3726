// Copyright (c) Kestrix developers.

#include "gil.h"

namespace kestrix::python {

namespace {

thread_local bool ended_by_interpreter = false;

}  // namespace

void RetakeGil(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    ended_by_interpreter = true;
    throw;
  }
}

bool ThreadEndedByInterpreter() { return ended_by_interpreter; }

}  // namespace kestrix::python

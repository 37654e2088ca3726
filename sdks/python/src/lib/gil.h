// Copyright (c) Kestrix developers.
//
// Running C++ work with the interpreter lock released, so that other Python threads run
// meanwhile. The work must touch no Python object; the lock is taken back on every way out,
// an exception included.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_

#include "python.h"

namespace kestrix::python {

template <typename F>
auto WithoutGil(F&& work) -> decltype(work()) {
  class Released {
   public:
    Released() : state_(PyEval_SaveThread()) {}
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() { PyEval_RestoreThread(state_); }

   private:
    PyThreadState* state_;
  } released;
  return work();
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_

// Copyright (c) Kestrix developers.
//
// How failures leave the module. A library Error becomes a Python exception through to_py_err;
// a broken internal invariant (any C++ exception escaping a Python-facing function) becomes the
// panic exception, which derives from BaseException so that `except Exception` does not swallow
// it, and never ends the process.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_ERRORS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_ERRORS_H_

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "error.h"
#include "gil.h"
#include "python.h"

namespace kestrix::python {

// An exception to raise, kept as class and text only: it is worked out with the interpreter lock
// released and raised once the lock is held again.
struct PythonError {
  enum class Type { kConnectionError, kValueError, kRuntimeError };
  Type type;
  std::string message;
};

// Auth becomes ConnectionError and Config ValueError, each with the bare detail; every other kind
// becomes RuntimeError with the full text. Touches no Python object.
PythonError to_py_err(Error error);

// Sets `err` as the current exception. Returns nullptr, so that a function can `return Raise(..)`.
PyObject* Raise(const PythonError& err);

// Sets the panic exception with `message`. Returns nullptr.
PyObject* RaisePanic(std::string_view message);

// Runs `body`, the work of a Python-facing function, and turns any C++ exception that escapes it
// into the panic exception, since none may unwind into the interpreter. The one exception is the
// forced unwind with which the interpreter ends a thread at exit (gil.h): it goes on untouched,
// so this is not noexcept. `body` returns a new reference (or null) or an int status (or -1).
template <typename F>
auto Guarded(F&& body) -> decltype(body()) {
  using R = decltype(body());
  static_assert(std::is_same_v<R, PyObject*> || std::is_same_v<R, int>);
  try {
    return body();
  } catch (const std::exception& e) {
    RaisePanic(e.what());
  } catch (...) {
    if (ThreadEndedByInterpreter()) throw;
    RaisePanic("unknown C++ exception");
  }
  if constexpr (std::is_same_v<R, int>) {
    return -1;
  } else {
    return nullptr;
  }
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_ERRORS_H_

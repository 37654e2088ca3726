// Copyright (c) Kestrix developers.
//
// Ref owns one strong reference to a Python object and drops it when it goes, so that no error
// path can leak a reference. A null Ref means "failed, with the Python exception set".

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_REF_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_REF_H_

#include "python.h"

namespace kestrix::python {

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (as returned by most C-API calls); null stays null.
  explicit Ref(PyObject* owned) : obj_(owned) {}
  // Adds a reference of its own to a borrowed object.
  static Ref Borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }

  Ref(Ref&& other) noexcept : obj_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Hands the reference to the caller (for returning to the interpreter or to a stealing call).
  [[nodiscard]] PyObject* release() {
    PyObject* obj = obj_;
    obj_ = nullptr;
    return obj;
  }

  void reset(PyObject* owned = nullptr) {
    PyObject* old = obj_;
    obj_ = owned;
    Py_XDECREF(old);
  }

 private:
  PyObject* obj_ = nullptr;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_REF_H_

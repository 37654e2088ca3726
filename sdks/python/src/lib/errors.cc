// Copyright (c) Kestrix developers.

#include "errors.h"

#include <string>

namespace kestrix::python {

PythonError to_py_err(Error error) {
  switch (error.kind()) {
    case Error::Kind::kAuth: return {PythonError::Type::kConnectionError, error.detail()};
    case Error::Kind::kConfig: return {PythonError::Type::kValueError, error.detail()};
    default: return {PythonError::Type::kRuntimeError, error.text()};
  }
}

PyObject* Raise(const PythonError& err) {
  PyObject* type = PyExc_RuntimeError;
  switch (err.type) {
    case PythonError::Type::kConnectionError: type = PyExc_ConnectionError; break;
    case PythonError::Type::kValueError: type = PyExc_ValueError; break;
    case PythonError::Type::kRuntimeError: type = PyExc_RuntimeError; break;
  }
  // Through a str object, not PyErr_SetString: the text may hold any bytes a server sent, and
  // invalid UTF-8 must still give an exception rather than a decoding error.
  PyObject* text = PyUnicode_DecodeUTF8(err.message.data(),
                                        static_cast<Py_ssize_t>(err.message.size()), "replace");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

PyObject* PanicExceptionType() {
  // Process-wide like the classes: one panic type however often the module is executed.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "kestrix.PanicException",
        "An internal invariant of the Kestrix library was broken. Derives from BaseException, so "
        "`except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

PyObject* RaisePanic(std::string_view message) {
  PyObject* type = PanicExceptionType();
  if (type == nullptr) return nullptr;
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace kestrix::python

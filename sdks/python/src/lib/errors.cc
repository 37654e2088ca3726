// Copyright (c) Kestrix developers.

#include "errors.h"

#include <string>

#include "process_objects.h"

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

PyObject* RaisePanic(std::string_view message) {
  const ProcessObjects* objects = GetProcessObjects();
  if (objects == nullptr) return nullptr;
  PyObject* type = objects->panic_exception;
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace kestrix::python

// Copyright (c) Kestrix developers.

#include "heap_type.h"

#include <string>

#include "ref.h"

namespace kestrix::python {

// On failure, the pending exception is fetched and normalized, so that it is an instance. Its
// traceback is then attached to it, and it becomes the cause of a RuntimeError that names the
// class.
PyObject* CreateHeapType(PyType_Spec* spec, const char* name) {
  PyObject* type = PyType_FromSpec(spec);
  if (type != nullptr) return type;

  PyObject* cause_type = nullptr;
  PyObject* cause = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&cause_type, &cause, &traceback);
  PyErr_NormalizeException(&cause_type, &cause, &traceback);
  if (cause != nullptr && traceback != nullptr) PyException_SetTraceback(cause, traceback);
  // These own the fetched references and release them on every return.
  Ref owned_type(cause_type), owned_cause(cause), owned_traceback(traceback);

  const std::string message = std::string("An error occurred while initializing class ") + name;
  Ref error(PyObject_CallFunction(PyExc_RuntimeError, "s", message.c_str()));
  // When the RuntimeError cannot be created, that new exception stays set and the original is
  // dropped.
  if (!error) return nullptr;
  // SetCause steals a reference, hence release().
  if (owned_cause) PyException_SetCause(error.get(), owned_cause.release());  // steals
  PyErr_SetObject(PyExc_RuntimeError, error.get());
  return nullptr;
}

// Names the class by its __module__ and __qualname__. If either lookup fails, that exception is
// returned instead. PyErr_Format always returns null.
PyObject* RefuseNew(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyObject* cls = reinterpret_cast<PyObject*>(type);
  Ref module(PyObject_GetAttrString(cls, "__module__"));
  if (!module) return nullptr;
  Ref qualname(PyObject_GetAttrString(cls, "__qualname__"));
  if (!qualname) return nullptr;
  return PyErr_Format(PyExc_TypeError, "cannot create '%S.%S' instances", module.get(),
                      qualname.get());
}

}  // namespace kestrix::python

// Copyright (c) Kestrix developers.

#include "kestrix_type.h"

#include "heap_type.h"

namespace kestrix::python {

namespace {

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Kestrix(creds, config)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(RefuseNew)},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
PyType_Spec spec = {"builtins.Kestrix", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* KestrixType() {
  static PyObject* type = nullptr;  // process-wide: one class however often the module runs
  if (type == nullptr) type = CreateHeapType(&spec, "Kestrix");
  return type;
}

}  // namespace kestrix::python

// Copyright (c) Kestrix developers.
//
// Attribute lookups and method calls by a name fixed at compile time, the name string made once
// per process (Key<>). The interpreter's attribute cache keeps a reference to the name of each
// lookup it caches, so a name string made anew on every call, as PyObject_GetAttrString makes
// it, would pile up there, thousands of entries deep:
//
//   Ref index = CallMethod<"RangeIndex">(pandas, rows);

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_ATTRIBUTE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_ATTRIBUTE_H_

#include "dict_builder.h"
#include "python.h"
#include "ref.h"

namespace kestrix::python {

// object.name, or null with the exception set.
template <KeyName name>
Ref Attribute(PyObject* object) {
  PyObject* key = Key<name>();
  if (key == nullptr) return Ref();
  return Ref(PyObject_GetAttr(object, key));
}

// Whether object has the attribute: 1, 0, or -1 with the exception set.
template <KeyName name>
int HasAttribute(PyObject* object) {
  PyObject* key = Key<name>();
  if (key == nullptr) return -1;
  return PyObject_HasAttr(object, key);
}

// object.name(args...), each argument borrowed, or null with the exception set.
template <KeyName name, typename... Args>
Ref CallMethod(PyObject* object, Args*... args) {
  PyObject* key = Key<name>();
  if (key == nullptr) return Ref();
  return Ref(PyObject_CallMethodObjArgs(object, key, static_cast<PyObject*>(args)..., nullptr));
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_ATTRIBUTE_H_

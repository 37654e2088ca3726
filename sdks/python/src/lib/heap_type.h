// Copyright (c) Kestrix developers.
//
// What the module's classes share: heap types built from specs, created once per process and
// reused by every later execution of the module; instances that hold one C++ value; and the `new`
// slot of classes that Python code cannot instantiate.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_HEAP_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_HEAP_TYPE_H_

#include <new>
#include <type_traits>
#include <utility>

#include "python.h"

namespace kestrix::python {

// Builds a class from `spec`. A failure is raised as RuntimeError "An error occurred while
// initializing class {name}" with the original exception as its cause. Returns a new reference.
PyObject* CreateHeapType(PyType_Spec* spec, const char* name);

// The `new` slot of a class without a constructor: TypeError "cannot create
// '{module}.{qualname}' instances".
PyObject* RefuseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// An instance that holds one C++ value, built in place after the interpreter's allocation and
// destroyed before its release.
template <typename T>
struct ValueObject {
  PyObject ob_base;
  T value;
};

template <typename T>
const T& ValueOf(PyObject* self) {
  return reinterpret_cast<ValueObject<T>*>(self)->value;
}

// A new instance of `type` holding `value`, or null with the exception set.
template <typename T>
PyObject* NewValueObject(PyTypeObject* type, T value) {
  static_assert(std::is_nothrow_move_constructible_v<T>, "nothing may throw after allocation");
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<ValueObject<T>*>(self)->value) T(std::move(value));
  return self;
}

// Frees an instance of a heap type whose value is already destroyed, or deliberately left alone.
inline void FreeHeapObject(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their class
}

// The `dealloc` slot of a ValueObject<T> class.
template <typename T>
void DeallocValueObject(PyObject* self) {
  reinterpret_cast<ValueObject<T>*>(self)->value.~T();
  FreeHeapObject(self);
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_HEAP_TYPE_H_

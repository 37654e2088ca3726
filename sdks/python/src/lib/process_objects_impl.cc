// Copyright (c) Kestrix developers.
//
// Makes the module's process-wide objects (process_objects.h). The record is read below the
// classes, and made here above them from their specs: this is the one file that knows every class.

#include "config_type.h"
#include "credentials_type.h"
#include "heap_type.h"
#include "kestrix_type.h"
#include "numpy_block.h"
#include "process_objects.h"

namespace kestrix::python {

namespace {

// The one instance, read and written only with the interpreter lock held.
ProcessObjects objects;
bool complete = false;

// Like CPython's own extension modules, the exception is made by PyErr_NewExceptionWithDoc rather
// than from a spec: the base's instance layout is not part of the stable ABI.
PyObject* NewPanicException() {
  return PyErr_NewExceptionWithDoc(
      "kestrix.PanicException",
      "An internal invariant of the Kestrix library was broken. Derives from BaseException, so "
      "`except Exception` does not catch it.",
      PyExc_BaseException, nullptr);
}

// Makes `*slot` with `make` unless it is already there. False with an exception set on failure.
template <typename Make>
bool Ensure(PyObject** slot, Make make) {
  if (*slot == nullptr) *slot = make();
  return *slot != nullptr;
}

}  // namespace

const ProcessObjects* GetProcessObjects() {
  if (complete) return &objects;
  // The panic exception first, so that the classes' functions can always raise it.
  if (!Ensure(&objects.panic_exception, NewPanicException) ||
      !Ensure(&objects.credentials_type,
              [] { return CreateHeapType(&CredentialsSpec(), "Credentials"); }) ||
      !Ensure(&objects.config_type, [] { return CreateHeapType(&ConfigSpec(), "Config"); }) ||
      !Ensure(&objects.kestrix_type, [] { return CreateHeapType(&KestrixSpec(), "Kestrix"); }) ||
      !Ensure(&objects.column_block_type,
              [] { return CreateHeapType(&ColumnBlockSpec(), "_ColumnBlock"); })) {
    return nullptr;
  }
  complete = true;
  return &objects;
}

}  // namespace kestrix::python

// Copyright (c) Kestrix developers.

#include "numpy_block.h"

#include <utility>

#include "attribute.h"
#include "heap_type.h"
#include "process_objects.h"

namespace kestrix::python {

namespace {

// What each owner object holds: the block, whose memory the array reads in place, and the element
// type passed to block_to_array, kept only as a pointer.
struct OwnedBlock {
  FilledBlock block;
  const char* typestr;
};

// The array interface (version 3) of the owned block.
PyObject* ArrayInterface(PyObject* self, void* /*closure*/) {
  const OwnedBlock& owned = ValueOf<OwnedBlock>(self);
  const FilledBlock& block = owned.block;
  // The strides (column_bytes, 8) step a whole column per first index and 8 bytes per row, so with
  // 3 columns of 100 rows and column_bytes 800 the shape is (3, 100) and the strides are (800, 8);
  // the data pair's False marks the memory writable, and N hands the new int to the tuple.
  return Py_BuildValue("{s:(nn),s:s,s:(NO),s:(nn),s:i}", "shape",
                       static_cast<Py_ssize_t>(block.columns), static_cast<Py_ssize_t>(block.rows),
                       "typestr", owned.typestr, "data", PyLong_FromVoidPtr(block.memory.data()),
                       Py_False, "strides", static_cast<Py_ssize_t>(block.column_bytes),
                       static_cast<Py_ssize_t>(8), "version", 3);
}

PyGetSetDef getset[] = {
    {"__array_interface__", ArrayInterface, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(RefuseNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DeallocValueObject<OwnedBlock>)},
    {Py_tp_getset, getset},
    {0, nullptr},
};

PyType_Spec spec = {
    .name = "kestrix._ColumnBlock",
    .basicsize = sizeof(ValueObject<OwnedBlock>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = slots,
};

}  // namespace

PyType_Spec& ColumnBlockSpec() { return spec; }

Ref block_to_array(PyObject* numpy, FilledBlock block, const char* typestr) {
  const ProcessObjects* objects = GetProcessObjects();
  // An empty Ref reports failure, with the exception already set by GetProcessObjects.
  if (objects == nullptr) return Ref();
  Ref owner(NewValueObject(reinterpret_cast<PyTypeObject*>(objects->column_block_type),
                           OwnedBlock{std::move(block), typestr}));
  if (!owner) return owner;
  // numpy reads the owner's __array_interface__ and keeps the owner as the array's base.
  return CallMethod<"asarray">(numpy, owner.get());
}

}  // namespace kestrix::python

// Copyright (c) Kestrix developers.
//
// Tick records as dicts: keys inserted in the order record_fields.h gives, ints for integer
// fields, floats for prices (through price_to_f64, with the record's price type) and doubles, str
// for texts. Everything here needs the interpreter lock.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "dict_builder.h"
#include "python.h"
#include "record_fields.h"
#include "ref.h"
#include "types/tick.h"

namespace kestrix::python {

namespace internal {

// Visits a record's fields only to put their keys, in order, into a dict (values None).
class KeyCollector {
 public:
  KeyCollector() : dict_(PyDict_New()) {}
  template <KeyName key>
  KeyCollector& Int(int64_t) {
    return Put(Key<key>());
  }
  template <KeyName key>
  KeyCollector& Float(double) {
    return Put(Key<key>());
  }
  template <KeyName key>
  KeyCollector& Price(int32_t, int32_t) {
    return Put(Key<key>());
  }
  template <KeyName key>
  KeyCollector& Text(std::string_view) {
    return Put(Key<key>());
  }
  Ref Finish() { return std::move(dict_); }

 private:
  KeyCollector& Put(PyObject* key) {
    if (dict_ && (key == nullptr || PyDict_SetItem(dict_.get(), key, Py_None) < 0)) dict_.reset();
    return *this;
  }
  Ref dict_;
};

// The dict that every dict of `Record` starts as a copy of: its keys in order, all None. Filling
// a copy costs far less than inserting into a dict that grows twice on the way to its size.
// Made once and kept for the process (borrowed); null when it could not be made (the exception
// is cleared and plain dicts are built instead). Guarded by the interpreter lock.
template <typename Record>
PyObject* DictPrototype() {
  static PyObject* prototype = nullptr;
  if (prototype == nullptr) {
    KeyCollector keys;
    VisitFields(Record{}, keys);
    prototype = keys.Finish().release();
    if (prototype == nullptr) PyErr_Clear();
  }
  return prototype;
}

}  // namespace internal

// A new dict of the record's fields (record_fields.h), or null with the exception set. Records
// converted one after another may share their equal values through `repeats`.
template <typename Record>
Ref record_to_dict(const Record& record, RepeatCache* repeats) {
  DictBuilder dict(internal::DictPrototype<Record>(), repeats);
  VisitFields(record, dict);
  return dict.Finish();
}

template <typename Record>
Ref record_to_dict(const Record& record) {
  return record_to_dict(record, nullptr);
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_

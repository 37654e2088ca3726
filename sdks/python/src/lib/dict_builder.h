// Copyright (c) Kestrix developers.
//
// DictBuilder fills a new dict one key after another, in insertion order, and stops at the first
// failure (which only running out of memory can cause), so that no partial dict is ever returned:
//
//   return DictBuilder().Int<"ms_of_day">(t.ms_of_day).Float<"rate">(t.rate).Finish();
//
// Keys are template arguments so that each key string is made and interned once per process and
// kept: converters run once per record, and making a dozen key strings per record would cost
// more than the values (and churn the interpreter's table of interned strings).

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_DICT_BUILDER_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_DICT_BUILDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "python.h"
#include "ref.h"

namespace kestrix::python {

// A string literal usable as a template argument.
template <size_t N>
struct KeyName {
  consteval KeyName(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT
  char text[N];
};

// The interned key string for `name`, kept for the process (borrowed; null with an exception set
// when it cannot be made, and then tried again next time).
template <KeyName name>
PyObject* Key() {
  static PyObject* key = nullptr;
  if (key == nullptr) key = PyUnicode_InternFromString(name.text);
  return key;
}

class DictBuilder {
 public:
  DictBuilder() : dict_(PyDict_New()) {}
  DictBuilder(const DictBuilder&) = delete;
  DictBuilder& operator=(const DictBuilder&) = delete;

  template <KeyName key>
  DictBuilder& Int(int64_t value) {
    if (dict_) Set(Key<key>(), Ref(PyLong_FromLongLong(value)));
    return *this;
  }

  template <KeyName key>
  DictBuilder& Float(double value) {
    if (dict_) Set(Key<key>(), Ref(PyFloat_FromDouble(value)));
    return *this;
  }

  // A real price from a raw value and its price type (clamped, as the price rule says).
  template <KeyName key>
  DictBuilder& Price(int32_t raw, int32_t price_type) {
    return Float<key>(RealPrice(raw, price_type));
  }

  // Invalid UTF-8 shows as U+FFFD rather than failing.
  template <KeyName key>
  DictBuilder& Text(std::string_view value) {
    if (dict_) Set(Key<key>(), NewText(value));
    return *this;
  }

  // The dict, or null with the exception set when any insertion failed.
  Ref Finish() { return std::move(dict_); }

 private:
  static double RealPrice(int32_t raw, int32_t price_type);
  static Ref NewText(std::string_view value);

  // Called only while the dict is still good, so no Python call runs with an exception set.
  void Set(PyObject* key, Ref value) {
    if (key == nullptr || !value || PyDict_SetItem(dict_.get(), key, value.get()) < 0) {
      dict_.reset();
    }
  }

  Ref dict_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_DICT_BUILDER_H_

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
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The value objects last made for each field of a run of dicts of one shape. A value equal to the
// one in the same field of the previous dict is shared instead of made again: in a long answer,
// dates, exchanges, sizes and prices often repeat from one row to the next, and every object not
// made is time and memory saved. Sharing is invisible: ints and floats are immutable.
class RepeatCache {
 public:
  static constexpr size_t kFields = 32;

  // New references to int and float objects of `value` for field number `field`.
  Ref Int(size_t field, int64_t value) {
    return Get(field, static_cast<uint64_t>(value), [value] { return PyLong_FromLongLong(value); });
  }
  Ref Float(size_t field, double value) {
    uint64_t bits = 0;  // equal bits, so that 0.0 and -0.0 stay apart
    std::memcpy(&bits, &value, sizeof bits);
    return Get(field, bits, [value] { return PyFloat_FromDouble(value); });
  }

 private:
  struct Entry {
    uint64_t bits = 0;
    Ref object;
  };

  template <typename Make>
  Ref Get(size_t field, uint64_t bits, Make make) {
    if (field >= kFields) return Ref(make());
    Entry& entry = entries_[field];
    if (!entry.object || entry.bits != bits) {
      Ref made(make());
      if (!made) return made;
      entry.bits = bits;
      entry.object = Ref::Borrow(made.get());
      return made;
    }
    return Ref::Borrow(entry.object.get());
  }

  std::array<Entry, kFields> entries_;
};

class DictBuilder {
 public:
  DictBuilder() : dict_(PyDict_New()) {}
  // Starts from a copy of `prototype`, a dict that already holds every key to be set, in order
  // (values are then replaced in place, and the dict never grows); a new empty dict when
  // `prototype` is null. Values come through `repeats` when given.
  DictBuilder(PyObject* prototype, RepeatCache* repeats)
      : dict_(prototype != nullptr ? PyDict_Copy(prototype) : PyDict_New()), repeats_(repeats) {}
  DictBuilder(const DictBuilder&) = delete;
  DictBuilder& operator=(const DictBuilder&) = delete;

  template <KeyName key>
  DictBuilder& Int(int64_t value) {
    const size_t field = field_++;
    if (dict_) {
      Set(Key<key>(),
          repeats_ != nullptr ? repeats_->Int(field, value) : Ref(PyLong_FromLongLong(value)));
    }
    return *this;
  }

  template <KeyName key>
  DictBuilder& Float(double value) {
    const size_t field = field_++;
    if (dict_) {
      Set(Key<key>(),
          repeats_ != nullptr ? repeats_->Float(field, value) : Ref(PyFloat_FromDouble(value)));
    }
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
    ++field_;
    if (dict_) Set(Key<key>(), NewText(value));
    return *this;
  }

  // A text that every dict shows alike, made and interned once for the process (as keys are).
  template <KeyName key, KeyName text>
  DictBuilder& Constant() {
    ++field_;
    if (dict_) Set(Key<key>(), Ref::Borrow(Key<text>()));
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
  RepeatCache* repeats_ = nullptr;
  size_t field_ = 0;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_DICT_BUILDER_H_

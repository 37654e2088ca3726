// Copyright (c) Kestrix developers.
//
// ColumnBuilder turns records into typed columns, one per key of record_fields.h and in the same
// order, so that a DataFrame built from the columns equals the one pandas builds from the
// records' dicts. Pure C++: it runs without the interpreter lock.
//
//   ColumnBuilder columns(ticks.size());
//   for (const auto& t : ticks) columns.Add(t);
//   ... with the lock: columns_to_dataframe(std::move(columns).Take()) ...

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dict_builder.h"
#include "record_fields.h"
#include "types/price.h"

namespace kestrix::python {

// One column: its key and its values, 64-bit integers or doubles as pandas stores them.
struct Column {
  const char* key;
  bool is_float;
  std::vector<int64_t> ints;
  std::vector<double> floats;
};

class ColumnBuilder {
 public:
  explicit ColumnBuilder(size_t rows) : rows_(rows) {}

  template <typename Record>
  void Add(const Record& record) {
    next_ = 0;
    VisitFields(record, *this);
    first_ = false;
  }

  // No key is ever missing from a record, so every column has one value per record added.
  std::vector<Column> Take() && { return std::move(columns_); }

  // The visitor's interface (record_fields.h). Text columns are not supported: no record with a
  // DataFrame variant has one.
  template <KeyName key>
  ColumnBuilder& Int(int64_t value) {
    Next(key.text, false).ints.push_back(value);
    return *this;
  }
  template <KeyName key>
  ColumnBuilder& Float(double value) {
    Next(key.text, true).floats.push_back(value);
    return *this;
  }
  template <KeyName key>
  ColumnBuilder& Price(int32_t raw, int32_t price_type) {
    return Float<key>(types::price_to_f64(raw, price_type));
  }

 private:
  Column& Next(const char* key, bool is_float) {
    if (first_) {
      Column& column = columns_.emplace_back(Column{key, is_float, {}, {}});
      if (is_float) {
        column.floats.reserve(rows_);
      } else {
        column.ints.reserve(rows_);
      }
      ++next_;
      return column;
    }
    return columns_[next_++];
  }

  size_t rows_;
  std::vector<Column> columns_;
  size_t next_ = 0;
  bool first_ = true;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_

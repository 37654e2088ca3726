// Copyright (c) Kestrix developers.
//
// ColumnBuilder turns records into typed columns, one per key of record_fields.h and in the same
// order, so that a DataFrame built from the columns equals the one pandas builds from the
// records' dicts. The integer columns and the float columns are kept apart, each kind in one
// block, as pandas stores them. Pure C++: it runs without the interpreter lock.
//
//   ColumnBuilder columns;
//   for (const auto& t : ticks) columns.Add(t);
//   ... with the lock: columns_to_dataframe(std::move(columns).Take()) ...

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "column_block.h"
#include "dict_builder.h"
#include "record_fields.h"
#include "types/price.h"

namespace kestrix::python {

// One column of a table: its key (the interned string the record's dicts use, borrowed; with the
// interpreter lock), its kind, and its place within the block of its kind.
struct ColumnKey {
  PyObject* (*key)();
  bool is_float;
  size_t index;
};

// The columns of some records: 64-bit integers and doubles as pandas stores them, each kind in a
// block of its own, and the keys in the records' order. No key is ever missing from a record, so
// every column has one value per record.
struct ColumnTable {
  std::vector<ColumnKey> keys;  // empty when there were no records
  ColumnBlock<int64_t> ints{0};
  ColumnBlock<double> floats{0};

  size_t rows() const { return ints.rows(); }
};

class ColumnBuilder {
 public:
  template <typename Record>
  void Add(const Record& record) {
    if (table_.keys.empty()) {
      Layout layout{&table_};
      VisitFields(record, layout);
      table_.ints = ColumnBlock<int64_t>(layout.ints);
      table_.floats = ColumnBlock<double>(layout.floats);
    }
    RowWriter row{table_, table_.ints.AddRow()};
    table_.floats.AddRow();
    VisitFields(record, row);
  }

  ColumnTable Take() && { return std::move(table_); }

 private:
  // A visitor (record_fields.h) that lists the keys. Text columns are not supported: no record
  // with a DataFrame variant has one.
  struct Layout {
    ColumnTable* table;
    size_t ints = 0;
    size_t floats = 0;

    template <KeyName key>
    Layout& Int(int64_t /*value*/) {
      table->keys.push_back({&Key<key>, false, ints++});
      return *this;
    }
    template <KeyName key>
    Layout& Float(double /*value*/) {
      table->keys.push_back({&Key<key>, true, floats++});
      return *this;
    }
    template <KeyName key>
    Layout& Price(int32_t /*raw*/, int32_t /*price_type*/) {
      return Float<key>(0);
    }
  };

  // A visitor that writes one row, its values in the order Layout listed them.
  struct RowWriter {
    const ColumnTable& table;
    size_t row;
    size_t int_column = 0;
    size_t float_column = 0;

    template <KeyName key>
    RowWriter& Int(int64_t value) {
      table.ints.column(int_column++)[row] = value;
      return *this;
    }
    template <KeyName key>
    RowWriter& Float(double value) {
      table.floats.column(float_column++)[row] = value;
      return *this;
    }
    template <KeyName key>
    RowWriter& Price(int32_t raw, int32_t price_type) {
      return Float<key>(types::price_to_f64(raw, price_type));
    }
  };

  ColumnTable table_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BUILDER_H_

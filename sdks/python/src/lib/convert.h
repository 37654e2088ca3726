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
#include <vector>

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

// The named converters, one per record type.
Ref trade_tick_to_dict(const types::TradeTick& t);
Ref quote_tick_to_dict(const types::QuoteTick& t);
Ref trade_quote_tick_to_dict(const types::TradeQuoteTick& t);
Ref ohlc_tick_to_dict(const types::OhlcTick& t);
Ref eod_tick_to_dict(const types::EodTick& t);
Ref price_tick_to_dict(const types::PriceTick& t);
Ref iv_tick_to_dict(const types::IvTick& t);
Ref greeks_tick_to_dict(const types::GreeksTick& t);
Ref market_value_tick_to_dict(const types::MarketValueTick& t);
Ref interest_rate_tick_to_dict(const types::InterestRateTick& t);
Ref open_interest_tick_to_dict(const types::OpenInterestTick& t);
Ref calendar_day_to_dict(const types::CalendarDay& t);
Ref option_contract_to_dict(const types::OptionContract& t);

// A new list holding the dict of each record, in order (made by `convert` when given); null with
// the exception set when any conversion fails.
template <typename Record>
Ref records_to_list(const std::vector<Record>& records, Ref (*convert)(const Record&) = nullptr) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return list;
  RepeatCache repeats;
  for (size_t i = 0; i < records.size(); ++i) {
    Ref item = convert != nullptr ? convert(records[i]) : record_to_dict(records[i], &repeats);
    if (!item) return Ref();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals the item
  }
  return list;
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_

// Copyright (c) Kestrix developers.
//
// Tick records as dicts: keys inserted in the order record_fields.h gives, ints for integer
// fields, floats for prices (through price_to_f64, with the record's price type) and doubles, str
// for texts. Everything here needs the interpreter lock.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_

#include <vector>

#include "dict_builder.h"
#include "python.h"
#include "record_fields.h"
#include "ref.h"
#include "types/tick.h"

namespace kestrix::python {

// A new dict of the record's fields (record_fields.h), or null with the exception set.
template <typename Record>
Ref record_to_dict(const Record& record) {
  DictBuilder dict;
  VisitFields(record, dict);
  return dict.Finish();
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

// A new list holding `convert(record)` for each record, in order; null with the exception set
// when any conversion fails.
template <typename Record>
Ref records_to_list(const std::vector<Record>& records,
                    Ref (*convert)(const Record&) = &record_to_dict<Record>) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return list;
  for (size_t i = 0; i < records.size(); ++i) {
    Ref item = convert(records[i]);
    if (!item) return Ref();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals the item
  }
  return list;
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_CONVERT_H_

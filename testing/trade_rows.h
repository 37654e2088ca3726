// Copyright (c) Kestrix developers.
//
// Synthetic trade rows for benchmarks: the 16 trade columns (also the headers of the fake
// servers' generated answers) with plausible values, the same sequence for the same random
// generator, so that runs and benchmarks compare like with like.

#ifndef KESTRIX_TESTING_TRADE_ROWS_H_
#define KESTRIX_TESTING_TRADE_ROWS_H_

#include <cstdint>
#include <random>

#include "endpoints.pb.h"

namespace kestrix::testing {

inline constexpr const char* kTradeHeaders[] = {
    "ms_of_day",      "sequence",       "ext_condition1",  "ext_condition2",
    "ext_condition3", "ext_condition4", "condition",       "size",
    "exchange",       "price",          "condition_flags", "price_flags",
    "volume_type",    "records_back",   "price_type",      "date"};

// Appends trade number `i`: times through the session, growing sequence numbers, small codes,
// prices around 150.00 with price_type 8.
inline void AddTradeRow(endpoints::DataTable* table, int i, std::mt19937& rng) {
  endpoints::DataValueList* row = table->add_data_table();
  auto number = [&](int64_t v) { row->add_values()->set_number(v); };
  number(34200000 + static_cast<int64_t>(i) * 23);
  number(100000000 + static_cast<int64_t>(i) * 7);
  for (int k = 0; k < 4; ++k) number(rng() % 4 == 0 ? static_cast<int64_t>(rng() % 60) : 255);
  number(rng() % 150);
  number(1 + rng() % 500);
  number(1 + rng() % 70);
  endpoints::Price* price = row->add_values()->mutable_price();
  price->set_value(static_cast<int32_t>(15000000 + rng() % 200000));
  price->set_type(8);
  number(rng() % 8);
  number(rng() % 4);
  number(0);
  number(0);
  number(8);
  number(20240102);
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_TRADE_ROWS_H_

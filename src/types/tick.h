// Copyright (c) Kestrix developers.
//
// The 13 record types of the historical endpoints. Plain values built by the table parsers; raw
// prices stay raw (see price.h) and are converted only at the Python boundary. Field names are
// the tables' column names.

#ifndef KESTRIX_TYPES_TICK_H_
#define KESTRIX_TYPES_TICK_H_

#include <cstdint>
#include <string>

namespace kestrix::types {

struct alignas(64) TradeTick {
  int32_t ms_of_day;
  int32_t sequence;
  int32_t ext_condition1;
  int32_t ext_condition2;
  int32_t ext_condition3;
  int32_t ext_condition4;
  int32_t condition;
  int32_t size;
  int32_t exchange;
  int32_t price;
  int32_t condition_flags;
  int32_t price_flags;
  int32_t volume_type;
  int32_t records_back;
  int32_t price_type;
  int32_t date;
};

struct alignas(64) QuoteTick {
  int32_t ms_of_day;
  int32_t bid_size;
  int32_t bid_exchange;
  int32_t bid;
  int32_t bid_condition;
  int32_t ask_size;
  int32_t ask_exchange;
  int32_t ask;
  int32_t ask_condition;
  int32_t price_type;
  int32_t date;
};

struct TradeQuoteTick {
  int32_t ms_of_day;
  int32_t sequence;
  int32_t ext_condition1;
  int32_t ext_condition2;
  int32_t ext_condition3;
  int32_t ext_condition4;
  int32_t condition;
  int32_t size;
  int32_t exchange;
  int32_t price;
  int32_t condition_flags;
  int32_t price_flags;
  int32_t volume_type;
  int32_t records_back;
  int32_t quote_ms_of_day;
  int32_t bid_size;
  int32_t bid_exchange;
  int32_t bid;
  int32_t bid_condition;
  int32_t ask_size;
  int32_t ask_exchange;
  int32_t ask;
  int32_t ask_condition;
  int32_t quote_price_type;
  int32_t price_type;
  int32_t date;
};

struct alignas(64) OhlcTick {
  int32_t ms_of_day;
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t close;
  int32_t volume;
  int32_t count;
  int32_t price_type;
  int32_t date;
};

struct alignas(64) EodTick {
  int32_t ms_of_day;
  int32_t ms_of_day2;
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t close;
  int32_t volume;
  int32_t count;
  int32_t bid_size;
  int32_t bid_exchange;
  int32_t bid;
  int32_t bid_condition;
  int32_t ask_size;
  int32_t ask_exchange;
  int32_t ask;
  int32_t ask_condition;
  int32_t price_type;
  int32_t date;
};

struct alignas(64) PriceTick {
  int32_t ms_of_day;
  int32_t price;
  int32_t price_type;
  int32_t date;
};

struct alignas(64) IvTick {
  int32_t ms_of_day;
  double implied_volatility;
  double iv_error;
  int32_t date;
};

struct alignas(64) GreeksTick {
  int32_t ms_of_day;
  double implied_volatility;
  double delta;
  double gamma;
  double theta;
  double vega;
  double rho;
  double iv_error;
  double vanna;
  double charm;
  double vomma;
  double veta;
  double speed;
  double zomma;
  double color;
  double ultima;
  double d1;
  double d2;
  double dual_delta;
  double dual_gamma;
  double epsilon;
  double lambda;
  double vera;
  int32_t date;
};

struct alignas(64) MarketValueTick {
  int32_t ms_of_day;
  int64_t market_cap;
  int64_t shares_outstanding;
  int64_t enterprise_value;
  int64_t book_value;
  int64_t free_float;
  int32_t date;
};

struct alignas(64) InterestRateTick {
  int32_t ms_of_day;
  double rate;
  int32_t date;
};

struct OpenInterestTick {
  int32_t ms_of_day;
  int32_t open_interest;
  int32_t date;
};

struct alignas(64) CalendarDay {
  int32_t date;
  int32_t is_open;
  int32_t open_time;
  int32_t close_time;
  int32_t status;
};

struct OptionContract {
  std::string root;
  int32_t expiration;
  int32_t strike;
  int32_t right;
  int32_t strike_price_type;
};

}  // namespace kestrix::types

#endif  // KESTRIX_TYPES_TICK_H_

// Copyright (c) Kestrix developers.
//
// The 13 record types of the historical endpoints. Plain values built by the table parsers; raw
// prices stay raw (see price.h) and are converted only at the Python boundary. Field names are
// the tables' column names.
//
// Each record's fields are written once, in its list (fields.h): the record and its member list
// are made from it, and so are the streaming events of the same ticks (vela/events.h), which is
// why the trade, quote, OHLC and open interest lists follow the streaming wire order.

#ifndef KESTRIX_TYPES_TICK_H_
#define KESTRIX_TYPES_TICK_H_

#include <cstdint>
#include <string>

#include "types/fields.h"

namespace kestrix::types {

// A trade as the exchange reports it; the trade records and the combined trade-and-quote record
// share these, and each adds its own tail.
#define KX_TRADE_REPORT_FIELDS(X) \
  X(int32_t, ms_of_day)           \
  X(int32_t, sequence)            \
  X(int32_t, ext_condition1)      \
  X(int32_t, ext_condition2)      \
  X(int32_t, ext_condition3)      \
  X(int32_t, ext_condition4)      \
  X(int32_t, condition)           \
  X(int32_t, size)                \
  X(int32_t, exchange)            \
  X(int32_t, price)               \
  X(int32_t, condition_flags)     \
  X(int32_t, price_flags)         \
  X(int32_t, volume_type)         \
  X(int32_t, records_back)

// A quote as the exchange reports it: the best bid and ask, shared by every record that carries
// a quote.
#define KX_QUOTE_REPORT_FIELDS(X) \
  X(int32_t, bid_size)            \
  X(int32_t, bid_exchange)        \
  X(int32_t, bid)                 \
  X(int32_t, bid_condition)       \
  X(int32_t, ask_size)            \
  X(int32_t, ask_exchange)        \
  X(int32_t, ask)                 \
  X(int32_t, ask_condition)

#define KX_TRADE_TICK_FIELDS(X) \
  KX_TRADE_REPORT_FIELDS(X)     \
  X(int32_t, price_type)        \
  X(int32_t, date)

struct alignas(64) TradeTick {
  KX_TRADE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(TradeTick, KX_TRADE_TICK_FIELDS);

#define KX_QUOTE_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)         \
  KX_QUOTE_REPORT_FIELDS(X)     \
  X(int32_t, price_type)        \
  X(int32_t, date)

struct alignas(64) QuoteTick {
  KX_QUOTE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(QuoteTick, KX_QUOTE_TICK_FIELDS);

#define KX_TRADE_QUOTE_TICK_FIELDS(X) \
  KX_TRADE_REPORT_FIELDS(X)           \
  X(int32_t, quote_ms_of_day)         \
  KX_QUOTE_REPORT_FIELDS(X)           \
  X(int32_t, quote_price_type)        \
  X(int32_t, price_type)              \
  X(int32_t, date)

struct TradeQuoteTick {
  KX_TRADE_QUOTE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(TradeQuoteTick, KX_TRADE_QUOTE_TICK_FIELDS);

// A bar: its prices and what traded in it, shared by the interval bars and the day's record.
#define KX_BAR_FIELDS(X) \
  X(int32_t, open)       \
  X(int32_t, high)       \
  X(int32_t, low)        \
  X(int32_t, close)      \
  X(int32_t, volume)     \
  X(int32_t, count)

#define KX_OHLC_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)        \
  KX_BAR_FIELDS(X)             \
  X(int32_t, price_type)       \
  X(int32_t, date)

struct alignas(64) OhlcTick {
  KX_OHLC_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(OhlcTick, KX_OHLC_TICK_FIELDS);

#define KX_EOD_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)       \
  X(int32_t, ms_of_day2)      \
  KX_BAR_FIELDS(X)            \
  KX_QUOTE_REPORT_FIELDS(X)   \
  X(int32_t, price_type)      \
  X(int32_t, date)

struct alignas(64) EodTick {
  KX_EOD_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(EodTick, KX_EOD_TICK_FIELDS);

#define KX_PRICE_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)         \
  X(int32_t, price)             \
  X(int32_t, price_type)        \
  X(int32_t, date)

struct alignas(64) PriceTick {
  KX_PRICE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(PriceTick, KX_PRICE_TICK_FIELDS);

#define KX_IV_TICK_FIELDS(X)    \
  X(int32_t, ms_of_day)         \
  X(double, implied_volatility) \
  X(double, iv_error)           \
  X(int32_t, date)

struct alignas(64) IvTick {
  KX_IV_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(IvTick, KX_IV_TICK_FIELDS);

#define KX_GREEKS_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)          \
  X(double, implied_volatility)  \
  X(double, delta)               \
  X(double, gamma)               \
  X(double, theta)               \
  X(double, vega)                \
  X(double, rho)                 \
  X(double, iv_error)            \
  X(double, vanna)               \
  X(double, charm)               \
  X(double, vomma)               \
  X(double, veta)                \
  X(double, speed)               \
  X(double, zomma)               \
  X(double, color)               \
  X(double, ultima)              \
  X(double, d1)                  \
  X(double, d2)                  \
  X(double, dual_delta)          \
  X(double, dual_gamma)          \
  X(double, epsilon)             \
  X(double, lambda)              \
  X(double, vera)                \
  X(int32_t, date)

struct alignas(64) GreeksTick {
  KX_GREEKS_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(GreeksTick, KX_GREEKS_TICK_FIELDS);

#define KX_MARKET_VALUE_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)                \
  X(int64_t, market_cap)               \
  X(int64_t, shares_outstanding)       \
  X(int64_t, enterprise_value)         \
  X(int64_t, book_value)               \
  X(int64_t, free_float)               \
  X(int32_t, date)

struct alignas(64) MarketValueTick {
  KX_MARKET_VALUE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(MarketValueTick, KX_MARKET_VALUE_TICK_FIELDS);

#define KX_INTEREST_RATE_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)                 \
  X(double, rate)                       \
  X(int32_t, date)

struct alignas(64) InterestRateTick {
  KX_INTEREST_RATE_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(InterestRateTick, KX_INTEREST_RATE_TICK_FIELDS);

#define KX_OPEN_INTEREST_TICK_FIELDS(X) \
  X(int32_t, ms_of_day)                 \
  X(int32_t, open_interest)             \
  X(int32_t, date)

struct OpenInterestTick {
  KX_OPEN_INTEREST_TICK_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(OpenInterestTick, KX_OPEN_INTEREST_TICK_FIELDS);

#define KX_CALENDAR_DAY_FIELDS(X) \
  X(int32_t, date)                \
  X(int32_t, is_open)             \
  X(int32_t, open_time)           \
  X(int32_t, close_time)          \
  X(int32_t, status)

struct alignas(64) CalendarDay {
  KX_CALENDAR_DAY_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(CalendarDay, KX_CALENDAR_DAY_FIELDS);

#define KX_OPTION_CONTRACT_FIELDS(X) \
  X(std::string, root)               \
  X(int32_t, expiration)             \
  X(int32_t, strike)                 \
  X(int32_t, right)                  \
  X(int32_t, strike_price_type)

struct OptionContract {
  KX_OPTION_CONTRACT_FIELDS(KX_DECLARE_FIELD)
};
KX_DEFINE_FIELDS(OptionContract, KX_OPTION_CONTRACT_FIELDS);

// Every record type above, X(Type, name, plural): its short name, and the plural that names a
// list of them (the parsers are named after it, decode/parsers.h). For code that is written once
// for each of them (template instantiations, dispatch on a name); a user that needs no plural
// takes it as `...`.
// clang-format off
#define KX_RECORD_TYPES(X)                                  \
  X(TradeTick,        trade,           trade_ticks)         \
  X(QuoteTick,        quote,           quote_ticks)         \
  X(TradeQuoteTick,   trade_quote,     trade_quote_ticks)   \
  X(OhlcTick,         ohlc,            ohlc_ticks)          \
  X(EodTick,          eod,             eod_ticks)           \
  X(PriceTick,        price,           price_ticks)         \
  X(IvTick,           iv,              iv_ticks)            \
  X(GreeksTick,       greeks,          greeks_ticks)        \
  X(MarketValueTick,  market_value,    market_value_ticks)  \
  X(InterestRateTick, interest_rate,   interest_rate_ticks) \
  X(OpenInterestTick, open_interest,   open_interest_ticks) \
  X(CalendarDay,      calendar_day,    calendar_days)       \
  X(OptionContract,   option_contract, option_contracts)
// clang-format on

}  // namespace kestrix::types

#endif  // KESTRIX_TYPES_TICK_H_

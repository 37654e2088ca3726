// Copyright (c) Kestrix developers.
//
// What each tick record shows to Python, told once: one field table per record gives the keys in
// order, each with its kind (int, float, price with its price type, text) and its source field,
// and names the record's fields that no key shows. Every consumer walks the same table, so a
// record's dict, its DataFrame columns and the streaming event of the same tick cannot disagree:
//
//   DictBuilder dict;
//   VisitFields(tick, dict);      // dict.Int<"ms_of_day">(tick.ms_of_day); ...
//
// `Out` provides Int<key>(int64_t), Float<key>(double), Price<key>(raw, price_type) and
// Text<key>(std::string_view).
//
// A table is written over its record type R, so that the streaming tick events, made from the
// same field lists as the records (types/fields.h), use the records' tables. A static_assert
// checks that each table accounts for every field of its record: a field added to a list fails
// to compile until its table shows it or says it is not shown.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_

#include <tuple>
#include <type_traits>

#include "dict_builder.h"
#include "types/fields.h"
#include "types/tick.h"
#include "vela/events.h"

namespace kestrix::python {

namespace fields {

// A table's entries: each shows one key, except Hidden.

// One field shown as it is: an integer, a float or a text.
enum class Shown { kInt, kFloat, kText };

template <Shown kind, KeyName key, auto field>
struct Plain {
  static constexpr size_t kKeys = 1;
  static constexpr size_t kPrices = 0;
  template <typename R, typename Out>
  static void Visit(const R& r, Out& out) {
    if constexpr (kind == Shown::kInt) {
      out.template Int<key>(r.*field);
    } else if constexpr (kind == Shown::kFloat) {
      out.template Float<key>(r.*field);
    } else {
      out.template Text<key>(r.*field);
    }
  }
  static constexpr bool Uses(auto f) { return types::same_field(f, field); }
};

template <KeyName key, auto field>
using Int = Plain<Shown::kInt, key, field>;
template <KeyName key, auto field>
using Float = Plain<Shown::kFloat, key, field>;
template <KeyName key, auto field>
using Text = Plain<Shown::kText, key, field>;

// A real price from the raw `field` scaled by `price_type`.
template <KeyName key, auto field, auto price_type>
struct Price {
  static constexpr size_t kKeys = 1;
  static constexpr size_t kPrices = 1;
  template <typename R, typename Out>
  static void Visit(const R& r, Out& out) {
    out.template Price<key>(r.*field, r.*price_type);
  }
  static constexpr bool Uses(auto f) {
    return types::same_field(f, field) || types::same_field(f, price_type);
  }
};

// Fields that no key shows.
template <auto... field>
struct Hidden {
  static constexpr size_t kKeys = 0;
  static constexpr size_t kPrices = 0;
  template <typename R, typename Out>
  static void Visit(const R&, Out&) {}
  static constexpr bool Uses(auto f) { return (types::same_field(f, field) || ...); }
};

template <typename... Entry>
struct Table {
  static constexpr size_t kKeys = (Entry::kKeys + ...);
  static constexpr size_t kPrices = (Entry::kPrices + ...);
  template <typename R, typename Out>
  static void Visit(const R& r, Out& out) {
    (Entry::Visit(r, out), ...);
  }
  static constexpr bool Uses(auto f) { return (Entry::Uses(f) || ...); }
};

// Whether `T` accounts for every listed field of `Record`.
template <typename Record, typename T>
constexpr bool Covers() {
  return std::apply([](auto... field) { return (T::Uses(field) && ...); },
                    types::Fields<Record>::kAll);
}

}  // namespace fields

// The tables.

// Leaves out the four extended conditions.
template <typename R>
using TradeTickTable = fields::Table<
    fields::Int<"ms_of_day", &R::ms_of_day>, fields::Int<"sequence", &R::sequence>,
    fields::Int<"condition", &R::condition>, fields::Int<"size", &R::size>,
    fields::Int<"exchange", &R::exchange>, fields::Price<"price", &R::price, &R::price_type>,
    fields::Int<"price_raw", &R::price>,
    fields::Int<"price_type", &R::price_type>,  // as stored, not clamped
    fields::Int<"condition_flags", &R::condition_flags>,
    fields::Int<"price_flags", &R::price_flags>, fields::Int<"volume_type", &R::volume_type>,
    fields::Int<"records_back", &R::records_back>, fields::Int<"date", &R::date>,
    fields::Hidden<&R::ext_condition1, &R::ext_condition2, &R::ext_condition3, &R::ext_condition4>>;

template <typename R>
using QuoteTickTable = fields::Table<
    fields::Int<"ms_of_day", &R::ms_of_day>, fields::Int<"bid_size", &R::bid_size>,
    fields::Int<"bid_exchange", &R::bid_exchange>, fields::Price<"bid", &R::bid, &R::price_type>,
    fields::Int<"bid_condition", &R::bid_condition>, fields::Int<"ask_size", &R::ask_size>,
    fields::Int<"ask_exchange", &R::ask_exchange>, fields::Price<"ask", &R::ask, &R::price_type>,
    fields::Int<"ask_condition", &R::ask_condition>, fields::Int<"date", &R::date>>;

// `price` scales with price_type, `bid` and `ask` with quote_price_type.
template <typename R>
using TradeQuoteTickTable = fields::Table<
    fields::Int<"ms_of_day", &R::ms_of_day>, fields::Int<"sequence", &R::sequence>,
    fields::Int<"condition", &R::condition>, fields::Int<"size", &R::size>,
    fields::Int<"exchange", &R::exchange>, fields::Price<"price", &R::price, &R::price_type>,
    fields::Price<"bid", &R::bid, &R::quote_price_type>, fields::Int<"bid_size", &R::bid_size>,
    fields::Price<"ask", &R::ask, &R::quote_price_type>, fields::Int<"ask_size", &R::ask_size>,
    fields::Int<"date", &R::date>,
    fields::Hidden<&R::ext_condition1, &R::ext_condition2, &R::ext_condition3, &R::ext_condition4,
                   &R::condition_flags, &R::price_flags, &R::volume_type, &R::records_back,
                   &R::quote_ms_of_day, &R::bid_exchange, &R::bid_condition, &R::ask_exchange,
                   &R::ask_condition>>;

template <typename R>
using OhlcTickTable = fields::Table<
    fields::Int<"ms_of_day", &R::ms_of_day>, fields::Price<"open", &R::open, &R::price_type>,
    fields::Price<"high", &R::high, &R::price_type>, fields::Price<"low", &R::low, &R::price_type>,
    fields::Price<"close", &R::close, &R::price_type>, fields::Int<"volume", &R::volume>,
    fields::Int<"count", &R::count>, fields::Int<"date", &R::date>>;

template <typename R>
using EodTickTable = fields::Table<
    fields::Int<"ms_of_day", &R::ms_of_day>, fields::Price<"open", &R::open, &R::price_type>,
    fields::Price<"high", &R::high, &R::price_type>, fields::Price<"low", &R::low, &R::price_type>,
    fields::Price<"close", &R::close, &R::price_type>, fields::Int<"volume", &R::volume>,
    fields::Int<"count", &R::count>, fields::Price<"bid", &R::bid, &R::price_type>,
    fields::Price<"ask", &R::ask, &R::price_type>, fields::Int<"date", &R::date>,
    fields::Hidden<&R::ms_of_day2, &R::bid_size, &R::bid_exchange, &R::bid_condition, &R::ask_size,
                   &R::ask_exchange, &R::ask_condition>>;

template <typename R>
using PriceTickTable = fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>,
                                     fields::Price<"price", &R::price, &R::price_type>,
                                     fields::Int<"price_type", &R::price_type>,  // as stored
                                     fields::Int<"date", &R::date>>;

template <typename R>
using IvTickTable =
    fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>,
                  fields::Float<"implied_volatility", &R::implied_volatility>,
                  fields::Float<"iv_error", &R::iv_error>, fields::Int<"date", &R::date>>;

// The nine first-order keys, then the record's fifteen higher-order values (24 keys), so that the
// second- and third-order endpoints return what they exist for.
template <typename R>
using GreeksTickTable =
    fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>,
                  fields::Float<"implied_volatility", &R::implied_volatility>,
                  fields::Float<"delta", &R::delta>, fields::Float<"gamma", &R::gamma>,
                  fields::Float<"theta", &R::theta>, fields::Float<"vega", &R::vega>,
                  fields::Float<"rho", &R::rho>, fields::Float<"iv_error", &R::iv_error>,
                  fields::Int<"date", &R::date>, fields::Float<"vanna", &R::vanna>,
                  fields::Float<"charm", &R::charm>, fields::Float<"vomma", &R::vomma>,
                  fields::Float<"veta", &R::veta>, fields::Float<"speed", &R::speed>,
                  fields::Float<"zomma", &R::zomma>, fields::Float<"color", &R::color>,
                  fields::Float<"ultima", &R::ultima>, fields::Float<"d1", &R::d1>,
                  fields::Float<"d2", &R::d2>, fields::Float<"dual_delta", &R::dual_delta>,
                  fields::Float<"dual_gamma", &R::dual_gamma>,
                  fields::Float<"epsilon", &R::epsilon>, fields::Float<"lambda", &R::lambda>,
                  fields::Float<"vera", &R::vera>>;

template <typename R>
using MarketValueTickTable =
    fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>,
                  fields::Int<"market_cap", &R::market_cap>,
                  fields::Int<"shares_outstanding", &R::shares_outstanding>,
                  fields::Int<"enterprise_value", &R::enterprise_value>,
                  fields::Int<"book_value", &R::book_value>,
                  fields::Int<"free_float", &R::free_float>, fields::Int<"date", &R::date>>;

template <typename R>
using InterestRateTickTable =
    fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>, fields::Float<"rate", &R::rate>,
                  fields::Int<"date", &R::date>>;

template <typename R>
using OpenInterestTickTable =
    fields::Table<fields::Int<"ms_of_day", &R::ms_of_day>,
                  fields::Int<"open_interest", &R::open_interest>, fields::Int<"date", &R::date>>;

// `is_open` stays an int.
template <typename R>
using CalendarDayTable =
    fields::Table<fields::Int<"date", &R::date>, fields::Int<"is_open", &R::is_open>,
                  fields::Int<"open_time", &R::open_time>,
                  fields::Int<"close_time", &R::close_time>, fields::Int<"status", &R::status>>;

// `strike` raw, not converted.
template <typename R>
using OptionContractTable =
    fields::Table<fields::Text<"root", &R::root>, fields::Int<"expiration", &R::expiration>,
                  fields::Int<"strike", &R::strike>, fields::Int<"right", &R::right>,
                  fields::Int<"strike_price_type", &R::strike_price_type>>;

// TableOf<R>: the table of record type R. Records of the same field list share a table.
template <typename Record>
struct TableOf;

#define KX_RECORD_TABLE(Record, T) \
  template <>                      \
  struct TableOf<Record> {         \
    using type = T<Record>;        \
  };                               \
  static_assert(fields::Covers<Record, T<Record>>(), "the table leaves out a field of " #Record)

// Each record type's table is named after it.
#define KX_RECORD_TABLE_OF_(Record, ...) KX_RECORD_TABLE(types::Record, Record##Table);
KX_RECORD_TYPES(KX_RECORD_TABLE_OF_)
#undef KX_RECORD_TABLE_OF_

// The streaming ticks show the keys of the records made from the same field lists (after their
// contract id, which the event's dict puts first).
KX_RECORD_TABLE(vela::VelaEvent::Quote, QuoteTickTable);
KX_RECORD_TABLE(vela::VelaEvent::Trade, TradeTickTable);
KX_RECORD_TABLE(vela::VelaEvent::OpenInterest, OpenInterestTickTable);
KX_RECORD_TABLE(vela::VelaEvent::Ohlcvc, OhlcTickTable);

#undef KX_RECORD_TABLE

// Visits the record's shown fields, in key order.
template <typename Record, typename Out>
void VisitFields(const Record& record, Out& out) {
  TableOf<Record>::type::Visit(record, out);
}

// How many of the record's keys are prices.
template <typename Record>
inline constexpr size_t kPriceCount = TableOf<Record>::type::kPrices;

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_

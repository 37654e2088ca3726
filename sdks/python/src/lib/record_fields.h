// Copyright (c) Kestrix developers.
//
// What each tick record shows to Python, told once: the keys in order, each with its kind (int,
// float, price with its price type, text) and its source field. Every consumer walks the same
// list, so a record's dict and its DataFrame columns cannot disagree:
//
//   DictBuilder dict;
//   VisitFields(tick, dict);      // dict.Int<"ms_of_day">(tick.ms_of_day); ...
//
// `Out` provides Int<key>(int64_t), Float<key>(double), Price<key>(raw, price_type) and
// Text<key>(std::string_view). Fields not listed are not shown.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_

#include "types/tick.h"

namespace kestrix::python {

// Leaves out the four extended conditions.
template <typename Out>
void VisitFields(const types::TradeTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Int<"sequence">(t.sequence);
  out.template Int<"condition">(t.condition);
  out.template Int<"size">(t.size);
  out.template Int<"exchange">(t.exchange);
  out.template Price<"price">(t.price, t.price_type);
  out.template Int<"price_raw">(t.price);
  out.template Int<"price_type">(t.price_type);  // as stored, not clamped
  out.template Int<"condition_flags">(t.condition_flags);
  out.template Int<"price_flags">(t.price_flags);
  out.template Int<"volume_type">(t.volume_type);
  out.template Int<"records_back">(t.records_back);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::QuoteTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Int<"bid_size">(t.bid_size);
  out.template Int<"bid_exchange">(t.bid_exchange);
  out.template Price<"bid">(t.bid, t.price_type);
  out.template Int<"bid_condition">(t.bid_condition);
  out.template Int<"ask_size">(t.ask_size);
  out.template Int<"ask_exchange">(t.ask_exchange);
  out.template Price<"ask">(t.ask, t.price_type);
  out.template Int<"ask_condition">(t.ask_condition);
  out.template Int<"date">(t.date);
}

// `price` scales with price_type, `bid` and `ask` with quote_price_type.
template <typename Out>
void VisitFields(const types::TradeQuoteTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Int<"sequence">(t.sequence);
  out.template Int<"condition">(t.condition);
  out.template Int<"size">(t.size);
  out.template Int<"exchange">(t.exchange);
  out.template Price<"price">(t.price, t.price_type);
  out.template Price<"bid">(t.bid, t.quote_price_type);
  out.template Int<"bid_size">(t.bid_size);
  out.template Price<"ask">(t.ask, t.quote_price_type);
  out.template Int<"ask_size">(t.ask_size);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::OhlcTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Price<"open">(t.open, t.price_type);
  out.template Price<"high">(t.high, t.price_type);
  out.template Price<"low">(t.low, t.price_type);
  out.template Price<"close">(t.close, t.price_type);
  out.template Int<"volume">(t.volume);
  out.template Int<"count">(t.count);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::EodTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Price<"open">(t.open, t.price_type);
  out.template Price<"high">(t.high, t.price_type);
  out.template Price<"low">(t.low, t.price_type);
  out.template Price<"close">(t.close, t.price_type);
  out.template Int<"volume">(t.volume);
  out.template Int<"count">(t.count);
  out.template Price<"bid">(t.bid, t.price_type);
  out.template Price<"ask">(t.ask, t.price_type);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::PriceTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Price<"price">(t.price, t.price_type);
  out.template Int<"price_type">(t.price_type);  // as stored, not clamped
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::IvTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Float<"implied_volatility">(t.implied_volatility);
  out.template Float<"iv_error">(t.iv_error);
  out.template Int<"date">(t.date);
}

// The nine first-order keys, then the record's fifteen higher-order values (24 keys), so that the
// second- and third-order endpoints return what they exist for.
template <typename Out>
void VisitFields(const types::GreeksTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Float<"implied_volatility">(t.implied_volatility);
  out.template Float<"delta">(t.delta);
  out.template Float<"gamma">(t.gamma);
  out.template Float<"theta">(t.theta);
  out.template Float<"vega">(t.vega);
  out.template Float<"rho">(t.rho);
  out.template Float<"iv_error">(t.iv_error);
  out.template Int<"date">(t.date);
  out.template Float<"vanna">(t.vanna);
  out.template Float<"charm">(t.charm);
  out.template Float<"vomma">(t.vomma);
  out.template Float<"veta">(t.veta);
  out.template Float<"speed">(t.speed);
  out.template Float<"zomma">(t.zomma);
  out.template Float<"color">(t.color);
  out.template Float<"ultima">(t.ultima);
  out.template Float<"d1">(t.d1);
  out.template Float<"d2">(t.d2);
  out.template Float<"dual_delta">(t.dual_delta);
  out.template Float<"dual_gamma">(t.dual_gamma);
  out.template Float<"epsilon">(t.epsilon);
  out.template Float<"lambda">(t.lambda);
  out.template Float<"vera">(t.vera);
}

template <typename Out>
void VisitFields(const types::MarketValueTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Int<"market_cap">(t.market_cap);
  out.template Int<"shares_outstanding">(t.shares_outstanding);
  out.template Int<"enterprise_value">(t.enterprise_value);
  out.template Int<"book_value">(t.book_value);
  out.template Int<"free_float">(t.free_float);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::InterestRateTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Float<"rate">(t.rate);
  out.template Int<"date">(t.date);
}

template <typename Out>
void VisitFields(const types::OpenInterestTick& t, Out& out) {
  out.template Int<"ms_of_day">(t.ms_of_day);
  out.template Int<"open_interest">(t.open_interest);
  out.template Int<"date">(t.date);
}

// `is_open` stays an int.
template <typename Out>
void VisitFields(const types::CalendarDay& t, Out& out) {
  out.template Int<"date">(t.date);
  out.template Int<"is_open">(t.is_open);
  out.template Int<"open_time">(t.open_time);
  out.template Int<"close_time">(t.close_time);
  out.template Int<"status">(t.status);
}

// `strike` raw, not converted.
template <typename Out>
void VisitFields(const types::OptionContract& t, Out& out) {
  out.template Text<"root">(t.root);
  out.template Int<"expiration">(t.expiration);
  out.template Int<"strike">(t.strike);
  out.template Int<"right">(t.right);
  out.template Int<"strike_price_type">(t.strike_price_type);
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_RECORD_FIELDS_H_

// Copyright (c) Kestrix developers.

#include "fuzz/vela_tick_fields.h"

#include <iterator>

#include "fuzz/vela_frame_oracle.h"

namespace kestrix::vela {

namespace {

// Pairs a field's printed name with a pointer to the member it fills, so one table both builds and
// shows an event.
template <typename Tick>
struct Named {
  const char* name;
  // Every member of a tick event is an int32_t, which the size checks below hold the tables to.
  int32_t Tick::*field;
};

using Q = VelaEvent::Quote;
using T = VelaEvent::Trade;
using OI = VelaEvent::OpenInterest;
using B = VelaEvent::Ohlcvc;

// Each table is a message's row on the wire: position 0 is the contract id, then its fields.

// QUOTE (21).
constexpr Named<Q> kQuote[] = {
    {"contract_id", &Q::contract_id},
    {"ms_of_day", &Q::ms_of_day},
    {"bid_size", &Q::bid_size},
    {"bid_exchange", &Q::bid_exchange},
    {"bid", &Q::bid},
    {"bid_condition", &Q::bid_condition},
    {"ask_size", &Q::ask_size},
    {"ask_exchange", &Q::ask_exchange},
    {"ask", &Q::ask},
    {"ask_condition", &Q::ask_condition},
    {"price_type", &Q::price_type},
    {"date", &Q::date},
};

// TRADE (22).
constexpr Named<T> kTrade[] = {
    {"contract_id", &T::contract_id},
    {"ms_of_day", &T::ms_of_day},
    {"sequence", &T::sequence},
    {"ext_condition1", &T::ext_condition1},
    {"ext_condition2", &T::ext_condition2},
    {"ext_condition3", &T::ext_condition3},
    {"ext_condition4", &T::ext_condition4},
    {"condition", &T::condition},
    {"size", &T::size},
    {"exchange", &T::exchange},
    {"price", &T::price},
    {"condition_flags", &T::condition_flags},
    {"price_flags", &T::price_flags},
    {"volume_type", &T::volume_type},
    {"records_back", &T::records_back},
    {"price_type", &T::price_type},
    {"date", &T::date},
};

// OPEN_INTEREST (23).
constexpr Named<OI> kOpenInterest[] = {
    {"contract_id", &OI::contract_id},
    {"ms_of_day", &OI::ms_of_day},
    {"open_interest", &OI::open_interest},
    {"date", &OI::date},
};

// OHLCVC (24), and the bars derived from trades.
constexpr Named<B> kOhlcvc[] = {
    {"contract_id", &B::contract_id},
    {"ms_of_day", &B::ms_of_day},
    {"open", &B::open},
    {"high", &B::high},
    {"low", &B::low},
    {"close", &B::close},
    {"volume", &B::volume},
    {"count", &B::count},
    {"price_type", &B::price_type},
    {"date", &B::date},
};

// Every field of an event is named: the events hold 32-bit fields and nothing else.
static_assert(std::size(kQuote) * sizeof(int32_t) == sizeof(Q));
static_assert(std::size(kTrade) * sizeof(int32_t) == sizeof(T));
static_assert(std::size(kOpenInterest) * sizeof(int32_t) == sizeof(OI));
static_assert(std::size(kOhlcvc) * sizeof(int32_t) == sizeof(B));

// Assigns values[i] to the field at table position i; values must hold at least N entries (the
// contract id plus TickFieldCount), as it is indexed without a check.
template <typename Tick, size_t N>
VelaEvent Fill(const Named<Tick> (&row)[N], std::span<const int32_t> values) {
  // Value-initialised, though every field is overwritten, since each table names every member.
  Tick tick{};
  for (size_t i = 0; i < N; ++i) tick.*row[i].field = values[i];
  return VelaEvent{tick};
}

// Builds the kind, then " name=value" for each field in wire order; an open interest row {6,
// 34200000, 1500, 20240102} gives "OpenInterest contract_id=6 ms_of_day=34200000
// open_interest=1500 date=20240102".
template <typename Tick, size_t N>
std::string Show(const char* kind, const Named<Tick> (&row)[N], const Tick& tick) {
  std::string out = kind;
  for (const Named<Tick>& f : row) {
    out += ' ';
    out += f.name;
    out += '=';
    out += std::to_string(tick.*f.field);
  }
  return out;
}

}  // namespace

// Each table's length less one, since position 0 is the contract id: the trade table has 17
// entries, so a TRADE carries 16 fields after the id.
size_t TickFieldCount(uint8_t code) {
  switch (code) {
    case message::kQuote: return std::size(kQuote) - 1;
    case message::kTrade: return std::size(kTrade) - 1;
    case message::kOpenInterest: return std::size(kOpenInterest) - 1;
    case message::kOhlcvc: return std::size(kOhlcvc) - 1;
    default: return 0;
  }
}

// Any code other than QUOTE, TRADE or OPEN_INTEREST builds an OHLCVC, which is also how bars
// derived from trades are built.
VelaEvent TickEventOf(uint8_t code, std::span<const int32_t> values) {
  switch (code) {
    case message::kQuote: return Fill(kQuote, values);
    case message::kTrade: return Fill(kTrade, values);
    case message::kOpenInterest: return Fill(kOpenInterest, values);
    default: return Fill(kOhlcvc, values);
  }
}

// Tries each tick alternative in turn and shows the one held; any other event, such as a control
// event, gives nothing.
std::optional<std::string> TickText(const VelaEvent& event) {
  if (const auto* q = event.get_if<Q>()) return Show("Quote", kQuote, *q);
  if (const auto* t = event.get_if<T>()) return Show("Trade", kTrade, *t);
  if (const auto* oi = event.get_if<OI>()) return Show("OpenInterest", kOpenInterest, *oi);
  if (const auto* b = event.get_if<B>()) return Show("Ohlcvc", kOhlcvc, *b);
  return std::nullopt;
}

}  // namespace kestrix::vela

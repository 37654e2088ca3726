// Copyright (c) Kestrix developers.

#include "fuzz/vela_session_oracle.h"

#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>

#include "types/fields.h"

namespace kestrix::vela {

namespace {

// The tick messages, by the protocol's codes, and their field counts.
constexpr uint8_t kQuote = 21, kTrade = 22, kOpenInterest = 23, kOhlcvc = 24;

size_t FieldCount(uint8_t code) {
  switch (code) {
    case kQuote: return 11;
    case kTrade: return 16;
    case kOpenInterest: return 3;
    case kOhlcvc: return 9;
    default: return 0;
  }
}

// The tick event of the contract id and fields in `values`, in wire order.
template <typename Tick>
VelaEvent TickEvent(std::span<const int32_t> values) {
  Tick tick{};
  tick.contract_id = values[0];
  size_t i = 1;
  std::apply([&](auto... field) { ((tick.*field = values[i++]), ...); }, types::Fields<Tick>::kAll);
  return VelaEvent{tick};
}

VelaEvent TickEventOf(uint8_t code, std::span<const int32_t> values) {
  switch (code) {
    case kQuote: return TickEvent<VelaEvent::Quote>(values);
    case kTrade: return TickEvent<VelaEvent::Trade>(values);
    case kOpenInterest: return TickEvent<VelaEvent::OpenInterest>(values);
    default: return TickEvent<VelaEvent::Ohlcvc>(values);
  }
}

}  // namespace

ExpectedFrame SessionOracle::Next(uint8_t code, std::span<const uint8_t> payload, BarMoves& moves) {
  using Kind = TickOracle::Expected::Kind;
  ExpectedFrame out;
  const size_t n = FieldCount(code);
  if (n == 0) {
    out.reading = ReadControl(code, payload);
    if (out.reading.event) out.events.push_back(*out.reading.event);
    if (out.reading.effect == ControlReading::Effect::kCleared) {
      ticks_.Clear();
      bars_.Clear();
    }
    return out;
  }
  out.tick = true;
  const TickOracle::Expected tick = ticks_.Next(code, payload, n);
  switch (tick.kind) {
    case Kind::kNothing: return out;
    case Kind::kRaw:
      out.events.push_back(VelaEvent{VelaEvent::RawData{code, {payload.begin(), payload.end()}}});
      return out;
    case Kind::kTick: break;
  }
  out.events.push_back(TickEventOf(code, tick.values));
  if (code == kOhlcvc) bars_.ServerBar(tick.values);
  if (code == kTrade && derive_bars_) {
    if (std::optional<std::vector<int32_t>> bar = bars_.Trade(tick.values, moves)) {
      out.events.push_back(TickEvent<VelaEvent::Ohlcvc>(*bar));
    }
  }
  return out;
}

}  // namespace kestrix::vela

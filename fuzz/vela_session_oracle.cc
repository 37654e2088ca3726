// Copyright (c) Kestrix developers.

#include "fuzz/vela_session_oracle.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "fuzz/vela_frame_oracle.h"
#include "fuzz/vela_tick_fields.h"

namespace kestrix::vela {

ExpectedFrame SessionOracle::Next(uint8_t code, std::span<const uint8_t> payload, BarMoves& moves) {
  using Kind = TickOracle::Expected::Kind;
  ExpectedFrame out;
  const size_t n = TickFieldCount(code);
  // A message with no tick fields is a control frame: its event, if any, is the only one, the
  // contract ids take its effect, and a market signal also empties the tick and bar state.
  if (n == 0) {
    out.reading = ReadControl(code, payload);
    if (out.reading.event) out.events.push_back(*out.reading.event);
    contracts_.Next(out.reading);
    if (out.reading.effect == ControlReading::Effect::kAssigned) out.named = out.reading.id;
    if (out.reading.effect == ControlReading::Effect::kCleared) {
      ticks_.Clear();
      bars_.Clear();
    }
    return out;
  }
  out.tick = true;
  const TickOracle::Expected tick = ticks_.Next(code, payload, n);
  // A skip marker yields no event, and an empty or unreadable payload yields the raw payload; only
  // a decoded row goes on.
  switch (tick.kind) {
    case Kind::kNothing: return out;
    case Kind::kRaw:
      out.events.push_back(VelaEvent{VelaEvent::RawData{code, {payload.begin(), payload.end()}}});
      return out;
    case Kind::kTick: break;
  }
  out.named = tick.values[0];
  out.events.push_back(TickEventOf(code, tick.values));
  // A server bar seeds what later trades of that contract id derive; the derived bar is published
  // after the trade's own event.
  if (code == message::kOhlcvc) bars_.ServerBar(tick.values);
  if (code == message::kTrade && derive_bars_) {
    if (std::optional<std::vector<int32_t>> bar = bars_.Trade(tick.values, moves)) {
      out.events.push_back(TickEventOf(message::kOhlcvc, *bar));
    }
  }
  return out;
}

}  // namespace kestrix::vela

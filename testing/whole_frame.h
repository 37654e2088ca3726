// Copyright (c) Kestrix developers.
//
// What one streaming frame makes, all at once, for tests that look at single frames: the events
// the I/O thread would publish for it, decoded into fresh values by the one decoder it runs, and
// what the frame does to the shared state.

#ifndef KESTRIX_TESTING_WHOLE_FRAME_H_
#define KESTRIX_TESTING_WHOLE_FRAME_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "vela/events.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"

namespace kestrix::vela {

struct WholeFrame {
  std::optional<VelaEvent> first;   // the frame's own event
  std::optional<VelaEvent> second;  // a bar derived from a trade, published after `first`
  FrameEffect effect;
};

inline WholeFrame DecodeWholeFrame(FrameDecoder& decoder, StreamMsgType code,
                                   std::span<const uint8_t> payload) {
  WholeFrame out;
  if (tick_field_count(code) == 0) {
    DecodedControl control = decoder.decode_control(code, payload);
    out.first = std::move(control.event);
    out.effect = std::move(control.effect);
    return out;
  }
  VelaEvent slot;
  const DecodedTick tick = decoder.decode_tick_into(code, payload, slot);
  if (tick.written) out.first = std::move(slot);
  if (tick.bar != nullptr) out.second = VelaEvent{*tick.bar};
  return out;
}

}  // namespace kestrix::vela

#endif  // KESTRIX_TESTING_WHOLE_FRAME_H_

// Copyright (c) Kestrix developers.

#include "bench/stream/frame_decoding.h"

#include <vector>

#include "vela/client.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"

namespace kestrix::bench {

namespace {

uint64_t DecodeAll(const TickStream& stream) {
  // Bars derived from trades, as VelaClient::connect does; no contract has a running bar here.
  vela::FrameDecoder decoder(/*derive_ohlcvc=*/true);
  // Slots as many as the client's ring has, written in turn as the I/O thread writes them.
  std::vector<vela::VelaEvent> slots(vela::VelaClient::event_capacity(DefaultRingSize()));
  size_t next = 0;
  EventTally tally;
  for (size_t i = 0; i < stream.size(); ++i) {
    vela::VelaEvent& slot = slots[next];
    const vela::DecodedTick tick =
        decoder.decode_tick_into(vela::StreamMsgType::kTrade, stream.payload(i), slot);
    if (!tick.written) continue;
    tally.Add(slot);
    if (++next == slots.size()) next = 0;
    if (tick.bar == nullptr) continue;
    vela::VelaEvent& bar = slots[next];
    bar.value = *tick.bar;
    tally.Add(bar);
    if (++next == slots.size()) next = 0;
  }
  return tally.checksum();
}

}  // namespace

VariantGroup FrameDecodingVariants() {
  return {.variants = {{kFrameDecoding, DecodeAll}}, .targets = {}};
}

}  // namespace kestrix::bench

// Copyright (c) Kestrix developers.

#include "bench/stream/frame_decoding.h"

#include "vela/frame_decoder.h"
#include "vela/framing.h"

namespace kestrix::bench {

namespace {

uint64_t DecodeAll(const TickStream& stream) {
  // Bars derived from trades, as VelaClient::connect does; no contract has a running bar here.
  vela::FrameDecoder decoder(/*derive_ohlcvc=*/true);
  EventTally tally;
  for (size_t i = 0; i < stream.size(); ++i) {
    vela::DecodedFrame out = decoder.decode_frame(vela::StreamMsgType::kTrade, stream.payload(i));
    if (out.first) tally.Add(*out.first);
    if (out.second) tally.Add(*out.second);
  }
  return tally.checksum();
}

}  // namespace

VariantGroup FrameDecodingVariants() {
  return {.variants = {{kFrameDecoding, DecodeAll}}, .targets = {}};
}

}  // namespace kestrix::bench

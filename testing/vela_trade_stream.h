// Copyright (c) Kestrix developers.
//
// The ticks of testing/trade_ticks.h as the fake streaming server sends them: one TRADE frame
// each, so that the Python benchmark reads the stream the C++ one decodes.
//
//   Bytes wire = TradeStreamFrames(2000000);   // length, code, payload; frame after frame

#ifndef KESTRIX_TESTING_VELA_TRADE_STREAM_H_
#define KESTRIX_TESTING_VELA_TRADE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "testing/fake_vela.h"
#include "testing/trade_ticks.h"

namespace kestrix::testing {

inline Bytes TradeStreamFrames(size_t count, int contracts = 64, uint32_t seed = 7) {
  const TickStream ticks = MakeTradeTicks(count, contracts, seed);
  Bytes wire;
  wire.reserve(ticks.bytes.size() + 2 * count);
  for (size_t i = 0; i < ticks.size(); ++i) {
    const std::span<const uint8_t> payload = ticks.payload(i);
    const Bytes frame = FrameBytes(vela_code::kTrade, Bytes(payload.begin(), payload.end()));
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  return wire;
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_VELA_TRADE_STREAM_H_

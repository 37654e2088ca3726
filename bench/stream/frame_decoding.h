// Copyright (c) Kestrix developers.
//
// Variant (a), the I/O thread's decoding alone: every tick payload decoded as a TRADE frame by one
// FrameDecoder in place into slots as many as the client's ring has, in turn, on the calling
// thread, the events counted as the end-to-end variant's handler counts them. This is what the
// I/O thread must do per frame at the least; the end-to-end variant is held to a share of its
// speed.

#ifndef KESTRIX_BENCH_STREAM_FRAME_DECODING_H_
#define KESTRIX_BENCH_STREAM_FRAME_DECODING_H_

#include <cstddef>
#include <cstdint>

#include "bench/stream/variant.h"
#include "config.h"
#include "vela/events.h"

namespace kestrix::bench {

inline constexpr const char* kFrameDecoding = "(a) FrameDecoder::decode_tick_into alone, one core";

// The ring size the library configures by default.
inline size_t DefaultRingSize() { return DirectConfig::production().vela_ring_size; }

// What every variant that delivers events makes of them: the number of trades plus the sum of
// their raw prices, so that a lost, repeated or garbled event shows.
class EventTally {
 public:
  void Add(const vela::VelaEvent& event) {
    if (const auto* trade = event.get_if<vela::VelaEvent::Trade>()) {
      ++trades_;
      prices_ += static_cast<uint32_t>(trade->price);
    }
  }
  uint64_t trades() const { return trades_; }
  uint64_t checksum() const { return trades_ + prices_; }

 private:
  uint64_t trades_ = 0;
  uint64_t prices_ = 0;
};

VariantGroup FrameDecodingVariants();

}  // namespace kestrix::bench

#endif  // KESTRIX_BENCH_STREAM_FRAME_DECODING_H_

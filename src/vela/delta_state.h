// Copyright (c) Kestrix developers.
//
// DeltaState: the per-connection tick decoder. A tick payload (QUOTE, TRADE, OPEN_INTEREST,
// OHLCVC) is one FIT row (codec/fit.h): the contract id, then the message's fields, each sent as
// the difference from the previous tick of the same message code and contract. The decoder keeps
// the last absolute values per (code, contract id) and adds them back; fields a tick leaves out
// repeat the previous tick's. The first tick of a key, and every tick after clear(), is read as
// absolute values.
//
// It also holds the running OHLCVC bars (ohlcvc.h), which the frame decoder keeps beside the
// ticks. One DeltaState belongs to one I/O thread; nothing in it is locked.

#ifndef KESTRIX_VELA_DELTA_STATE_H_
#define KESTRIX_VELA_DELTA_STATE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vela/ohlcvc.h"

namespace kestrix::vela {

class DeltaState {
 public:
  // A payload whose first byte is this carries no tick.
  static constexpr uint8_t kSkipMarker = 0xCE;

  // A decoded tick: the contract id and the message's n absolute field values, in wire order.
  // `fields` points into the decoder and stays valid until its next decode_tick() or clear().
  struct Tick {
    int32_t contract_id;
    std::span<const int32_t> fields;
  };

  DeltaState();

  // Decodes one tick payload of message `code` with `n` fields. Nothing results for an empty
  // payload, a payload starting with the skip marker (skipped() is then true) or one that holds
  // no value; otherwise the tick, which also becomes the previous tick of its key. Surplus
  // fields are dropped (but count as sent), out-of-range values are clamped, sums wrap in 32
  // bits. Allocates only for a key not seen before (or an n larger than any before).
  std::optional<Tick> decode_tick(uint8_t code, std::span<const uint8_t> payload, size_t n);

  // Whether the last decode_tick() met the skip marker.
  bool skipped() const { return skipped_; }

  // Forgets every previous tick and bar (the market open and close signals): the next tick of
  // every key reads as absolute values.
  void clear();

  // The running bars by contract id.
  std::unordered_map<int32_t, OhlcvcAccumulator>& ohlcvc() { return ohlcvc_; }
  const std::unordered_map<int32_t, OhlcvcAccumulator>& ohlcvc() const { return ohlcvc_; }

 private:
  friend class DeltaStateTestPeer;  // tests count the previous ticks

  // Slot 0 is the contract id, slots 1..n the fields.
  std::vector<int32_t> scratch_;
  // Keyed by code << 32 | contract id (as unsigned).
  std::unordered_map<uint64_t, std::vector<int32_t>> prev_ticks_;
  std::unordered_map<int32_t, OhlcvcAccumulator> ohlcvc_;
  bool skipped_ = false;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_DELTA_STATE_H_

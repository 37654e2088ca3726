// Copyright (c) Kestrix developers.

#include "vela/delta_state.h"

#include <algorithm>

#include "codec/fit.h"

namespace kestrix::vela {

namespace {

// Sized so that a TRADE tick (the contract id plus 16 fields) fits, and decode_tick() only resizes
// scratch_ when a message needs more than n + 1 = 17 slots.
constexpr size_t kInitialSlots = 17;  // the contract id and TRADE's 16 fields, the most

// The code goes in bits 32 to 39 and the contract id in the low 32 bits. The id is cast to
// uint32_t first so that a negative id cannot sign-extend into the code's bits. For example, code
// 23 with id -1 gives 23 << 32 | 0xFFFFFFFF.
uint64_t Key(uint8_t code, int32_t contract_id) {
  return uint64_t{code} << 32 | static_cast<uint32_t>(contract_id);
}

}  // namespace

DeltaState::DeltaState() : scratch_(kInitialSlots, 0) {}

std::optional<DeltaState::Tick> DeltaState::decode_tick(uint8_t code,
                                                        std::span<const uint8_t> payload,
                                                        size_t n) {
  // Reset before any return so that skipped() reports true only for this call's skip marker, even
  // when the payload is empty.
  skipped_ = false;
  if (payload.empty()) return std::nullopt;
  // The buffer only grows. The n + 1 slots in use are then zeroed, so a field the row never writes
  // (on a first tick, or after clear()) reads as 0 rather than a value left by an earlier, longer
  // message.
  if (scratch_.size() < n + 1) scratch_.resize(n + 1);
  std::fill_n(scratch_.begin(), n + 1, 0);
  // Returns before prev_ticks_ is looked up, so a skipped payload leaves every chain as it was.
  if (payload[0] == kSkipMarker) {
    skipped_ = true;
    return std::nullopt;
  }

  const std::span<int32_t> slots(scratch_.data(), n + 1);
  const size_t seen = codec::read_fit_row(payload, slots);
  // Zero means not even a contract id was read. Returning here keeps prev_ticks_ free of a new
  // key.
  if (seen == 0) return std::nullopt;

  const int32_t contract_id = slots[0];
  const std::span<int32_t> fields = slots.subspan(1);
  const size_t sent = seen - 1;
  // operator[] adds an empty vector for a new key. Then m is 0 and the loop is skipped, so the
  // first tick of a key stays absolute.
  std::vector<int32_t>& prev = prev_ticks_[Key(code, contract_id)];
  const size_t m = std::min(prev.size(), n);
  for (size_t i = 0; i < m; ++i) {
    // Only the first `sent` fields are differences, and the rest repeat the previous tick. The sum
    // is done in uint32_t so that it wraps rather than overflowing a signed int. For example, with
    // prev {10, 20, 30} and a row {3, 1}: sent = 1, and the fields become {11, 20, 30}.
    fields[i] = i < sent ? static_cast<int32_t>(static_cast<uint32_t>(fields[i]) +
                                                static_cast<uint32_t>(prev[i]))
                         : prev[i];
  }
  // Stores the absolute values. assign() reuses the vector's buffer, so a key already seen
  // allocates nothing here.
  prev.assign(fields.begin(), fields.end());
  return Tick{contract_id, fields};
}

void DeltaState::clear() {
  // scratch_ is kept as it is, because decode_tick() zeroes the slots it uses on every call.
  prev_ticks_.clear();
  ohlcvc_.clear();
  skipped_ = false;
}

}  // namespace kestrix::vela

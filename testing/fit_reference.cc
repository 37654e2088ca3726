// Copyright (c) Kestrix developers.

#include "testing/fit_reference.h"

#include <algorithm>
#include <limits>

namespace kestrix::testing::fit_reference {

namespace {

// Digits past the tenth are ignored, so the magnitude stays below 10^10 and fits int64 before
// store clamps it.
constexpr uint8_t kMaxDigits = 10;

}  // namespace

// Clamps to the int32 range. A ten-digit 3000000000 stores 2147483647, and with a minus sign
// -2147483648. A field beyond the slots is dropped, but the state still resets.
void FitReader::store(std::span<int32_t> slots) {
  if (field_index_ < slots.size()) {
    const int64_t value = negative_ ? -magnitude_ : magnitude_;
    slots[field_index_] = static_cast<int32_t>(std::clamp<int64_t>(
        value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  magnitude_ = 0;
  digit_count_ = 0;
  negative_ = false;
}

bool FitReader::process_nibble(uint8_t nibble, std::span<int32_t> slots) {
  if (nibble <= 9) {
    if (digit_count_ < kMaxDigits) {
      magnitude_ = magnitude_ * 10 + nibble;
      ++digit_count_;
    }
    return false;
  }
  switch (nibble) {
    case kEndOfField:
      store(slots);
      ++field_index_;
      return false;
    case kJump:
      store(slots);
      // Stores the current value, then zeroes the skipped slots up to kJumpTarget. For a jump at
      // field 1, slots 2..4 become 0 and the next value goes to slot 5.
      for (uint32_t i = field_index_ + 1; i < kJumpTarget && i < slots.size(); ++i) slots[i] = 0;
      field_index_ = kJumpTarget;
      return false;
    case kEndOfRow:
      store(slots);
      ++field_index_;
      return true;
    case kMinus: negative_ = true; return false;
    default: return false;  // 10 and 15 are fillers
  }
}

size_t read_fit_row(std::span<const uint8_t> payload, std::span<int32_t> slots) {
  FitReader reader;
  for (uint8_t byte : payload) {
    // The high nibble goes first. `||` short-circuits, so after an end of row in the high nibble
    // the low one is never read.
    if (reader.process_nibble(byte >> 4, slots) || reader.process_nibble(byte & 0x0F, slots)) {
      return reader.field_index();
    }
  }
  // The payload ended without an end of row. A half-built value, such as 0x7F (digit 7, then a
  // filler), is still stored and counted, so that example returns 1. An empty payload returns 0.
  if (!reader.pending()) return reader.field_index();
  reader.store_pending(slots);
  return reader.field_index() + 1;
}

}  // namespace kestrix::testing::fit_reference

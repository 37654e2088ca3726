// Copyright (c) Kestrix developers.
//
// The FIT nibble code (codec/fit.h) read the plain way: one nibble at a time through a small state
// machine, one multiply per digit. It is the reader the library had before the word-at-a-time
// one, kept as it was (and compiled as it was, out of line): the oracle that the library's reader
// must match on every input, and the baseline its benchmark is measured against.

#ifndef KESTRIX_TESTING_FIT_REFERENCE_H_
#define KESTRIX_TESTING_FIT_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::testing::fit_reference {

// The nibble reader's state for one payload; a fresh reader starts at slot 0.
class FitReader {
 public:
  static constexpr uint8_t kEndOfField = 11;
  static constexpr uint8_t kJump = 12;
  static constexpr uint8_t kEndOfRow = 13;
  static constexpr uint8_t kMinus = 14;
  // The slot that a jump (nibble 12) moves to.
  static constexpr uint32_t kJumpTarget = 5;

  // Applies one nibble (0..15) to `slots` and the state. True only for the end of row.
  bool process_nibble(uint8_t nibble, std::span<int32_t> slots);

  // True while a value is being built: digits, or a minus sign, since the last end of field.
  bool pending() const { return digit_count_ > 0 || negative_; }

  // Stores the pending value as an end of field would, without moving to the next slot: for a
  // payload that ends in the middle of a value.
  void store_pending(std::span<int32_t> slots) { store(slots); }

  // The slot the next value goes to.
  uint32_t field_index() const { return field_index_; }

 private:
  // Stores the value being built in slot field_index_ (if there is such a slot) and starts a new
  // one.
  void store(std::span<int32_t> slots);

  uint32_t field_index_ = 0;
  int64_t magnitude_ = 0;    // the kept digits, in decimal
  uint8_t digit_count_ = 0;  // 0..10
  bool negative_ = false;
};

// codec::read_fit_row, nibble by nibble.
size_t read_fit_row(std::span<const uint8_t> payload, std::span<int32_t> slots);

}  // namespace kestrix::testing::fit_reference

#endif  // KESTRIX_TESTING_FIT_REFERENCE_H_

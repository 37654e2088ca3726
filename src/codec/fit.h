// Copyright (c) Kestrix developers.
//
// FIT: the nibble code of VELA tick payloads. Each byte holds two 4-bit units, high nibble first;
// a row of signed 32-bit values is written in decimal:
//
//   0..9  a digit (a value keeps its first 10 digits; later ones are dropped)
//   10    ignored
//   11    end of field: store the value, go to the next slot
//   12    end of field, then jump: slots up to 4 are zeroed and the next value goes to slot 5
//   13    end of row: store the value; nothing after it is read
//   14    minus sign
//   15    ignored
//
// A value is its digits in decimal (0 without digits), negated after a minus sign, clamped to the
// 32-bit range. Values for slots past the end of the row's slots are dropped, though they count.

#ifndef KESTRIX_CODEC_FIT_H_
#define KESTRIX_CODEC_FIT_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::codec {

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

// Reads one row from `payload` into `slots`, which the caller has zeroed: the bytes' nibbles in
// order until the end of row or of the payload, where a pending value is stored. Returns the
// number of fields seen (slots written or not): 0 when the payload holds no value.
size_t read_fit_row(std::span<const uint8_t> payload, std::span<int32_t> slots);

}  // namespace kestrix::codec

#endif  // KESTRIX_CODEC_FIT_H_

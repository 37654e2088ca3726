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

// Reads one row from `payload` into `slots`, which the caller has zeroed: the bytes' nibbles in
// order until the end of row or of the payload, where a pending value is stored. Returns the
// number of fields seen (slots written or not): 0 when the payload holds no value.
size_t read_fit_row(std::span<const uint8_t> payload, std::span<int32_t> slots);

}  // namespace kestrix::codec

#endif  // KESTRIX_CODEC_FIT_H_

// Copyright (c) Kestrix developers.
//
// Tick values are mostly a few digits long, so the reader works per field rather than per
// nibble. It loads eight bytes (16 nibbles) at a time, classifies all of them at once and walks
// the ends of field among them. A field of up to three nibbles (a minus sign and two digits, or
// three digits) is one lookup of those nibbles in a 4096-entry table, and one of up to eight
// nibbles a few word-wide multiplies. Everything else (fillers, a minus sign after a digit, nine
// nibbles or more, a value left open at the end of a word) goes through the nibble-by-nibble
// state machine, which defines the code. A word starts where the last complete field of the one
// before it ended, so that a field rarely straddles two words.

#include "codec/fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace kestrix::codec {

namespace {

constexpr uint32_t kEndOfField = 11;
constexpr uint32_t kJump = 12;
constexpr uint32_t kEndOfRow = 13;
constexpr uint32_t kMinus = 14;
constexpr uint32_t kJumpTarget = 5;  // the slot after a jump
constexpr uint32_t kMaxDigits = 10;

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0F;
constexpr uint64_t kTopBits = 0x8888888888888888;  // bit 3 of every nibble

// The value of a short field from the three nibbles before its end, the earliest in bits 0..3:
// the digits after the last non-digit, negative when that non-digit is a minus sign. Right for a
// field of at most three nibbles with no filler and no minus sign after a digit, whatever stands
// before it (an end, or nibbles that are not digits, as the caller arranges).
constexpr std::array<int16_t, 4096> MakeShortValues() {
  std::array<int16_t, 4096> table{};
  for (uint32_t x = 0; x < 4096; ++x) {
    int value = 0;
    int scale = 1;
    int i = 2;
    for (; i >= 0 && ((x >> (4 * i)) & 0xF) <= 9; --i) {
      value += static_cast<int>((x >> (4 * i)) & 0xF) * scale;
      scale *= 10;
    }
    const bool negative = i >= 0 && ((x >> (4 * i)) & 0xF) == kMinus;
    table[x] = static_cast<int16_t>(negative ? -value : value);
  }
  return table;
}
constexpr std::array<int16_t, 4096> kShortValues = MakeShortValues();

// Eight bytes in memory order: byte i at bits 8i..8i+7.
uint64_t LoadBytes(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Payload bytes [byte, byte + 8) as 16 nibbles in reading order, nibble i at bits 4i..4i+3
// (a byte's high nibble first). Nibbles past the payload's end read as 0: digits, which are never
// read as such, since a field's digits are read only once its end is found.
uint64_t LoadWord(const uint8_t* data, size_t size, size_t byte) {
  const size_t left = size - byte;
  uint64_t w;
  if (left >= 8) [[likely]] {
    w = LoadBytes(data + byte);
  } else if (size >= 8) {
    // The payload's last eight bytes, shifted down past those already read.
    w = LoadBytes(data + size - 8) >> (8 * (8 - left));
  } else {
    w = 0;
    for (size_t i = 0; i < left; ++i) w |= uint64_t{data[byte + i]} << (8 * i);
  }
  return ((w >> 4) & kLowNibbles) | ((w & kLowNibbles) << 4);
}

// The value of the eight decimal digits of x, the earliest (most significant) in bits 0..3.
int32_t EightDigitValue(uint32_t x) {
  x = (x & 0x0F0F0F0F) * 10 + ((x >> 4) & 0x0F0F0F0F);
  x = (x & 0x00FF00FF) * 100 + ((x >> 8) & 0x00FF00FF);
  return static_cast<int32_t>((x & 0xFFFF) * 10000 + (x >> 16));
}

// The code's state machine: the value being built and the slot it goes to.
struct Reader {
  std::span<int32_t> slots;
  uint32_t field = 0;
  uint32_t digits = 0;  // kept digits, 0..kMaxDigits
  int64_t magnitude = 0;
  bool negative = false;

  bool pending() const { return digits > 0 || negative; }

  // Stores the value in its slot, if there is one, and starts a new value.
  void Store() {
    if (field < slots.size()) {
      const int64_t value = negative ? -magnitude : magnitude;
      slots[field] = static_cast<int32_t>(std::clamp<int64_t>(
          value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    magnitude = 0;
    digits = 0;
    negative = false;
  }

  void Jump() {
    for (uint32_t i = field + 1; i < kJumpTarget && i < slots.size(); ++i) slots[i] = 0;
    field = kJumpTarget;
  }

  // Nibbles [start, stop) of w one at a time. True at the end of row. Kept out of the word loop,
  // whose registers it would otherwise take.
  [[gnu::noinline]] bool Nibbles(uint64_t w, uint32_t start, uint32_t stop) {
    for (uint32_t i = start; i < stop; ++i) {
      const uint32_t nibble = (w >> (4 * i)) & 0xF;
      if (nibble <= 9) {
        if (digits < kMaxDigits) {
          magnitude = magnitude * 10 + nibble;
          ++digits;
        }
        continue;
      }
      switch (nibble) {
        case kEndOfField:
          Store();
          ++field;
          break;
        case kJump:
          Store();
          Jump();
          break;
        case kEndOfRow:
          Store();
          ++field;
          return true;
        case kMinus: negative = true; break;
        default: break;  // fillers
      }
    }
    return false;
  }
};

}  // namespace

size_t read_fit_row(std::span<const uint8_t> payload, std::span<int32_t> slots) {
  const uint8_t* const data = payload.data();
  const size_t size = payload.size();
  const size_t slot_count = slots.size();
  Reader r{.slots = slots};
  size_t field = 0;
  bool open = false;  // whether the state machine left a value open
  size_t nibble = 0;  // the next nibble to read
  while (nibble < 2 * size) {
    const size_t byte = nibble / 2;
    const uint32_t first = static_cast<uint32_t>(nibble % 2);
    const uint64_t w = LoadWord(data, size, byte);
    // Bit 3 of each nibble tells its class; each shift brings a lower bit of the nibble there.
    const uint64_t b2 = w << 1, b1 = w << 2, b0 = w << 3;
    const uint64_t non_digit = w & (b2 | b1) & kTopBits;                          // 10..15
    uint64_t ends = w & (b2 ^ b1) & (b2 | b0) & kTopBits & ~uint64_t{8 * first};  // 11..13
    // The non-digits that the fields here may hold are minus signs at their starts. Nibbles after
    // the last end are left to the next word (or, after the end of row, never read).
    const uint64_t field_minus = w & b2 & b1 & ~b0 & ((ends << 4) | (uint64_t{8} << (4 * first)));
    const uint64_t odd = non_digit & ~ends & ~field_minus & ~uint64_t{8 * first};
    if (ends == 0 || (odd & (kAllOnes >> std::countl_zero(ends))) != 0 || open) [[unlikely]] {
      const uint32_t valid = static_cast<uint32_t>(std::min<size_t>(16, 2 * (size - byte)));
      r.field = static_cast<uint32_t>(field);
      if (r.Nibbles(w, first, valid)) return r.field;
      field = r.field;
      open = r.pending();
      nibble = 2 * byte + valid;
      continue;
    }
    // Ends are walked by the bit 3 of their nibble. The nibbles before an end are read by
    // rotation, so that near the word's start they come from its top: the top nibble, never part
    // of a field ended in this word, reads as a filler there, which bounds the field as the end
    // before it would.
    const uint64_t window = std::rotl(w | (uint64_t{0xF} << 60), 12 + 3);
    // 12 and 13 are rare, so they are found by position.
    uint32_t next_special = static_cast<uint32_t>(std::countr_zero(ends & b2));
    uint32_t start = 4 * first + 3;
    do {
      const uint32_t end = static_cast<uint32_t>(std::countr_zero(ends));
      ends &= ends - 1;
      const uint32_t length = end - start;  // in bits, a multiple of four
      int32_t value;
      if (length <= 12) [[likely]] {
        value = kShortValues[std::rotr(window, static_cast<int>(end)) & 0xFFF];
      } else if (length <= 32) {
        // The last eight nibbles before the end, those before the field cleared, and a leading
        // minus sign too.
        const uint32_t lead = 32 - length;
        uint32_t x = static_cast<uint32_t>(std::rotr(window, static_cast<int>(end) - 20)) &
                     (0xFFFFFFFF << lead);
        const bool negative = ((x >> lead) & 0xF) == kMinus;
        if (negative) x &= ~(uint32_t{0xF} << lead);
        value = negative ? -EightDigitValue(x) : EightDigitValue(x);
      } else {
        // Nine nibbles or more: the state machine, from this field to the word's end.
        const uint32_t valid = static_cast<uint32_t>(std::min<size_t>(16, 2 * (size - byte)));
        r.field = static_cast<uint32_t>(field);
        if (r.Nibbles(w, start / 4, valid)) return r.field;
        field = r.field;
        open = r.pending();
        start = 4 * valid + 3;
        break;
      }
      if (field < slot_count) slots[field] = value;
      if (end != next_special) [[likely]] {
        ++field;
      } else {
        if (((w >> (end - 3)) & 0xF) == kEndOfRow) return field + 1;
        r.field = static_cast<uint32_t>(field);
        r.Jump();
        field = r.field;
        const uint64_t later = ends & b2 & (kAllOnes << end);
        next_special = static_cast<uint32_t>(std::countr_zero(later));
      }
      start = end + 4;
    } while (ends != 0);
    nibble = 2 * byte + start / 4;
  }
  r.field = static_cast<uint32_t>(field);
  if (!open) return r.field;
  r.Store();
  return r.field + 1;
}

}  // namespace kestrix::codec

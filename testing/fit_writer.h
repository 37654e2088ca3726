// Copyright (c) Kestrix developers.
//
// FitWriter: builds FIT tick payloads (codec/fit.h) nibble by nibble, for tests and fake servers.
// The library itself only reads FIT.
//
//   FitWriter().Field(7).Field(34200000).Last(1500).Bytes()   // 7, 34200000, 1500, end of row
//   fit_row({7, 34200000, 1500})                               // the same

#ifndef KESTRIX_TESTING_FIT_WRITER_H_
#define KESTRIX_TESTING_FIT_WRITER_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace kestrix::testing {

class FitWriter {
 public:
  FitWriter& Nibble(uint8_t nibble) {
    nibbles_.push_back(nibble & 0x0F);
    return *this;
  }
  // A minus sign for a negative value, then its decimal digits; no terminator.
  FitWriter& Digits(int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      Nibble(14);
      magnitude = 0 - magnitude;
    }
    for (char c : std::to_string(magnitude)) Nibble(static_cast<uint8_t>(c - '0'));
    return *this;
  }
  FitWriter& Field(int64_t value) { return Digits(value).Nibble(11); }
  FitWriter& Jump(int64_t value) { return Digits(value).Nibble(12); }
  FitWriter& Last(int64_t value) { return Digits(value).Nibble(13); }

  // Two nibbles a byte, high first; an odd count is padded with the filler nibble 15.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < nibbles_.size(); i += 2) {
      const uint8_t low = i + 1 < nibbles_.size() ? nibbles_[i + 1] : 0x0F;
      out.push_back(static_cast<uint8_t>(nibbles_[i] << 4 | low));
    }
    return out;
  }

 private:
  std::vector<uint8_t> nibbles_;
};

// One row: every value but the last ends its field, the last ends the row.
inline std::vector<uint8_t> fit_row(std::span<const int64_t> values) {
  FitWriter w;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i + 1 < values.size()) {
      w.Field(values[i]);
    } else {
      w.Last(values[i]);
    }
  }
  return w.Bytes();
}
inline std::vector<uint8_t> fit_row(std::initializer_list<int64_t> values) {
  return fit_row(std::span<const int64_t>(values.begin(), values.size()));
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_FIT_WRITER_H_

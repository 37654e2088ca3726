// Copyright (c) Kestrix developers.

#include "decode/utf8.h"

namespace kestrix::decode::internal {

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Well-formed sequences (Unicode, table 3-7):
//   C2..DF 80..BF
//   E0 A0..BF 80..BF | E1..EC 80..BF 80..BF | ED 80..9F 80..BF | EE..EF 80..BF 80..BF
//   F0 90..BF 80..BF 80..BF | F1..F3 80..BF 80..BF 80..BF | F4 80..8F 80..BF 80..BF
// The second byte's narrower ranges exclude overlong forms, surrogates and values past U+10FFFF.
bool is_utf8_from_non_ascii(const uint8_t* p, size_t n) {
  const uint8_t* const end = p + n;
  while (p < end) {
    const uint8_t lead = *p;
    if (lead < 0x80) {
      // Skip ASCII runs a word at a time.
      ++p;
      while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ull) break;
        p += 8;
      }
      continue;
    }
    const size_t left = static_cast<size_t>(end - p);
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || !IsContinuation(p[1])) return false;
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 3) return false;
      const uint8_t lo = lead == 0xE0 ? 0xA0 : 0x80;
      const uint8_t hi = lead == 0xED ? 0x9F : 0xBF;
      if (p[1] < lo || p[1] > hi || !IsContinuation(p[2])) return false;
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4) return false;
      const uint8_t lo = lead == 0xF0 ? 0x90 : 0x80;
      const uint8_t hi = lead == 0xF4 ? 0x8F : 0xBF;
      if (p[1] < lo || p[1] > hi || !IsContinuation(p[2]) || !IsContinuation(p[3])) return false;
      p += 4;
    } else {
      return false;  // a stray continuation byte, C0, C1 or F5..FF
    }
  }
  return true;
}

}  // namespace kestrix::decode::internal

// Copyright (c) Kestrix developers.
//
// Strict UTF-8 validation for the text fields of response tables. Text is almost always ASCII
// (symbols, dates), so the common case is a word-at-a-time scan inlined into the caller; the
// first non-ASCII byte hands over to the full validator.

#ifndef KESTRIX_DECODE_UTF8_H_
#define KESTRIX_DECODE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrix::decode {

namespace internal {
// Validates [p, p + n), which starts with a non-ASCII byte.
bool is_utf8_from_non_ascii(const uint8_t* p, size_t n);
}  // namespace internal

// True if the bytes are well-formed UTF-8: shortest forms only, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no truncated sequence.
inline bool is_utf8(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & 0x8080808080808080ull) break;
  }
  for (; i < size; ++i) {
    if (p[i] >= 0x80) return internal::is_utf8_from_non_ascii(p + i, size - i);
  }
  return true;
}

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_UTF8_H_

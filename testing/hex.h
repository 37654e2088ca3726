// Copyright (c) Kestrix developers.
//
// Bytes as text for tests and the fake servers' reports: lowercase hex pairs separated by
// spaces ("0a 03 41"), which reads well in a failed comparison and which Python's bytes.fromhex
// takes as it is.

#ifndef KESTRIX_TESTING_HEX_H_
#define KESTRIX_TESTING_HEX_H_

#include <span>
#include <string>
#include <string_view>

namespace kestrix::testing {

inline std::string Hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

inline std::string Hex(std::string_view bytes) {
  return Hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_HEX_H_

// Copyright (c) Kestrix developers.
//
// Big-endian integers, the byte order of every multi-byte field in a VELA payload.

#ifndef KESTRIX_VELA_WIRE_H_
#define KESTRIX_VELA_WIRE_H_

#include <cstdint>
#include <vector>

namespace kestrix::vela::wire {

inline void put_u16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

inline void put_i32(std::vector<uint8_t>* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline int32_t get_i32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                              uint32_t{p[3]});
}

}  // namespace kestrix::vela::wire

#endif  // KESTRIX_VELA_WIRE_H_

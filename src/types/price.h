// Copyright (c) Kestrix developers.
//
// Prices travel as a 32-bit raw value and a price_type code 0..19 saying where the decimal point
// lies: real = raw * 10^(price_type - 10), and code 0 means no price (0.0).

#ifndef KESTRIX_TYPES_PRICE_H_
#define KESTRIX_TYPES_PRICE_H_

#include <array>
#include <cstdint>

namespace kestrix::types {

// 10^i for i = 0..19, all exactly representable.
inline constexpr std::array<double, 20> POW10_F64 = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
};

struct Price {
  // Clamps price_type into 0..19, with one warn event when it had to.
  static Price New(int32_t value, int32_t price_type);

  int32_t value;
  int32_t price_type;
};

// Price::New followed by the conversion; one table lookup and one IEEE operation.
double price_to_f64(int32_t value, int32_t price_type);

}  // namespace kestrix::types

#endif  // KESTRIX_TYPES_PRICE_H_

// Copyright (c) Kestrix developers.

#include "types/price.h"

#include "log.h"

namespace kestrix::types {

Price Price::New(int32_t value, int32_t price_type) {
  int32_t t = price_type < 0 ? 0 : (price_type > 19 ? 19 : price_type);
  if (t != price_type) {
    KX_LOG(kWarn, log::target::kPrice, "price_type out of range 0..20, clamping",
           {{"price_type", price_type}, {"clamped", t}});
  }
  return Price{value, t};
}

double price_to_f64(int32_t value, int32_t price_type) {
  Price p = Price::New(value, price_type);
  const double v = static_cast<double>(p.value);
  if (p.price_type == 0) return 0.0;
  // A true division (not a multiplication by a reciprocal) keeps the result correctly rounded.
  if (p.price_type < 10) return v / POW10_F64[10 - p.price_type];
  return POW10_F64[p.price_type - 10] * v;
}

}  // namespace kestrix::types

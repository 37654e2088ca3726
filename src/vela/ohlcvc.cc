// Copyright (c) Kestrix developers.

#include "vela/ohlcvc.h"

#include <algorithm>
#include <array>

namespace kestrix::vela {

namespace {

constexpr std::array<int32_t, 10> kPow10 = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};

int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

int32_t rescale_price(int32_t price, int32_t trade_type, int32_t bar_type) {
  if (price == 0) return 0;
  const int64_t d = int64_t{bar_type} - trade_type;
  if (d == 0 || d <= -10) return price;
  if (d >= 10) return 0;
  if (d > 0) return price / kPow10[d];
  return static_cast<int32_t>(static_cast<uint32_t>(price) * static_cast<uint32_t>(kPow10[-d]));
}

void OhlcvcAccumulator::process_trade(int32_t trade_ms_of_day, int32_t price, int32_t size,
                                      int32_t trade_type, int32_t /*trade_date*/) {
  ms_of_day = trade_ms_of_day;
  const int32_t rescaled = rescale_price(price, trade_type, price_type);
  volume = WrappingAdd(volume, size);
  count = WrappingAdd(count, 1);
  high = std::max(high, rescaled);
  low = std::min(low, rescaled);
  close = rescaled;
}

}  // namespace kestrix::vela

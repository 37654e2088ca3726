// Copyright (c) Kestrix developers.

#include "vela/ohlcvc.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kestrix::vela {

namespace {

// 10^0 through 10^9, indexed by |d|; a larger |d| is refused before indexing.
constexpr std::array<int64_t, 10> kPow10 = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};

// The sum is taken in unsigned 32-bit arithmetic, which wraps modulo 2^32, and converted back;
// kMax + 1 gives kMin. Signed overflow would be undefined behaviour.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

std::optional<int32_t> rescale_price(int32_t price, int32_t trade_type, int32_t bar_type) {
  // The difference is taken in 64 bits, so extreme types such as kMin and kMax cannot overflow it.
  const int64_t d = int64_t{bar_type} - trade_type;
  // Beyond nine steps every non-zero 32-bit price leaves the range (or becomes 0).
  if (d >= static_cast<int64_t>(kPow10.size()) || -d >= static_cast<int64_t>(kPow10.size())) {
    return std::nullopt;
  }
  int64_t scaled = price;
  // Integer division truncates toward zero: 15025 / 100 = 150, and -15025 / 100 = -150.
  if (d > 0) scaled /= kPow10[d];
  if (d < 0) scaled *= kPow10[-d];  // |price| * 10^9 < 2^63
  if (scaled == 0 || scaled < std::numeric_limits<int32_t>::min() ||
      scaled > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(scaled);
}

void OhlcvcAccumulator::process_trade(int32_t trade_ms_of_day, int32_t price, int32_t size,
                                      int32_t trade_type, int32_t /*trade_date*/) {
  // Time, volume and count change before the price is checked, so a trade with an unusable price
  // still counts.
  ms_of_day = trade_ms_of_day;
  volume = WrappingAdd(volume, size);
  count = WrappingAdd(count, 1);
  const std::optional<int32_t> rescaled = rescale_price(price, trade_type, price_type);
  if (!rescaled) return;
  high = std::max(high, *rescaled);
  low = std::min(low, *rescaled);
  close = *rescaled;
}

}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.

#include "vela/ohlcvc.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace kestrix::vela {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

constexpr std::nullopt_t kNone = std::nullopt;

TEST(RescalePrice, ExactlyInSixtyFourBitsOrNothing) {
  struct Row {
    int32_t price, trade_type, bar_type;
    std::optional<int32_t> expected;
  };
  const std::vector<Row> rows = {
      {15, 10, 8, 1500},          // bar finer by 2: multiply
      {15025, 8, 10, 150},        // bar coarser by 2: divide, truncating
      {-15025, 8, 10, -150},      // toward zero
      {123, 8, 8, 123},           // same scale
      {kMax, 0, 9, 2},            // 9 coarser
      {3, 19, 10, kNone},         // 9 finer: 3 * 10^9 is beyond 32 bits, never wrapped
      {2, 19, 10, 2000000000},    // 9 finer and still in range
      {-2, 19, 10, -2000000000},  //
      {-214748365, 1, 0, kNone},  // just below the range
      {-214748364, 1, 0, -2147483640},
      {5, 8, 19, kNone},       // 11 coarser: nothing left
      {kMax, 0, 10, kNone},    // 10 coarser
      {99, 8, 10, kNone},      // truncated to 0
      {5, 19, 8, kNone},       // 11 finer: never left unscaled
      {5, 10, 0, kNone},       // 10 finer
      {0, 10, 8, kNone},       // a zero price
      {0, 8, 8, kNone},        //
      {7, kMin, kMax, kNone},  // extreme types do not overflow the difference
      {7, kMax, kMin, kNone},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rescale_price(r.price, r.trade_type, r.bar_type), r.expected)
        << r.price << " from type " << r.trade_type << " to " << r.bar_type;
  }
}

OhlcvcAccumulator Bar() {
  return OhlcvcAccumulator{.ms_of_day = 34200000,
                           .open = 100,
                           .high = 110,
                           .low = 95,
                           .close = 105,
                           .volume = 700,
                           .count = 10,
                           .price_type = 8,
                           .date = 20240102,
                           .initialized = true};
}

TEST(OhlcvcAccumulator, TradesAdvanceTheBar) {
  OhlcvcAccumulator bar = Bar();
  bar.process_trade(34260000, 112, 50, 8, 20240103);
  EXPECT_EQ(bar.ms_of_day, 34260000);
  EXPECT_EQ(bar.open, 100);
  EXPECT_EQ(bar.high, 112);
  EXPECT_EQ(bar.low, 95);
  EXPECT_EQ(bar.close, 112);
  EXPECT_EQ(bar.volume, 750);
  EXPECT_EQ(bar.count, 11);
  EXPECT_EQ(bar.price_type, 8);
  EXPECT_EQ(bar.date, 20240102);

  bar.process_trade(34270000, 90, 5, 8, 20240102);
  EXPECT_EQ(bar.high, 112);
  EXPECT_EQ(bar.low, 90);
  EXPECT_EQ(bar.close, 90);
  EXPECT_EQ(bar.volume, 755);
  EXPECT_EQ(bar.count, 12);
}

// Whatever its price, a trade advances time, volume and count; only a price the bar can use
// moves high, low and close.
TEST(OhlcvcAccumulator, TradesWhosePriceTheBarCannotUse) {
  struct Row {
    const char* name;
    int32_t price, trade_type;
    int32_t high, low, close;
  };
  const std::vector<Row> rows = {
      {"rescaled up", 2, 10, 200, 95, 200},  // 2 at type 10 is 200 at type 8
      {"rescaled down", 9000, 6, 110, 90, 90}, {"zero price", 0, 8, 110, 95, 105},
      {"10 types finer", 5, 18, 110, 95, 105}, {"10 types coarser", 5, -2, 110, 95, 105},
      {"beyond 32 bits", 3, 17, 110, 95, 105}, {"truncated to zero", 99, 6, 110, 95, 105},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OhlcvcAccumulator bar = Bar();
    bar.process_trade(34260000, r.price, 7, r.trade_type, 20240103);
    EXPECT_EQ(bar.open, 100);
    EXPECT_EQ(bar.high, r.high);
    EXPECT_EQ(bar.low, r.low);
    EXPECT_EQ(bar.close, r.close);
    EXPECT_EQ(bar.ms_of_day, 34260000);
    EXPECT_EQ(bar.volume, 707);
    EXPECT_EQ(bar.count, 11);
    EXPECT_EQ(bar.price_type, 8);
    EXPECT_EQ(bar.date, 20240102);
  }
}

TEST(OhlcvcAccumulator, VolumeAndCountWrap) {
  OhlcvcAccumulator bar = Bar();
  bar.volume = kMax;
  bar.count = kMax;
  bar.process_trade(1, 100, 1, 8, 0);
  EXPECT_EQ(bar.volume, kMin);
  EXPECT_EQ(bar.count, kMin);
}

}  // namespace
}  // namespace kestrix::vela

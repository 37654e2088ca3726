// Copyright (c) Kestrix developers.

#include "vela/ohlcvc.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kestrix::vela {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(RescalePrice, ByTheDifferenceOfTypes) {
  struct Row {
    int32_t price, trade_type, bar_type, expected;
  };
  const std::vector<Row> rows = {
      {15, 10, 8, 1500},       // bar finer by 2: multiply
      {15025, 8, 10, 150},     // bar coarser by 2: divide, truncating
      {-15025, 8, 10, -150},   // toward zero
      {123, 8, 8, 123},        // same scale
      {5, 8, 19, 0},           // 11 coarser: nothing left
      {kMax, 0, 10, 0},        // 10 coarser
      {kMax, 0, 9, 2},         // 9 coarser
      {5, 19, 8, 5},           // 11 finer: left alone
      {5, 10, 0, 5},           // 10 finer: left alone
      {3, 9, 0, -1294967296},  // 9 finer: 3 * 10^9 wraps
      {0, 10, 8, 0},           // a zero price stays zero
      {7, kMin, kMax, 0},      // extreme types do not overflow the difference
      {7, kMax, kMin, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rescale_price(r.price, r.trade_type, r.bar_type), r.expected)
        << r.price << " from type " << r.trade_type << " to " << r.bar_type;
  }
}

OhlcvcAccumulator Bar() {
  return OhlcvcAccumulator{100, 110, 95, 105, 700, 10, 8, 20240102, 34200000, true};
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

TEST(OhlcvcAccumulator, TradePriceRescaledIntoTheBarsType) {
  OhlcvcAccumulator bar = Bar();
  bar.process_trade(1, 2, 1, 10, 0);  // 2 at type 10 is 200 at type 8
  EXPECT_EQ(bar.close, 200);
  EXPECT_EQ(bar.high, 200);
}

TEST(OhlcvcAccumulator, ZeroPriceLowersLow) {
  OhlcvcAccumulator bar = Bar();
  bar.process_trade(1, 0, 1, 8, 0);
  EXPECT_EQ(bar.low, 0);
  EXPECT_EQ(bar.close, 0);
  EXPECT_EQ(bar.high, 110);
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

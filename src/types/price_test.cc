// Copyright (c) Kestrix developers.

#include "types/price.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/log_capture.h"

namespace kestrix::types {
namespace {

TEST(PriceToF64, WorkedValues) {
  struct Case {
    int32_t value;
    int32_t type;
    double expected;
  };
  // {15025, 8}: 8 is below 10, so 15025 / 10^2 = 150.25; {3, 12}: 10^2 * 3 = 300.0; type 0 gives
  // 0.0 whatever the sign of the value.
  const Case cases[] = {
      {15025, 8, 150.25},
      {15025, 10, 15025.0},
      {3, 12, 300.0},
      {123, 0, 0.0},
      {-123, 0, 0.0},
      {5, 9, 0.5},
      {123456789, 1, 0.123456789},  // a reciprocal multiplication would be one ulp off
      {7, 19, 7e9},
      {std::numeric_limits<int32_t>::min(), 10, -2147483648.0},
      {std::numeric_limits<int32_t>::min(), 19, -2147483648.0 * 1e9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(price_to_f64(c.value, c.type), c.expected) << c.value << " type " << c.type;
  }
}

TEST(PriceToF64, ValidCodesLogNothing) {
  testing::LogCapture capture;
  // Every valid code, 0 through 19, must convert without a warning.
  for (int32_t t = 0; t <= 19; ++t) (void)price_to_f64(1, t);
  EXPECT_TRUE(capture.events().empty());
}

TEST(PriceToF64, OutOfRangeCodesClampWithOneWarning) {
  struct Case {
    int32_t type;
    int32_t clamped;
    double expected;
  };
  // -1 and -3 clamp to 0, giving 0.0; 20 and 25 clamp to 19, giving 10^9 * 1 = 1e9.
  const Case cases[] = {{-1, 0, 0.0}, {-3, 0, 0.0}, {20, 19, 1e9}, {25, 19, 1e9}};
  for (const Case& c : cases) {
    // A fresh capture per case, so exactly one event must come from each call.
    testing::LogCapture capture;
    EXPECT_EQ(price_to_f64(1, c.type), c.expected);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::kWarn);
    EXPECT_EQ(events[0].target, "kestrix::types::price");
    EXPECT_EQ(events[0].message, "price_type out of range 0..20, clamping");
    // Field values are compared as their decimal text.
    EXPECT_EQ(events[0].fields["price_type"], std::to_string(c.type));
    EXPECT_EQ(events[0].fields["clamped"], std::to_string(c.clamped));
  }
}

TEST(PriceNew, KeepsValueAndClampsType) {
  Price p = Price::New(-42, 20);
  EXPECT_EQ(p.value, -42);
  EXPECT_EQ(p.price_type, 19);
  // The table holds 10^0 through 10^19.
  EXPECT_EQ(POW10_F64.size(), 20u);
  EXPECT_EQ(POW10_F64[19], 1e19);
}

}  // namespace
}  // namespace kestrix::types

// Copyright (c) Kestrix developers.

#include "codec/fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "testing/fit_writer.h"

namespace kestrix::codec {
namespace {

using kestrix::testing::fit_row;
using kestrix::testing::FitWriter;

// Values outside the 32-bit range are read back as these two bounds.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Each case gives the full contents of every slot after reading, starting from zero, and the count
// that read_fit_row returns.
struct RowCase {
  const char* name;
  std::vector<uint8_t> payload;
  size_t slots;
  std::vector<int32_t> values;  // every slot after the row
  size_t seen;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class ReadFitRowTest : public ::testing::TestWithParam<RowCase> {};

// The slots are zeroed first, as read_fit_row requires. Both the count and every slot, written or
// not, are checked.
TEST_P(ReadFitRowTest, FillsSlotsAndCountsFields) {
  const RowCase& c = GetParam();
  std::vector<int32_t> slots(c.slots, 0);
  EXPECT_EQ(read_fit_row(c.payload, slots), c.seen);
  EXPECT_EQ(slots, c.values);
}

// Trace of FullRow: 0x7B gives 7 and an end, so slot 0 is 7. The nibbles 3,4,2,0,0,0,0,0 then 0xB
// end 34200000. 1,5,0,0 end 1500. 2,0,2,4,0,1,0,2 and 0xD end the row with 20240102, so the count
// is 4. In PendingValueStoredAtEnd, E5 is a minus sign and 5 left open when the payload runs out;
// it is stored as -5 and counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFitRowTest,
    ::testing::Values(
        // 7, 34200000, 1500, 20240102, end of row; the last low nibble is not read.
        RowCase{"FullRow",
                {0x7B, 0x34, 0x20, 0x00, 0x00, 0xB1, 0x50, 0x0B, 0x20, 0x24, 0x01, 0x02, 0xD0},
                4,
                {7, 34200000, 1500, 20240102},
                4},
        RowCase{"PendingValueStoredAtEnd", {0x7B, 0xE5}, 4, {7, -5, 0, 0}, 2},
        RowCase{"JumpCountsUpToSlotFive", {0x7C}, 4, {7, 0, 0, 0}, 5},
        RowCase{"Empty", {}, 4, {0, 0, 0, 0}, 0},
        RowCase{"OnlyFillers", {0xAF, 0xFA, 0xAA}, 4, {0, 0, 0, 0}, 0},
        RowCase{"FillersInsideAValue", {0x1A, 0x2F, 0x3D}, 2, {123, 0}, 1},
        RowCase{"EleventhDigitDropped", FitWriter().Last(12345678901).Bytes(), 1, {1234567890}, 1},
        RowCase{"TenNinesClampToMax", fit_row({9999999999}), 1, {kMax}, 1},
        RowCase{"MinusTenNinesClampToMin", fit_row({-9999999999}), 1, {kMin}, 1},
        RowCase{"JustAboveMax", fit_row({2147483648}), 1, {kMax}, 1},
        RowCase{"JustBelowMin", fit_row({-2147483649}), 1, {kMin}, 1},
        RowCase{"MinusWithoutDigitsIsZero", {0x1B, 0xEB, 0x2D}, 3, {1, 0, 2}, 3},
        RowCase{"LoneMinusPendingAtEnd", {0x1B, 0xEF}, 3, {1, 0, 0}, 2},
        RowCase{"EndOfRowWithoutDigitsStoresZero", {0x1B, 0xD5}, 3, {1, 0, 0}, 2},
        RowCase{"NothingReadAfterEndOfRow", {0x1D, 0x2D}, 2, {1, 0}, 1},
        RowCase{"SurplusFieldsCountButAreDropped", fit_row({1, 2, 3, 4, 5, 6}), 3, {1, 2, 3}, 6},
        // Fields 0..6, then a jump at slot 7 sends the next values back to slots 5 and 6.
        RowCase{"JumpFromSevenGoesBackToFive",
                FitWriter()
                    .Field(0)
                    .Field(1)
                    .Field(2)
                    .Field(3)
                    .Field(4)
                    .Field(5)
                    .Field(6)
                    .Jump(7)
                    .Field(50)
                    .Last(60)
                    .Bytes(),
                8,
                {0, 1, 2, 3, 4, 50, 60, 7},
                7},
        RowCase{"JumpStoresItsValue",
                FitWriter().Field(9).Jump(8).Last(5).Bytes(),
                7,
                {9, 8, 0, 0, 0, 5, 0},
                6}),
    [](const auto& info) { return std::string(info.param.name); });

// The jump stores 2 in slot 1, then overwrites the 99 markers in slots 2..4 with 0. Slots 5 and 6
// keep 99 because no value reaches them. The count is the jump target, 5.
TEST(ReadFitRow, JumpZeroesTheSlotsUpToFour) {
  std::vector<int32_t> slots(7, 99);
  EXPECT_EQ(read_fit_row(FitWriter().Field(1).Jump(2).Bytes(), slots), 5u);
  EXPECT_EQ(slots, (std::vector<int32_t>{1, 2, 0, 0, 0, 99, 99}));
}

// Nibble n, then 1, then the end of row: only n = 13 ends the row before the 1 is read.
TEST(ReadFitRow, OnlyTheEndOfRowEndsTheRow) {
  // For n = 0 the value reads as 01, which is 1. For 11 and 12 the count passes 1. For 14 slot 0
  // becomes -1. So only 13 leaves slot 0 at 0 with a count of 1.
  for (uint8_t nibble = 0; nibble < 16; ++nibble) {
    std::vector<int32_t> slots(2, 0);
    const size_t seen =
        read_fit_row(FitWriter().Nibble(nibble).Nibble(1).Nibble(13).Bytes(), slots);
    EXPECT_EQ(seen == 1 && slots[0] == 0, nibble == 13) << int{nibble};
  }
}

// With one slot, 4 is kept while 5 and the unended 6 are dropped. The 6 is still stored as pending
// at the payload's end, which makes the count 3.
TEST(ReadFitRow, IndexAdvancesPastTheLastSlot) {
  std::vector<int32_t> slots(1, 0);
  EXPECT_EQ(read_fit_row(FitWriter().Field(4).Field(5).Digits(6).Bytes(), slots), 3u);
  EXPECT_EQ(slots, std::vector<int32_t>{4});
}

// kMin's magnitude 2147483648 does not fit in 32 bits before it is negated. kMin + 1 and kMax sit
// just inside the range.
TEST(FitRoundTrip, EdgeValues) {
  const std::vector<int64_t> values = {0, 1, -1, 9, 10, -10, 1000000000, kMax, kMin, kMin + 1};
  std::vector<int32_t> slots(values.size(), 0);
  EXPECT_EQ(read_fit_row(fit_row(values), slots), values.size());
  EXPECT_EQ(std::vector<int64_t>(slots.begin(), slots.end()), values);
}

TEST(FitRoundTrip, RandomRows) {
  std::mt19937 rng(20240102);
  std::uniform_int_distribution<int32_t> any(kMin, kMax);
  for (int row = 0; row < 2000; ++row) {
    std::vector<int64_t> values(1 + rng() % 17);
    // About one value in four is drawn from 0..99, which gives short fields; the rest span the
    // whole 32-bit range.
    for (auto& v : values) v = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 100) : any(rng);
    std::vector<int32_t> slots(values.size(), 0);
    ASSERT_EQ(read_fit_row(fit_row(values), slots), values.size());
    ASSERT_EQ(std::vector<int64_t>(slots.begin(), slots.end()), values);
  }
}

}  // namespace
}  // namespace kestrix::codec

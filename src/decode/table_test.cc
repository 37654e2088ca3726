// Copyright (c) Kestrix developers.

#include "decode/table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrix::decode {
namespace {

// The old member is a long text and the new one a price, so the replaced text's storage has to be
// let go; set_text(cell.text()) then passes a view into the cell's own bytes, and the test checks
// that the result is still "x".
TEST(DataValue, SettingAMemberReplacesTheOldOne) {
  DataValue cell = DataValue::OfText("a fairly long text that lives on the heap");
  cell.set_price({5, 8});
  EXPECT_EQ(cell.type(), DataType::kPrice);
  EXPECT_EQ(cell.price(), (Price{5, 8}));
  cell.set_text("x");
  cell.set_text(cell.text());  // from its own bytes
  EXPECT_EQ(cell.text(), "x");
  cell.clear();
  EXPECT_TRUE(cell.is_absent());
}

// Changing the original after the copy leaves the copy's 100 'q's intact, and a moved-from cell
// reads as absent rather than holding stale text.
TEST(DataValue, CopiesOwnTheirTextAndMovesLeaveTheSourceAbsent) {
  DataValue original = DataValue::OfText(std::string(100, 'q'));
  DataValue copy = original;
  original.set_text("changed");
  EXPECT_EQ(copy.text(), std::string(100, 'q'));

  DataValue moved = std::move(copy);
  EXPECT_TRUE(copy.is_absent());  // NOLINT(bugprone-use-after-move): defined state
  EXPECT_EQ(moved.text(), std::string(100, 'q'));
  moved = std::move(original);
  EXPECT_EQ(moved.text(), "changed");

  // Rows grow and merge by moving cells.
  Cells row;
  // Growing from empty to 100 cells makes the vector reallocate and move its cells several times,
  // so reading row[99] checks a cell that has been through those moves.
  for (int i = 0; i < 100; ++i) row.push_back(DataValue::OfText(std::to_string(i)));
  EXPECT_EQ(row[99].text(), "99");
}

// Number(0) and NullValue(0) differ, and both differ from the default cell, so the member counts
// as well as the stored integer; timestamps that differ only in zone are unequal.
TEST(DataValue, EqualityComparesMemberAndContent) {
  EXPECT_EQ(DataValue(), DataValue());
  EXPECT_NE(DataValue::OfNumber(0), DataValue());
  EXPECT_NE(DataValue::OfNumber(0), DataValue::OfNullValue(0));
  EXPECT_NE(DataValue::OfTimestamp({1, 0}), DataValue::OfTimestamp({1, 1}));
  EXPECT_EQ(DataValue::OfText(""), DataValue::OfText(""));
}

// Zones 0 and 1 and null value 0 print as names, while other values such as zone -2 or null value
// 3 print as numbers; text is quoted with quotes and newlines escaped.
TEST(DataValue, DebugForm) {
  const std::pair<DataValue, std::string> cases[] = {
      {DataValue(), "None"},
      {DataValue::OfText("abc"), R"(Text("abc"))"},
      {DataValue::OfText("say \"hi\"\n"), R"(Text("say \"hi\"\n"))"},
      {DataValue::OfNumber(-7), "Number(-7)"},
      {DataValue::OfPrice({5, 8}), "Price(Price { value: 5, type: 8 })"},
      {DataValue::OfTimestamp({1700000000000, 0}),
       "Timestamp(ZonedDateTime { epoch_ms: 1700000000000, zone: NewYork })"},
      {DataValue::OfTimestamp({1, 1}), "Timestamp(ZonedDateTime { epoch_ms: 1, zone: Utc })"},
      {DataValue::OfTimestamp({1, -2}), "Timestamp(ZonedDateTime { epoch_ms: 1, zone: -2 })"},
      {DataValue::OfNullValue(0), "NullValue(NullValue)"},
      {DataValue::OfNullValue(3), "NullValue(3)"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(debug_string(cell), text);
}

}  // namespace
}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.

#include "decode/cells.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace kestrix::decode {
namespace {

using kestrix::testing::LogCapture;

// It must equal, character for character, the message find_header emits.
constexpr std::string_view kNotFound = "expected column header not found in DataTable";

TEST(FindHeader, FirstExactMatchWins) {
  const std::vector<std::string_view> headers = {"date", "ms_of_day", "price", "ms_of_day"};
  LogCapture capture;
  // "ms_of_day" sits at indexes 1 and 3; the first match wins, so the result is 1.
  EXPECT_EQ(find_header(headers, "ms_of_day"), 1u);
  EXPECT_EQ(find_header(headers, "date"), 0u);
  // Lookups that find their header must log nothing.
  EXPECT_TRUE(capture.events().empty());
}

TEST(FindHeader, MissingHeaderWarnsWithItsName) {
  const std::vector<std::string_view> headers = {"ms_of_day"};
  // Each name misses, for case, a trailing space, emptiness or absence, and each gets a fresh
  // capture, so exactly one event is expected per name.
  for (std::string_view name : {"MS_OF_DAY", "ms_of_day ", "", "price"}) {
    LogCapture capture;
    EXPECT_EQ(find_header(headers, name), std::nullopt);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::kWarn);
    EXPECT_EQ(events[0].target, "kestrix::decode");
    EXPECT_EQ(events[0].message, kNotFound);
    EXPECT_EQ(events[0].fields.at("header"), name);
  }
}

// One cell of each kind; column 6 lies beyond the row.
DataValueList MixedRow() {
  DataValueList row;
  // A default DataValue is the absent cell: readers give their default for it, and note_mismatch
  // skips it, so column 0 is never traced.
  row.values.emplace_back();
  row.values.push_back(DataValue::OfText("x"));
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1, which is what row_value_or_zero returns for
  // column 2.
  row.values.push_back(DataValue::OfNumber(4294967297));
  row.values.push_back(DataValue::OfPrice({5, 8}));
  row.values.push_back(DataValue::OfTimestamp({1, 0}));
  row.values.push_back(DataValue::OfNullValue(0));
  return row;
}

// Six cells plus column 6, which cell_at finds beyond the row, so every reader gives its default
// there and traces nothing.
constexpr size_t kColumns = 7;

struct ReaderCase {
  const char* name;
  std::function<std::string(const DataValueList&, size_t)> read;
  std::array<std::string, kColumns> values;  // absent, Text, Number, Price, Timestamp, Null, none
  std::string_view mismatch;                 // the trace message, empty for a silent reader
  std::vector<std::string> traced_columns;
};

std::vector<ReaderCase> Readers() {
  // Numeric readers are wrapped in std::to_string so that every case compares strings; a double
  // prints with six decimals, hence "0.000000".
  auto text = [](auto f) {
    return [f](const DataValueList& row, size_t c) { return std::to_string(f(row, c)); };
  };
  // For row_number, columns 1, 3, 4 and 5 trace: present cells that are not Number; column 0 is
  // absent, column 2 matches and column 6 lies past the row.
  return {
      {"row_number",
       text(row_number),
       {"0", "0", "4294967297", "0", "0", "0", "0"},
       internal::kNumberMismatch,
       {"1", "3", "4", "5"}},
      {"row_price_value",
       text(row_price_value),
       {"0", "0", "0", "5", "0", "0", "0"},
       internal::kPriceValueMismatch,
       {"1", "2", "4", "5"}},
      {"row_price_type",
       text(row_price_type),
       {"0", "0", "0", "8", "0", "0", "0"},
       internal::kPriceTypeMismatch,
       {"1", "2", "4", "5"}},
      {"row_number_or_zero",
       text(row_number_or_zero),
       {"0", "0", "4294967297", "0", "0", "0", "0"},
       "",
       {}},
      {"row_float_or_zero",
       text(row_float_or_zero),
       {"0.000000", "0.000000", "4294967297.000000", "0.000000", "0.000000", "0.000000",
        "0.000000"},
       "",
       {}},
      {"row_value_or_zero", text(row_value_or_zero), {"0", "0", "1", "5", "0", "0", "0"}, "", {}},
      {"row_text_or_empty", row_text_or_empty, {"", "x", "", "", "", "", ""}, "", {}},
  };
}

TEST(CellReaders, ValueOfEachCellKind) {
  const DataValueList row = MixedRow();
  for (const ReaderCase& reader : Readers()) {
    for (size_t c = 0; c < kColumns; ++c) {
      EXPECT_EQ(reader.read(row, c), reader.values[c]) << reader.name << " column " << c;
    }
  }
}

TEST(CellReaders, TraceOnlyForPresentCellsOfAnotherType) {
  const DataValueList row = MixedRow();
  const std::array<std::string, kColumns> debug = {
      "",
      R"(Text("x"))",
      "Number(4294967297)",
      "Price(Price { value: 5, type: 8 })",
      "Timestamp(ZonedDateTime { epoch_ms: 1, zone: NewYork })",
      "NullValue(NullValue)",
      ""};
  for (const ReaderCase& reader : Readers()) {
    SCOPED_TRACE(reader.name);
    LogCapture capture;
    for (size_t c = 0; c < kColumns; ++c) reader.read(row, c);
    std::vector<std::string> columns;
    for (const auto& event : capture.events()) {
      EXPECT_EQ(event.level, log::Level::kTrace);
      EXPECT_EQ(event.target, "kestrix::decode");
      EXPECT_EQ(event.message, reader.mismatch);
      EXPECT_EQ(event.field_order, (std::vector<std::string>{"column", "data_type"}));
      // The data_type field is checked against the debug string of the very column the event
      // names.
      EXPECT_EQ(event.fields.at("data_type"), debug[std::stoul(event.fields.at("column"))]);
      columns.push_back(event.fields.at("column"));
    }
    EXPECT_EQ(columns, reader.traced_columns);
  }
}

TEST(CellReaders, NoTraceWhenTheSinkWantsLess) {
  // With the sink at debug, log::enabled(kTrace) is false, so a Null cell for row_number and a
  // Number cell for row_price_value must give 0 without calling trace_cell_mismatch.
  LogCapture capture(log::Level::kDebug);
  const DataValueList row = MixedRow();
  EXPECT_EQ(row_number(row, 5), 0);
  EXPECT_EQ(row_price_value(row, 2), 0);
  EXPECT_TRUE(capture.events().empty());
}

TEST(CellReaders, FloatIsTheNearestDouble) {
  DataValueList row;
  // 2^53 + 1 = 9007199254740993 has no double; it lies halfway between 2^53 and 2^53 + 2, and
  // rounding to even gives 9007199254740992.
  row.values.push_back(DataValue::OfNumber((int64_t{1} << 53) + 1));
  row.values.push_back(DataValue::OfNumber(-3));
  EXPECT_EQ(row_float_or_zero(row, 0), 9007199254740992.0);
  EXPECT_EQ(row_float_or_zero(row, 1), -3.0);
}

DataTable SymbolTable() {
  DataTable table;
  // "symbol" appears twice, so row 0 must read "AAPL" from column 0, not "second".
  table.headers = {"symbol", "date", "symbol"};
  auto add_row = [&](Cells cells) { table.data_table.push_back({std::move(cells)}); };
  add_row({DataValue::OfText("AAPL"), DataValue::OfNumber(1), DataValue::OfText("second")});
  // A Number cell, a row with no cells and an absent cell each give nullopt, while an empty Text
  // cell gives "", a present value.
  add_row({DataValue::OfNumber(7)});
  add_row({});
  add_row({DataValue()});
  add_row({DataValue::OfText("")});
  return table;
}

TEST(ExtractTextColumn, OneEntryPerRowFromTheFirstMatchingColumn) {
  LogCapture capture;
  using Column = std::vector<std::optional<std::string>>;
  EXPECT_EQ(extract_text_column(SymbolTable(), "symbol"),
            (Column{"AAPL", std::nullopt, std::nullopt, std::nullopt, ""}));
  // Column "date" holds only a Number, so every row reads nullopt.
  EXPECT_EQ(extract_text_column(SymbolTable(), "date"),
            (Column{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(capture.events().empty());
}

TEST(ExtractTextColumn, MissingColumnIsEmptyAndSilent) {
  LogCapture capture;
  EXPECT_TRUE(extract_text_column(SymbolTable(), "expiration").empty());
  // Header matching is exact, so "Symbol" misses just as an unknown name does.
  EXPECT_TRUE(extract_text_column(SymbolTable(), "Symbol").empty());
  // extract_text_column never warns, even for a missing column.
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace kestrix::decode

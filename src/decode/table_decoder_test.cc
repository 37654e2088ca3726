// Copyright (c) Kestrix developers.

#include "decode/table_decoder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/table_slices.h"
#include "endpoints.pb.h"
#include "testing/wire_bytes.h"

namespace kestrix::decode {
namespace {

using testing::kEndGroup;
using testing::kFixed32;
using testing::kFixed64;
using testing::kLen;
using testing::kStartGroup;
using testing::kVarint;
using testing::Wire;

// A table of one row holding one cell with this payload.
std::string OneCell(const Wire& cell) { return Wire().LenField(2, Wire().LenField(1, cell)).str(); }

// The value goes out as its unsigned 32-bit pattern, so -1 is written as 4294967295; the decoder
// keeps the low 32 bits and reads it back as -1.
Wire PriceMessage(int32_t value, int32_t type) {
  return Wire().VarintField(1, static_cast<uint32_t>(value)).VarintField(2, type);
}

// On failure the error text is streamed into the test failure, and an empty table is returned so
// the caller's comparisons still run and report.
DataTable Decoded(const std::string& bytes) {
  Result<DataTable> table = decode_table_bytes(bytes);
  EXPECT_TRUE(table.ok()) << table.error().text();
  return table.ok() ? std::move(table).value() : DataTable{};
}

// Bytes written by the generated protobuf classes must decode field for field: every cell member,
// INT64_MIN and UINT64_MAX, a zone number without a name, a cell without a member, and an empty
// row.
TEST(DecodeTableBytes, ReadsWhatTheGeneratedEncoderWrites) {
  endpoints::DataTable message;
  for (const char* header : {"ms_of_day", "price", "root", "when", "none"}) {
    message.add_headers(header);
  }
  endpoints::DataValueList* row = message.add_data_table();
  row->add_values()->set_number(-34200000);
  endpoints::Price* price = row->add_values()->mutable_price();
  price->set_value(-15025);
  price->set_type(8);
  row->add_values()->set_text("BRK.B \xE2\x82\xAC");
  endpoints::ZonedDateTime* when = row->add_values()->mutable_timestamp();
  when->set_epoch_ms(UINT64_MAX);
  when->set_zone(endpoints::Utc);
  // Comes back as a NullValue cell holding 0, the enumerator's number.
  row->add_values()->set_null_value(endpoints::NULL_VALUE);
  // Decodes to an absent cell (the emplace_back below), not to a NullValue cell.
  row->add_values();  // a cell with no member
  endpoints::DataValueList* second = message.add_data_table();
  second->add_values()->set_number(INT64_MIN);
  // Only the zone is set, so epoch_ms stays 0; zone 7 has no name and is still kept.
  second->add_values()->mutable_timestamp()->set_zone(static_cast<endpoints::Timezone>(7));
  message.add_data_table();  // an empty row

  DataTable expected;
  expected.headers = {"ms_of_day", "price", "root", "when", "none"};
  // Three empty rows; the third stays empty to match the row added without cells.
  expected.data_table.resize(3);
  Cells& cells = expected.data_table[0].values;
  cells.push_back(DataValue::OfNumber(-34200000));
  cells.push_back(DataValue::OfPrice({-15025, 8}));
  cells.push_back(DataValue::OfText("BRK.B \xE2\x82\xAC"));
  cells.push_back(DataValue::OfTimestamp({UINT64_MAX, kTimezoneUtc}));
  cells.push_back(DataValue::OfNullValue(0));
  cells.emplace_back();
  expected.data_table[1].values.push_back(DataValue::OfNumber(INT64_MIN));
  expected.data_table[1].values.push_back(DataValue::OfTimestamp({0, 7}));

  EXPECT_EQ(Decoded(message.SerializeAsString()), expected);
}

// Zero bytes hold no fields, so the result is a table without headers or rows, not an error.
TEST(DecodeTableBytes, EmptyBytesAreAnEmptyTable) { EXPECT_EQ(Decoded(""), DataTable{}); }

TEST(DecodeTableBytes, RepeatedFieldsAppendInOrderEvenWhenInterleaved) {
  const std::string bytes = Wire()
                                .LenField(1, "a")
                                .LenField(2, Wire().LenField(1, Wire().VarintField(2, 1)))
                                .LenField(1, "b")
                                .LenField(2, Wire().LenField(1, Wire().VarintField(2, 2)))
                                .str();
  // Headers and rows go to separate lists in the order they arrive, so "b", sent after a row, is
  // still the second header.
  const DataTable table = Decoded(bytes);
  EXPECT_EQ(table.headers, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(table.data_table.size(), 2u);
  EXPECT_EQ(table.data_table[1].values.at(0), DataValue::OfNumber(2));
}

TEST(DecodeTableBytes, ThirtyTwoBitFieldsKeepTheLowBitsOfTheVarint) {
  // Price fields are 32 bits wide: 2^32 + 7 keeps its low bits, 7, and UINT64_MAX keeps
  // 0xFFFFFFFF, which reads as the int32 -1.
  const Wire price = Wire().VarintField(1, (uint64_t{1} << 32) + 7).VarintField(2, UINT64_MAX);
  const DataTable table = Decoded(OneCell(Wire().LenField(3, price)));
  EXPECT_EQ(table.data_table.at(0).values.at(0), DataValue::OfPrice({7, -1}));
}

TEST(DecodeTableBytes, AcceptsTheLongestVarintAndNonMinimalKeys) {
  // Ten bytes ending in 0x01 is 2^64 - 1; a key may carry redundant continuation bytes.
  const std::string max = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01";
  // 0x90 0x00 is the key 0x10 (field 2, varint) with a redundant zero byte after a continuation
  // bit; the ten-byte maximum, read as int64, is -1.
  const DataTable table = Decoded(OneCell(Wire().Raw(std::string("\x90\x00", 2)).Raw(max)));
  EXPECT_EQ(table.data_table.at(0).values.at(0), DataValue::OfNumber(-1));
}

// Each member that follows a different one replaces it from its own defaults; the same message
// member merges; the same scalar member keeps its last value.
TEST(DecodeTableBytes, OneofMembersReplaceOrMerge) {
  // Each case pairs the payload of a single cell with the one cell it must decode to.
  const struct {
    const char* name;
    Wire cell;
    DataValue expected;
  } cases[] = {
      {"text then number", Wire().LenField(1, "a").VarintField(2, 5), DataValue::OfNumber(5)},
      {"number then text", Wire().VarintField(2, 5).LenField(1, "a"), DataValue::OfText("a")},
      {"text twice", Wire().LenField(1, "abc").LenField(1, "d"), DataValue::OfText("d")},
      {"number twice", Wire().VarintField(2, 1).VarintField(2, 2), DataValue::OfNumber(2)},
      {"price merges", Wire().LenField(3, PriceMessage(5, 8)).LenField(3, Wire().VarintField(1, 7)),
       DataValue::OfPrice({7, 8})},
      {"price after another member starts afresh",
       Wire()
           .LenField(3, PriceMessage(5, 8))
           .VarintField(2, 1)
           .LenField(3, Wire().VarintField(1, 7)),
       DataValue::OfPrice({7, 0})},
      {"timestamp merges",
       Wire()
           .LenField(4, Wire().VarintField(1, 10).VarintField(2, 1))
           .LenField(4, Wire().VarintField(1, 20)),
       DataValue::OfTimestamp({20, kTimezoneUtc})},
      {"timestamp after price starts afresh",
       Wire()
           .LenField(4, Wire().VarintField(2, 1))
           .LenField(3, PriceMessage(1, 2))
           .LenField(4, Wire().VarintField(1, 3)),
       DataValue::OfTimestamp({3, 0})},
      {"null value then number", Wire().VarintField(5, 0).VarintField(2, 9),
       DataValue::OfNumber(9)},
      {"null value keeps any number", Wire().VarintField(5, 3), DataValue::OfNullValue(3)},
      {"empty price message is a price", Wire().LenField(3, ""), DataValue::OfPrice({0, 0})},
      {"no member is an absent cell", Wire(), DataValue()},
  };
  // Every case is wrapped as one row of one cell, and that shape is asserted before the cell is
  // compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DataTable table = Decoded(OneCell(c.cell));
    ASSERT_EQ(table.data_table.size(), 1u);
    ASSERT_EQ(table.data_table[0].values.size(), 1u);
    EXPECT_EQ(table.data_table[0].values[0], c.expected);
  }
}

// Fields of every wire type with numbers that no message here uses, groups nested in groups.
Wire Unknowns() {
  // The length-delimited field holds bytes that are not UTF-8, which a skip must not check. Group
  // 13 sits inside group 12, so each end key must close its own group. Field 4000000 needs a key
  // of several bytes.
  return Wire()
      .VarintField(9, 300)
      .Key(10, kFixed64)
      .Raw("12345678")
      .LenField(11, "\xFF\xFE not text")
      .Key(12, kStartGroup)
      .VarintField(1, 1)
      .Key(13, kStartGroup)
      .LenField(2, "x")
      .Key(13, kEndGroup)
      .Key(12, kEndGroup)
      .Key(14, kFixed32)
      .Raw("1234")
      .VarintField(4000000, 1);
}

TEST(DecodeTableBytes, SkipsUnknownFieldsOfEveryWireTypeAtEveryLevel) {
  const Wire unknowns = Unknowns();
  // The same table is built twice, with and without the unknown block at every level (table, row,
  // cell, price, timestamp), and both must decode alike.
  const auto table_bytes = [&](bool with_unknowns) {
    // The unknowns land after the fields already in w and before any added later: a price gets its
    // value, then the unknowns, then its type.
    const auto mix = [&](Wire w) { return with_unknowns ? w.Raw(unknowns.str()) : w; };
    const Wire price = mix(Wire().VarintField(1, 5)).VarintField(2, 8);
    const Wire when = mix(Wire().VarintField(1, 99)).VarintField(2, 1);
    const Wire row = mix(Wire())
                         .LenField(1, mix(Wire()).LenField(3, price))
                         .LenField(1, mix(Wire().LenField(4, when)))
                         .LenField(1, mix(Wire().LenField(1, "t")));
    return mix(Wire().LenField(1, "h")).LenField(2, row).str();
  };
  const DataTable plain = Decoded(table_bytes(false));
  // Makes sure the plain table really holds all three cells, so the comparison below is not
  // between two empty results.
  ASSERT_EQ(plain.data_table.at(0).values.size(), 3u);
  EXPECT_EQ(Decoded(table_bytes(true)), plain);
}

struct ErrorCase {
  const char* name;
  std::string bytes;
  // Each error keeps the path of the fields being read, innermost first.
  std::string text;  // after "failed to decode Protobuf message: "
};

// Whole, and in slices of one row, which must report the same.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole decode must fail with a decode error whose detail is the common prefix followed by
    // the case's text.
    Result<DataTable> table = decode_table_bytes(c.bytes);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().kind(), Error::Kind::kDecode);
    EXPECT_EQ(table.error().detail(), "failed to decode Protobuf message: " + c.text);
    TableSlices slices(c.bytes, 1);
    Result<std::span<DataValueList>> sliced = slices.Next();
    while (sliced.ok() && !sliced->empty()) sliced = slices.Next();
    ASSERT_FALSE(sliced.ok());
    // Slicing must report the same text, path included, as the whole decode.
    EXPECT_EQ(sliced.error().text(), table.error().text());
  }
}

// Path of a fault inside a cell's member, e.g. inside a price or in a text's bytes.
constexpr const char* kCellPath =
    "DataValue.data_type: DataValueList.values: DataTable.data_table: ";
// Path of a fault in a cell's own keys or length, before any member is being read.
constexpr const char* kRowPath = "DataValueList.values: DataTable.data_table: ";

TEST(DecodeTableBytes, KeyFaults) {
  const std::string cell = kCellPath;
  // Checks run in a fixed order: key value above 32 bits, then wire type 6 or 7, then tag 0. So
  // 2^35 | 7 = 34359738375 reports its value, and key 0 with wire type 7 reports the wire type.
  ExpectErrors({
      {"truncated key", "\x80", "invalid varint"},
      {"key over 32 bits", Wire().Varint(uint64_t{1} << 35 | 2).str(),
       "invalid key value: 34359738370"},
      {"key value checked before wire type", Wire().Varint(uint64_t{1} << 35 | 7).str(),
       "invalid key value: 34359738375"},
      {"wire type 6", Wire().Key(3, 6).str(), "invalid wire type value: 6"},
      {"wire type checked before tag", Wire().Key(0, 7).str(), "invalid wire type value: 7"},
      {"tag 0", Wire().Key(0, kVarint).Varint(1).str(), "invalid tag value: 0"},
      {"tag 0 inside a cell", OneCell(Wire().Key(0, kLen)),
       std::string(kRowPath) + "invalid tag value: 0"},
      {"bad key inside a price", OneCell(Wire().LenField(3, Wire().Key(1, 7))),
       cell + "invalid wire type value: 7"},
  });
}

TEST(DecodeTableBytes, VarintFaults) {
  // Ten continuation bytes; with the 0x01 appended the varint takes eleven bytes, one more than
  // allowed.
  const std::string eleven(10, '\xFF');
  // A varint cut short or too long fails with "invalid varint" at every level; an unknown field's
  // varint carries no path, and a group never closed fails when the next key finds the input's
  // end.
  ExpectErrors({
      {"price value at the end of input",
       OneCell(Wire().LenField(3, Wire().Key(1, kVarint).Raw("\xFF\xFF"))),
       "Price.value: " + std::string(kCellPath) + "invalid varint"},
      {"price type longer than ten bytes",
       OneCell(Wire().LenField(3, Wire().Key(2, kVarint).Raw(eleven + "\x01"))),
       "Price.type: " + std::string(kCellPath) + "invalid varint"},
      {"tenth byte above one",
       OneCell(Wire().Key(2, kVarint).Raw("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02")),
       std::string(kCellPath) + "invalid varint"},
      {"epoch_ms", OneCell(Wire().LenField(4, Wire().Key(1, kVarint).Raw("\x80"))),
       "ZonedDateTime.epoch_ms: " + std::string(kCellPath) + "invalid varint"},
      {"zone", OneCell(Wire().LenField(4, Wire().Key(2, kVarint).Raw("\x80"))),
       "ZonedDateTime.zone: " + std::string(kCellPath) + "invalid varint"},
      {"null value", OneCell(Wire().Key(5, kVarint).Raw("\x80")),
       std::string(kCellPath) + "invalid varint"},
      {"row length", Wire().Key(2, kLen).Raw("\x80").str(), "DataTable.data_table: invalid varint"},
      {"header length", Wire().Key(1, kLen).str(), "DataTable.headers: invalid varint"},
      {"unknown varint field", Wire().Key(9, kVarint).str(), "invalid varint"},
      {"group never closed", Wire().Key(9, kStartGroup).VarintField(1, 1).str(), "invalid varint"},
  });
}

TEST(DecodeTableBytes, WireTypeFaults) {
  const std::string cell = kCellPath;
  // A known field of the wrong wire type names the type found and the one expected, under the
  // field's path.
  ExpectErrors({
      {"header as varint", Wire().VarintField(1, 1).str(),
       "DataTable.headers: invalid wire type: Varint (expected LengthDelimited)"},
      {"row as fixed32", Wire().Key(2, kFixed32).Raw("1234").str(),
       "DataTable.data_table: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"cell as end group", Wire().LenField(2, Wire().Key(1, kEndGroup)).str(),
       std::string(kRowPath) + "invalid wire type: EndGroup (expected LengthDelimited)"},
      {"text as varint", OneCell(Wire().VarintField(1, 1)),
       cell + "invalid wire type: Varint (expected LengthDelimited)"},
      {"number as bytes", OneCell(Wire().LenField(2, "1")),
       cell + "invalid wire type: LengthDelimited (expected Varint)"},
      {"price as varint", OneCell(Wire().VarintField(3, 1)),
       cell + "invalid wire type: Varint (expected LengthDelimited)"},
      {"timestamp as start group", OneCell(Wire().Key(4, kStartGroup).Key(4, kEndGroup)),
       cell + "invalid wire type: StartGroup (expected LengthDelimited)"},
      {"null value as fixed64", OneCell(Wire().Key(5, kFixed64).Raw("12345678")),
       cell + "invalid wire type: SixtyFourBit (expected Varint)"},
      {"price type as fixed64",
       OneCell(Wire().LenField(3, Wire().Key(2, kFixed64).Raw("12345678"))),
       "Price.type: " + cell + "invalid wire type: SixtyFourBit (expected Varint)"},
      {"zone as start group", OneCell(Wire().LenField(4, Wire().Key(2, kStartGroup))),
       "ZonedDateTime.zone: " + cell + "invalid wire type: StartGroup (expected Varint)"},
  });
}

TEST(DecodeTableBytes, LengthFaults) {
  // A nested message's fields are read against the end of the whole input; only afterwards must
  // they have ended exactly at the message's declared length.
  const std::string row_with_long_text = Wire().Key(1, kLen).Varint(3).LenField(1, "abcdef").str();
  // Running past the input's end gives "buffer underflow"; fitting the input but passing the
  // enclosing length gives "delimited length exceeded". A price of length 2 whose varint 0x96 0x01
  // needs a third byte fails the second way.
  ExpectErrors({
      {"header past the end", Wire().Key(1, kLen).Varint(5).Raw("ab").str(),
       "DataTable.headers: buffer underflow"},
      {"row past the end", Wire().Key(2, kLen).Varint(2).Raw("\x0A").str(),
       "DataTable.data_table: buffer underflow"},
      {"text past the end", OneCell(Wire().Key(1, kLen).Varint(9)),
       std::string(kCellPath) + "buffer underflow"},
      {"unknown bytes past the end", Wire().Key(9, kLen).Varint(4).Raw("abc").str(),
       "buffer underflow"},
      {"unknown fixed32 past the end", Wire().Key(9, kFixed32).Raw("abc").str(),
       "buffer underflow"},
      {"unknown fixed64 past the end", Wire().Key(9, kFixed64).Raw("abcdefg").str(),
       "buffer underflow"},
      {"price varint runs past the price",
       OneCell(Wire().Key(3, kLen).Varint(2).Raw("\x08\x96\x01")),
       std::string(kCellPath) + "delimited length exceeded"},
      {"text runs past its cell", Wire().LenField(2, row_with_long_text).str(),
       std::string(kRowPath) + "delimited length exceeded"},
      {"cell runs past its row",
       Wire().Key(2, kLen).Varint(2).Raw(Wire().LenField(1, Wire().VarintField(2, 1)).str()).str(),
       "DataTable.data_table: delimited length exceeded"},
  });
}

TEST(DecodeTableBytes, GroupAndTextFaults) {
  // An end-group key must match the number of the group that is open, and header and text bytes
  // must be valid UTF-8.
  ExpectErrors({
      {"end group where a field starts", Wire().Key(9, kEndGroup).str(),
       "unexpected end group tag"},
      {"group closed by another number", Wire().Key(9, kStartGroup).Key(8, kEndGroup).str(),
       "unexpected end group tag"},
      {"end group inside a cell", OneCell(Wire().Key(9, kEndGroup)),
       std::string(kRowPath) + "unexpected end group tag"},
      {"header not UTF-8", Wire().LenField(1, "ab\xC0\xAF").str(),
       "DataTable.headers: invalid string value: data is not UTF-8 encoded"},
      {"text not UTF-8", OneCell(Wire().LenField(1, "\xED\xA0\x80")),
       std::string(kCellPath) + "invalid string value: data is not UTF-8 encoded"},
  });
}

// Number and Price cells with one-byte lengths take a fast path, which leaves any fault to the
// general one: the texts are those of any other cell. The rows hold a good cell after the bad one,
// so that a varint can run on into it.
TEST(DecodeTableBytes, FaultsInCellsOfTheCommonForm) {
  // A good second cell holding the number 1, which a varint or price left unfinished in the bad
  // cell runs on into.
  const std::string good = Wire().LenField(1, Wire().VarintField(2, 1)).str();
  const auto row = [&good](std::string_view bad_cell) {
    return Wire().LenField(2, Wire().Raw(bad_cell).Raw(good)).str();
  };
  // Each bad cell starts with its own length byte; e.g. 0x0A 0x02 0x10 0xFF gives two bytes to a
  // number whose varint byte 0xFF still continues.
  ExpectErrors({
      {"number runs past its cell", row("\x0A\x02\x10\xFF"),
       std::string(kRowPath) + "delimited length exceeded"},
      {"number past ten bytes", row("\x0A\x0C\x10" + std::string(10, '\xFF') + "\x01"),
       std::string(kCellPath) + "invalid varint"},
      {"price runs on into the next cell", row("\x0A\x04\x1A\x03\x08\x01"),
       "Price.value: " + std::string(kCellPath) +
           "invalid wire type: LengthDelimited (expected Varint)"},
      {"price value runs past the price", row("\x0A\x04\x1A\x02\x08\x81"),
       std::string(kCellPath) + "delimited length exceeded"},
      {"price with a bad key", row("\x0A\x04\x1A\x02\x0F\x01"),
       std::string(kCellPath) + "invalid wire type value: 7"},
      {"cell past the end", Wire().LenField(2, "\x0A\x03\x10\x01").str(),
       std::string(kRowPath) + "buffer underflow"},
  });
}

// Nesting allows 100 levels from the top, one per message and one per skipped group.
std::string NestedGroups(int count) {
  // Opens count groups of field 9 and then closes them all, so the deepest group sits count levels
  // down.
  Wire w;
  for (int i = 0; i < count; ++i) w.Key(9, kStartGroup);
  for (int i = 0; i < count; ++i) w.Key(9, kEndGroup);
  return w.str();
}

TEST(DecodeTableBytes, RecursionLimit) {
  // One hundred levels from the top is exactly the limit, so this still decodes.
  EXPECT_TRUE(decode_table_bytes(NestedGroups(100)).ok());
  // Inside a price three messages are already open.
  EXPECT_TRUE(decode_table_bytes(OneCell(Wire().LenField(3, Wire().Raw(NestedGroups(97))))).ok());
  // A hundred and one groups at the top, or 98 inside a price's three messages, pass the limit.
  // Each start key of field 9 is one byte, so substr keeps 100 open groups with a varint field
  // inside the deepest.
  ExpectErrors({
      {"groups at the top", NestedGroups(101), "recursion limit reached"},
      {"groups in a price", OneCell(Wire().LenField(3, Wire().Raw(NestedGroups(98)))),
       std::string(kCellPath) + "recursion limit reached"},
      {"a varint inside 100 groups",
       Wire().Raw(NestedGroups(100).substr(0, 100)).VarintField(1, 1).str(),
       "recursion limit reached"},
  });
}

// One empty row, then an unknown field that fills the rest: estimated from the first row's two
// bytes, the table would reserve millions of rows for what is one.
TEST(DecodeTableBytes, RowReservationIsCappedWhateverFollowsTheFirstRow) {
  // A two-byte empty row, then 4 MiB of an unknown field: a guess from the first row's size would
  // reserve millions of rows.
  const std::string bytes =
      Wire().LenField(2, Wire()).LenField(9, std::string(size_t{4} << 20, 'x')).str();
  const DataTable table = Decoded(bytes);
  ASSERT_EQ(table.data_table.size(), 1u);
  // The one row decodes, and the capacity stays within the cap whatever the rest of the input
  // suggests.
  EXPECT_LE(table.data_table.capacity(), kMaxReservedRows);
}

// A header after rows holds for them too: the slices go on past it, and the headers grow to hold
// it from the rows after it to the end.
TEST(TableSlices, GoOnPastAHeaderAfterRows) {
  // A row with a single Number cell holding n.
  const auto row = [](int n) { return Wire().LenField(1, Wire().VarintField(2, n)); };
  const std::string bytes = Wire()
                                .LenField(1, "a")
                                .LenField(2, row(1))
                                .LenField(2, row(2))
                                .LenField(1, "b")
                                .LenField(2, row(3))
                                .str();
  // Two rows per slice: rows 1 and 2 come under header "a"; "b" follows them, so the slice holding
  // row 3 sees both headers.
  TableSlices slices(bytes, 2);
  std::vector<size_t> headers_seen;
  std::vector<DataValueList> rows;
  for (;;) {
    Result<std::span<DataValueList>> slice = slices.Next();
    ASSERT_TRUE(slice.ok()) << slice.error().text();
    if (slice->empty()) break;
    // The header count is read after each slice, which gives 1 for the first slice and then 2.
    headers_seen.push_back(slices.headers().size());
    rows.insert(rows.end(), std::make_move_iterator(slice->begin()),
                std::make_move_iterator(slice->end()));
  }
  EXPECT_EQ(headers_seen, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(std::vector<std::string>(slices.headers().begin(), slices.headers().end()),
            (std::vector<std::string>{"a", "b"}));
  // Rows gathered from the slices must equal those of a whole decode of the same bytes.
  EXPECT_EQ(rows, Decoded(bytes).data_table);
}

}  // namespace
}  // namespace kestrix::decode

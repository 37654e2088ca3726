// Copyright (c) Kestrix developers.
//
// The table decoder against the generated protobuf parser (testing/decode_oracle.h): the same
// verdict on whether the bytes are valid and, when they are, the same table, whether the decoder
// keeps the rows or hands them over in slices; and in slices the same error text as whole. Inputs
// are random tables with every form of cell, rows of changing lengths (which the decoder's size
// hint must survive), unknown fields and groups, known fields of another wire type, headers after
// rows, and the same tables cut short or with bytes changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/table_decoder.h"
#include "decode/table_slices.h"
#include "testing/decode_oracle.h"
#include "testing/wire_bytes.h"

namespace kestrix::decode {
namespace {

using kestrix::testing::decode_oracle::TableDisagreement;
using testing::kEndGroup;
using testing::kFixed32;
using testing::kLen;
using testing::kStartGroup;
using testing::Wire;

::testing::AssertionResult AgreesWithOracle(std::string_view bytes,
                                            const Result<DataTable>& table) {
  if (const std::optional<std::string> differs = TableDisagreement(bytes, table)) {
    return ::testing::AssertionFailure() << *differs;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AgreesWithOracle(std::string_view bytes) {
  return AgreesWithOracle(bytes, decode_table_bytes(bytes));
}

// TableSlices with slices of `slice_rows`: the table gathered from the slices, under the headers
// at the end, agrees with the oracle, and a failure has the text of decode_table_bytes.
::testing::AssertionResult SlicesAgreeWithOracle(std::string_view bytes, size_t slice_rows) {
  struct Gather {
    std::vector<size_t> sizes;
    std::vector<DataValueList> rows;
  } gather;
  const Result<DataTable> whole = decode_table_bytes(bytes);
  const Result<std::vector<std::string>> got = [&]() -> Result<std::vector<std::string>> {
    TableSlices slices(bytes, slice_rows);
    for (;;) {
      Result<std::span<DataValueList>> slice = slices.Next();
      if (!slice.ok()) return std::move(slice).error();
      if (slice->empty()) break;
      gather.sizes.push_back(slice->size());
      for (DataValueList& row : *slice) gather.rows.push_back(std::move(row));
    }
    return std::vector<std::string>(slices.headers().begin(), slices.headers().end());
  }();
  if (!got.ok()) {
    if (!whole.ok() && whole.error().text() == got.error().text()) {
      return AgreesWithOracle(bytes, whole);
    }
    return ::testing::AssertionFailure()
           << "failed (" << got.error().text()
           << "), but whole: " << (whole.ok() ? "decoded" : whole.error().text());
  }
  // Full slices, but for a shorter last one.
  for (size_t i = 0; i < gather.sizes.size(); ++i) {
    const size_t size = gather.sizes[i];
    if (size == 0 || size > slice_rows || (i + 1 < gather.sizes.size() && size != slice_rows)) {
      return ::testing::AssertionFailure() << "a slice of " << size << " rows";
    }
  }
  return AgreesWithOracle(bytes, DataTable{*got, std::move(gather.rows)});
}

class TableMaker {
 public:
  explicit TableMaker(uint32_t seed) : rng_(seed) {}

  std::string Table() {
    Wire table;
    const int headers = Pick(6);
    for (int i = 0; i < headers; ++i) table.LenField(1, Text());
    const int rows = Pick(40);
    // Most tables have rows of one length, as the server sends them; others vary.
    const bool even = Pick(3) != 0;
    const int width = Pick(20);
    for (int r = 0; r < rows; ++r) {
      if (Pick(30) == 0) table.Raw(Unknown());
      table.LenField(2, Row(even ? width : Pick(24)));
    }
    if (Pick(5) == 0) table.LenField(1, Text());  // a header after the rows
    return table.str();
  }

  // The bytes changed in a few places, cut short, or with bytes inserted.
  std::string Damage(std::string bytes) {
    if (bytes.empty()) return bytes;
    switch (Pick(3)) {
      case 0:
        for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
          bytes[Pick(static_cast<int>(bytes.size()))] = static_cast<char>(rng_());
        }
        break;
      case 1: bytes.resize(Pick(static_cast<int>(bytes.size()))); break;
      default:
        bytes.insert(Pick(static_cast<int>(bytes.size())), 1, static_cast<char>(rng_()));
        break;
    }
    return bytes;
  }

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  std::string Text() {
    static constexpr std::string_view kTexts[] = {
        "ms_of_day",        "",    "AAPL", "pr\xC3\xA9", "\xE2\x82\xAC", "\xC3", "\xED\xA0\x80",
        "\xF0\x9F\x98\x80", "\xFF"};
    return std::string(kTexts[Pick(static_cast<int>(std::size(kTexts)))]);
  }

  uint64_t Number() {
    switch (Pick(4)) {
      case 0: return rng_() % 128;
      case 1: return rng_();
      case 2: return ~uint64_t{0} - rng_() % 1000;  // ten bytes
      default: return uint64_t{rng_()} << 32 | rng_();
    }
  }

  // Now and then a known field with another wire type instead: field 1 as a fixed32 is one in
  // every message here.
  std::string Unknown() {
    if (Pick(10) == 0) return Wire().Key(1, kFixed32).Raw("abcd").str();
    switch (Pick(4)) {
      case 0: return Wire().VarintField(9 + Pick(5), Number()).str();
      case 1: return Wire().Key(12, kFixed32).Raw("abcd").str();
      case 2: return Wire().LenField(15, "skipped").str();
      default: return Wire().Key(11, kStartGroup).VarintField(1, 5).Key(11, kEndGroup).str();
    }
  }

  Wire Price() {
    Wire price;
    for (int i = 0, n = Pick(4); i < n; ++i) {
      if (Pick(8) == 0) price.Raw(Unknown());
      price.VarintField(1 + Pick(2), Number());
    }
    return price;
  }

  Wire Cell() {
    Wire cell;
    switch (Pick(10)) {
      case 0: cell.LenField(1, Text()); break;
      case 1: cell.LenField(3, Price()).LenField(3, Price()); break;  // merged
      case 2: cell.LenField(4, Wire().VarintField(1, Number()).VarintField(2, Pick(3))); break;
      case 3: cell.VarintField(5, Pick(2)); break;
      case 4: break;                                                     // absent
      case 5: cell.VarintField(2, Number()).LenField(1, Text()); break;  // replaced
      case 6: cell.Raw(Unknown()).VarintField(2, Number()); break;
      case 7: cell.LenField(3, Price()); break;
      default: cell.VarintField(2, Number()); break;
    }
    return cell;
  }

  Wire Row(int cells) {
    Wire row;
    for (int c = 0; c < cells; ++c) {
      if (Pick(40) == 0) row.Raw(Unknown());
      row.LenField(1, Cell());
    }
    return row;
  }

  std::mt19937 rng_;
};

// Slices of one row, of a few, and of more rows than most tables have.
constexpr size_t kSliceRows[] = {1, 3, 16, 64};

TEST(TableDecoderDifferential, RandomTables) {
  TableMaker maker(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = maker.Table();
    ASSERT_TRUE(AgreesWithOracle(bytes)) << "table " << i;
    const size_t slice_rows = kSliceRows[i % std::size(kSliceRows)];
    ASSERT_TRUE(SlicesAgreeWithOracle(bytes, slice_rows)) << "table " << i << " in slices";
  }
}

TEST(TableDecoderDifferential, DamagedTables) {
  TableMaker maker(7);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = maker.Table();
    for (int d = 0, n = 1 + maker.Pick(2); d < n; ++d) bytes = maker.Damage(std::move(bytes));
    ASSERT_TRUE(AgreesWithOracle(bytes)) << "table " << i;
    const size_t slice_rows = kSliceRows[i % std::size(kSliceRows)];
    ASSERT_TRUE(SlicesAgreeWithOracle(bytes, slice_rows)) << "table " << i << " in slices";
  }
}

// Where the wire format leaves room, the decoder and the generated parser differ by design: each
// case is allowed, and only that difference.
TEST(TableDecoderDifferential, WhereTheTwoDifferByDesign) {
  using namespace std::string_literals;
  const std::string number_row = Wire().LenField(2, Wire().LenField(1, "\x10\x01")).str();
  const auto one_cell = [](const Wire& cell) {
    return Wire().LenField(2, Wire().LenField(1, cell)).str();
  };
  const struct {
    const char* name;
    std::string bytes;
    bool ours_ok;
  } cases[] = {
      {"a header key padded to six bytes", "\x8A\x80\x80\x80\x80\x00\x01"s + "a", true},
      {"a header length padded to six bytes", "\x0A\x81\x80\x80\x80\x80\x00"s + "a", true},
      {"a key above 32 bits in five bytes", "\x8A\x80\x80\x80\x10\x01"s + "a", false},
      {"a number whose tenth byte exceeds one",
       Wire().LenField(2, Wire().LenField(1, "\x10"s.append(9, '\xFF').append("\x02"))).str(),
       false},
      {"a header as a varint", Wire().VarintField(1, 1).str(), false},
      {"a cell's text as a fixed32, after a good row",
       number_row + Wire().LenField(2, Wire().LenField(1, "\x0D\x01\x02\x03\x04")).str(), false},
      // The generated parser drops the member, and the field with it.
      {"a price's value as a fixed32, the price replaced by a number",
       one_cell(Wire().LenField(3, Wire().Key(1, kFixed32).Raw("abcd")).VarintField(2, 7)), false},
      {"a timestamp's zone as bytes, the timestamp replaced by a text",
       one_cell(Wire().LenField(4, Wire().VarintField(1, 5).LenField(2, "z")).LenField(1, "x")),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DataTable> table = decode_table_bytes(c.bytes);
    ASSERT_EQ(table.ok(), c.ours_ok);
    EXPECT_TRUE(AgreesWithOracle(c.bytes, table));
  }
  // A known field of another wire type, kept or dropped, lets the decoder fail, not decode.
  for (const size_t i : {4, 6, 7}) {
    EXPECT_FALSE(AgreesWithOracle(cases[i].bytes, DataTable{})) << cases[i].name;
  }
}

// A padded key or length excuses a decoder that reads bytes the generated parser refuses only
// where it stands: a decoder that reads anything else the parser refuses is caught, even with the
// shape of a padded varint elsewhere in the bytes.
TEST(TableDecoderDifferential, APaddedVarintExcusesOnlyItself) {
  using namespace std::string_literals;
  const std::string shape = "\x80\x80\x80\x80\x80\x00"s;  // six bytes, the value fitting in five
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a header key of eleven bytes", "\x8A"s + std::string(9, '\x80') + "\x00\x01"s + "a"},
      {"a header length of eleven bytes", "\x0A\x81"s + std::string(9, '\x80') + "\x00"s + "a"},
      {"a cell's number of eleven bytes",
       Wire().LenField(2, Wire().LenField(1, "\x10"s + std::string(10, '\x80') + "\x00"s)).str()},
      {"the shape inside an unknown field, a length past the end after it",
       Wire().LenField(9, shape).str() + "\x0A\x05" + "ab"},
      {"the shape as a value, a length past the end after it",
       Wire().Key(9, 0).Raw(shape).str() + "\x0A\x05" + "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(decode_table_bytes(c.bytes).ok());
    EXPECT_FALSE(AgreesWithOracle(c.bytes, DataTable{}));
  }
}

// The first row sets the size hint for the rest: rows after it that are longer, shorter or empty,
// and a first row that is empty.
TEST(TableDecoderDifferential, RowLengthsAroundTheHint) {
  const Wire cell = Wire().VarintField(2, 7);
  for (int first : {0, 1, 3, 16}) {
    for (int later : {0, 1, 2, 15, 16, 17, 40, 2000}) {
      Wire table;
      Wire first_row;
      for (int c = 0; c < first; ++c) first_row.LenField(1, cell);
      table.LenField(2, first_row);
      for (int r = 0; r < 3; ++r) {
        Wire row;
        for (int c = 0; c < later; ++c)
          row.LenField(1, c % 5 == 4 ? Wire().LenField(1, "x") : cell);
        table.LenField(2, row);
      }
      ASSERT_TRUE(AgreesWithOracle(table.str())) << first << " then " << later;
    }
  }
}

}  // namespace
}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.

#include "vela/contract.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kestrix::vela {
namespace {

using types::SecType;

// One encoding case: the contract, the exact record to_bytes must give, and its to_string text.
struct EncodeCase {
  const char* name;
  Contract contract;
  std::vector<uint8_t> bytes;
  std::string text;
};

// GoogleTest calls this to print a parameter, so failure messages show the case name instead of
// the raw struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class ContractEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Each case checks both the encoder and the text form from one contract.
TEST_P(ContractEncodeTest, WritesTheRecordAndTheText) {
  const EncodeCase& c = GetParam();
  Result<std::vector<uint8_t>> bytes = c.contract.to_bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, c.bytes);
  EXPECT_EQ(c.contract.to_string(), c.text);
}

// This is the record of the "Option" case below. The decode cases reuse it whole, with its last
// byte dropped, and with its total_size overwritten.
const std::vector<uint8_t> kSpyOption = {0x0F, 0x03, 0x53, 0x50, 0x59, 0x01, 0x01, 0x34,
                                         0xD6, 0xF7, 0x01, 0x00, 0x07, 0x2B, 0xF0};

// The cases cover each security type, negative option values, absent option fields written as 0,
// option fields left out for a non-option, and the empty and the longest (16-byte) roots. The last
// argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContractEncodeTest,
    ::testing::Values(
        EncodeCase{
            "Stock", Contract::stock("SPY"), {0x06, 0x03, 0x53, 0x50, 0x59, 0x00}, "SPY STOCK"},
        EncodeCase{"Option", Contract::option("SPY", 20240119, true, 470000), kSpyOption,
                   "SPY OPTION 20240119 C 470000"},
        EncodeCase{"Put",
                   Contract::option("A", -1, false, -2),
                   {0x0D, 0x01, 0x41, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFE},
                   "A OPTION -1 P -2"},
        EncodeCase{"OptionWithAbsentFields",
                   Contract{"QQQ", SecType::kOption, {}, {}, {}},
                   {0x0F, 0x03, 0x51, 0x51, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "QQQ OPTION 0 P 0"},
        EncodeCase{"Index",
                   Contract{"SPX", SecType::kIndex, {}, {}, {}},
                   {0x06, 0x03, 0x53, 0x50, 0x58, 0x02},
                   "SPX INDEX"},
        EncodeCase{"Rate",
                   Contract{"SOFR", SecType::kRate, {}, {}, {}},
                   {0x07, 0x04, 0x53, 0x4F, 0x46, 0x52, 0x03},
                   "SOFR RATE"},
        EncodeCase{"StockIgnoresOptionFields",
                   Contract{"X", SecType::kStock, 20240119, true, 5},
                   {0x04, 0x01, 0x58, 0x00},
                   "X STOCK"},
        EncodeCase{"EmptyRoot", Contract::stock(""), {0x03, 0x00, 0x00}, " STOCK"},
        EncodeCase{"SixteenByteRoot",
                   Contract::stock("ABCDEFGHIJKLMNOP"),
                   {0x13, 0x10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                    'N', 'O', 'P', 0x00},
                   "ABCDEFGHIJKLMNOP STOCK"}),
    [](const auto& info) { return std::string(info.param.name); });

// 17 bytes is one over kMaxRootLen. The length check comes before the security type matters, so
// the stock and the option fail alike.
TEST(Contract, RootOverSixteenBytesCannotBeWritten) {
  for (const Contract& c : {Contract::stock("ABCDEFGHIJKLMNOPQ"),
                            Contract::option("ABCDEFGHIJKLMNOPQ", 20240119, true, 1)}) {
    Result<std::vector<uint8_t>> bytes = c.to_bytes();
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().text(),
              "VELA protocol error: contract root too long: 17 bytes (max 16)");
  }
  // Bytes, not characters: eight two-byte characters fit, nine do not.
  EXPECT_TRUE(Contract::stock("éééééééé").to_bytes().ok());
  // Each "é" takes two bytes in UTF-8: eight of them make 16 bytes, and nine make 18.
  EXPECT_FALSE(Contract::stock("ééééééééé").to_bytes().ok());
}

// expected holds either the parsed contract with its size or the error. error_text is checked only
// in the error branch.
struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::variant<ParsedContract, ContractParseError> expected;
  std::string error_text;  // for an error
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ContractDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContractDecodeTest, ReadsTheRecord) {
  const DecodeCase& c = GetParam();
  const auto got = Contract::from_bytes(c.bytes);
  // Comparing the variant indexes first means the std::get calls below cannot throw on a mismatch.
  ASSERT_EQ(got.index(), c.expected.index());
  if (const auto* parsed = std::get_if<ParsedContract>(&got)) {
    const auto& want = std::get<ParsedContract>(c.expected);
    EXPECT_EQ(parsed->contract, want.contract);
    EXPECT_EQ(parsed->size, want.size);
  } else {
    // ContractParseError equality compares both kind and value, so the offending byte is checked
    // too.
    const auto& error = std::get<ContractParseError>(got);
    EXPECT_EQ(error, std::get<ContractParseError>(c.expected));
    EXPECT_EQ(error.text(), c.error_text);
  }
}

using Kind = ContractParseError::Kind;

// The success cases show that bytes after a record are ignored and that a larger total_size is
// still reported as the size. The error cases go through each check of from_bytes in its order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContractDecodeTest,
    ::testing::Values(
        DecodeCase{"Stock", {0x06, 0x03, 0x53, 0x50, 0x59, 0x00},
                   ParsedContract{Contract::stock("SPY"), 6}, ""},
        DecodeCase{"Option", kSpyOption,
                   ParsedContract{Contract::option("SPY", 20240119, true, 470000), 15}, ""},
        DecodeCase{"AnyNonZeroByteIsACall",
                   {0x0D, 0x01, 0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x02},
                   ParsedContract{Contract::option("A", 1, true, 2), 13}, ""},
        DecodeCase{"ZeroIsAPut",
                   {0x0D, 0x01, 0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02},
                   ParsedContract{Contract::option("A", 1, false, 2), 13}, ""},
        DecodeCase{"Index", {0x06, 0x03, 0x53, 0x50, 0x58, 0x02},
                   ParsedContract{Contract{"SPX", SecType::kIndex, {}, {}, {}}, 6}, ""},
        DecodeCase{"Rate", {0x04, 0x01, 0x52, 0x03},
                   ParsedContract{Contract{"R", SecType::kRate, {}, {}, {}}, 4}, ""},
        DecodeCase{"ExtraBytesAfterTheRecord", {0x06, 0x03, 0x53, 0x50, 0x59, 0x00, 0xAA, 0xBB},
                   ParsedContract{Contract::stock("SPY"), 6}, ""},
        DecodeCase{"LargerTotalSizeTakesItsBytes", {0x08, 0x03, 0x53, 0x50, 0x59, 0x00, 0xAA, 0xBB},
                   ParsedContract{Contract::stock("SPY"), 8}, ""},
        // The option fields follow the sec_type byte whatever total_size says.
        DecodeCase{"OptionFieldsBeyondTotalSize", [] {
                     // Every option byte is kept, but the record claims to be 6 bytes long: the
                     // fields are still read and 6 is reported.
                     std::vector<uint8_t> b = kSpyOption;
                     b[0] = 0x06;
                     return b;
                   }(),
                   ParsedContract{Contract::option("SPY", 20240119, true, 470000), 6}, ""},
        DecodeCase{"LongRootFromTheServer", [] {
                     // A 20-byte root, four over kMaxRootLen: total_size 0x17 is 20 + 3 and
                     // root_len 0x14 is 20. Reading does not enforce the writing limit.
                     std::vector<uint8_t> b = {0x17, 0x14};
                     b.insert(b.end(), 20, 'Z');
                     b.push_back(0x00);
                     return b;
                   }(),
                   ParsedContract{Contract::stock(std::string(20, 'Z')), 23}, ""},
        DecodeCase{"Empty", {}, ContractParseError{Kind::kTooShort}, "contract data too short"},
        DecodeCase{"ShorterThanTotalSize", {0x07, 0x03, 0x53, 0x50, 0x59},
                   ContractParseError{Kind::kTooShort}, "contract data too short"},
        DecodeCase{"TotalSizeTooSmallForTheRoot", {0x05, 0x03, 0x53, 0x50, 0x59},
                   ContractParseError{Kind::kInvalidTotalSize, 5},
                   "invalid contract total_size: 5"},
        DecodeCase{"TotalSizeBelowThree", {0x02, 0x00, 0x00},
                   ContractParseError{Kind::kInvalidTotalSize, 2},
                   "invalid contract total_size: 2"},
        DecodeCase{"TotalSizeZero", {0x00}, ContractParseError{Kind::kInvalidTotalSize, 0},
                   "invalid contract total_size: 0"},
        DecodeCase{"RootNotUtf8", {0x05, 0x02, 0xC3, 0x28, 0x00},
                   ContractParseError{Kind::kInvalidUtf8}, "contract root is not valid UTF-8"},
        DecodeCase{"UnknownSecType", {0x06, 0x03, 0x53, 0x50, 0x59, 0x07},
                   ContractParseError{Kind::kUnknownSecType, 7}, "unknown sec_type code: 7"},
        DecodeCase{"OptionWithoutItsFields", {0x06, 0x03, 0x53, 0x50, 0x59, 0x01},
                   ContractParseError{Kind::kTooShort}, "contract data too short"},
        DecodeCase{"OptionOneByteShort", std::vector<uint8_t>(kSpyOption.begin(), kSpyOption.end() - 1),
                   ContractParseError{Kind::kTooShort}, "contract data too short"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each contract must read back equal. The reported size must equal the encoded length, because
// to_bytes writes the true length as total_size. The cases include the largest int32 strike and a
// multi-byte UTF-8 root.
TEST(Contract, RoundTrip) {
  for (const Contract& c :
       {Contract::stock("AAPL"), Contract::option("SPXW", 20991231, false, 2147483647),
        Contract{"VIX", SecType::kIndex, {}, {}, {}}, Contract::stock("€uro")}) {
    Result<std::vector<uint8_t>> bytes = c.to_bytes();
    ASSERT_TRUE(bytes.ok());
    const auto parsed = Contract::from_bytes(*bytes);
    ASSERT_TRUE(std::holds_alternative<ParsedContract>(parsed)) << c;
    EXPECT_EQ(std::get<ParsedContract>(parsed).contract, c);
    EXPECT_EQ(std::get<ParsedContract>(parsed).size, bytes->size());
  }
}

// The last pair differs only in absent versus present-zero option fields. to_bytes and to_string
// treat both as 0 and a put, so only equality tells them apart.
TEST(Contract, EqualityComparesEveryField) {
  const Contract base = Contract::option("SPY", 20240119, true, 470000);
  EXPECT_EQ(base, Contract::option("SPY", 20240119, true, 470000));
  EXPECT_NE(base, Contract::option("SPY", 20240119, false, 470000));
  EXPECT_NE(base, Contract::option("SPY", 20240119, true, 470001));
  EXPECT_NE(base, Contract::option("SPY", 20240120, true, 470000));
  EXPECT_NE(base, Contract::option("QQQ", 20240119, true, 470000));
  EXPECT_NE(Contract::stock("SPY"), (Contract{"SPY", SecType::kIndex, {}, {}, {}}));
  EXPECT_NE((Contract{"SPY", SecType::kOption, {}, {}, {}}),
            (Contract{"SPY", SecType::kOption, 0, false, 0}));
}

}  // namespace
}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.

#include "decode/response.h"

#include <gtest/gtest.h>

#include <string>

#include "endpoints.pb.h"
#include "testing/wire_bytes.h"

namespace kestrix::decode {
namespace {

using testing::kEndGroup;
using testing::kLen;
using testing::kStartGroup;
using testing::kVarint;
using testing::Wire;

// On failure, this records a test failure and returns an empty ResponseData, so the later
// expectations fail instead of reading a missing value.
ResponseData Decoded(const std::string& bytes) {
  Result<ResponseData> response = decode_response_data(bytes);
  EXPECT_TRUE(response.ok()) << response.error().text();
  return response.ok() ? std::move(response).value() : ResponseData{};
}

TEST(DecodeResponseData, ReadsWhatTheGeneratedEncoderWrites) {
  endpoints::ResponseData message;
  // The explicit length of 6 keeps the embedded zero byte, so the data must survive as raw bytes.
  message.set_compressed_data(std::string("\x28\xB5\x2F\xFD\x00\xFF", 6));  // bytes, not text
  message.mutable_compression_description()->set_algo(endpoints::Zstd);
  message.mutable_compression_description()->set_level(-7);
  // The negative level and original_size go over the wire as 64-bit varints, and the decoder must
  // cut them back to the same int32 values.
  message.set_original_size(-1);
  const ResponseData response = Decoded(message.SerializeAsString());
  EXPECT_EQ(response.compressed_data, message.compressed_data());
  ASSERT_TRUE(response.compression_description.has_value());
  EXPECT_EQ(response.compression_description->algo, 1);
  EXPECT_EQ(response.compression_description->level, -7);
  EXPECT_EQ(response.original_size, -1);
}

TEST(DecodeResponseData, DescriptionIsAbsentUntilItOccurs) {
  // Only field 1 is written, so there is no description.
  EXPECT_FALSE(Decoded(Wire().LenField(1, "x").str()).compression_description.has_value());
  // Present but empty: a description whose algo is 0.
  const ResponseData empty = Decoded(Wire().LenField(2, "").str());
  ASSERT_TRUE(empty.compression_description.has_value());
  EXPECT_EQ(empty.compression_description->algo, 0);
}

// The second description sets only level, so algo survives from the first. original_size is 2^32 +
// 20. The group under field 9 must be skipped as an unknown field.
TEST(DecodeResponseData, RepeatedFieldsMergeOrKeepTheLast) {
  const std::string bytes = Wire()
                                .LenField(1, "first")
                                .LenField(2, Wire().VarintField(1, 1).VarintField(2, 3))
                                .VarintField(3, 10)
                                .LenField(1, "second")
                                .LenField(2, Wire().VarintField(2, 5))
                                .VarintField(3, (uint64_t{1} << 32) + 20)
                                .Key(9, kStartGroup)
                                .VarintField(1, 1)
                                .Key(9, kEndGroup)
                                .str();
  const ResponseData response = Decoded(bytes);
  EXPECT_EQ(response.compressed_data, "second");
  ASSERT_TRUE(response.compression_description.has_value());
  EXPECT_EQ(response.compression_description->algo, 1);   // kept from the first occurrence
  EXPECT_EQ(response.compression_description->level, 5);  // replaced by the second
  EXPECT_EQ(response.original_size, 20);                  // low 32 bits
}

// Each expected text is the fault with its field path. Nested faults name the inner field first,
// then the outer one. Tag 0 fails with no path.
TEST(DecodeResponseData, FaultsNameTheirField) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"data past the end", Wire().Key(1, kLen).Varint(3).Raw("ab").str(),
       "ResponseData.compressed_data: buffer underflow"},
      {"data as varint", Wire().VarintField(1, 3).str(),
       "ResponseData.compressed_data: invalid wire type: Varint (expected LengthDelimited)"},
      {"description as varint", Wire().VarintField(2, 1).str(),
       "ResponseData.compression_description: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"algo truncated", Wire().Key(2, kLen).Varint(2).Key(1, kVarint).Raw("\x80").str(),
       "CompressionDescription.algo: ResponseData.compression_description: invalid varint"},
      {"level as bytes", Wire().LenField(2, Wire().LenField(2, "")).str(),
       "CompressionDescription.level: ResponseData.compression_description: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"description runs past its length",
       Wire().Key(2, kLen).Varint(1).Key(1, kVarint).Varint(300).str(),
       "ResponseData.compression_description: delimited length exceeded"},
      {"original size as bytes", Wire().LenField(3, "1").str(),
       "ResponseData.original_size: invalid wire type: LengthDelimited (expected Varint)"},
      {"tag 0", Wire().Key(0, kLen).str(), "invalid tag value: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ResponseData> response = decode_response_data(c.bytes);
    ASSERT_FALSE(response.ok());
    // The full text adds the Error::Decode prefix and the decoder's own message prefix in front of
    // each case's text.
    EXPECT_EQ(response.error().text(),
              "Protobuf decode failed: failed to decode Protobuf message: " + c.text);
  }
}

}  // namespace
}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "decode/data_table.h"
#include "direct/channel.h"
#include "direct/client.h"
#include "direct/service_client.h"
#include "endpoints.pb.h"
#include "testing/clear_proxies.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"

namespace kestrix::direct {
namespace {

using testing::MakeTable;
using testing::NumberCell;
using testing::PlainChunk;
using testing::TextCell;
using testing::ZstdChunk;

// Every case answers on this one path. Collect replaces the previous answer before each new call.
constexpr char kPath[] = "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade";

// A plain chunk with a chosen original_size.
std::string ChunkWithSize(const ::endpoints::DataTable& table, int32_t original_size) {
  ::endpoints::ResponseData chunk;
  // original_size is set regardless of the data's real length, so a test can claim any size for
  // the same rows.
  chunk.set_compressed_data(table.SerializeAsString());
  chunk.set_original_size(original_size);
  return chunk.SerializeAsString();
}

// One numeric cell per row, in the order given, matching how MakeTable rows built with NumberCell
// merge.
decode::DataTable Expected(std::vector<std::string> headers, std::vector<int64_t> numbers) {
  decode::DataTable t;
  t.headers = std::move(headers);
  for (int64_t n : numbers) t.data_table.push_back({{decode::DataValue::OfNumber(n)}});
  return t;
}

class CollectStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ClearProxyEnvironment(); }

  void SetUp() override {
    // The channel is opened directly, with no login, over plaintext to the fake server; each test
    // gets a fresh one in SetUp.
    auto channel = open_channel({.tls = false, .host = "127.0.0.1", .port = kora_.port()},
                                DirectConfig::dev(), Wiring{});
    ASSERT_TRUE(channel.ok()) << channel.error();
    channel_ = std::move(channel).value();
  }

  Result<decode::DataTable> Collect(testing::KoraAnswer answer) {
    kora_.Answer(kPath, std::move(answer));
    // Each Collect makes a new service client on the shared channel and passes its stream straight
    // to collect_stream.
    return DirectClientTestPeer::collect_stream(BetaVelmoraClient(channel_).Call(kPath, "request"));
  }

  testing::FakeKora kora_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(CollectStreamTest, MergesChunksByTheRules) {
  const auto headers_only = MakeTable({"price", "size"}, {});
  const auto rows_1_2 = MakeTable({}, {{NumberCell(1)}, {NumberCell(2)}});
  const auto rows_3 = MakeTable({}, {{NumberCell(3)}});
  const auto other_headers_4 = MakeTable({"x"}, {{NumberCell(4)}});
  const auto headers_5 = MakeTable({"price"}, {{NumberCell(5)}});
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    decode::DataTable expected;
  };
  // In the second-to-last case, rows_1_2 has no headers, so headers_5 supplies ["price"], and
  // other_headers_4's ["x"] is dropped while its row 4 is kept, giving 1, 2, 5, 4. Plain and zstd
  // chunks mix freely within one stream.
  const Case cases[] = {
      {"empty stream", {}, Expected({}, {})},
      {"one empty chunk", {PlainChunk(std::string())}, Expected({}, {})},
      {"headers first, rows later",
       {PlainChunk(headers_only), PlainChunk(rows_1_2), ZstdChunk(rows_3)},
       Expected({"price", "size"}, {1, 2, 3})},
      {"headers from the first chunk that has any",
       {PlainChunk(rows_1_2), ZstdChunk(headers_5), PlainChunk(other_headers_4)},
       Expected({"price"}, {1, 2, 5, 4})},
      {"later headers are dropped, their rows kept",
       {ZstdChunk(headers_only), PlainChunk(other_headers_4), PlainChunk(rows_3)},
       Expected({"price", "size"}, {4, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<decode::DataTable> table = Collect({.messages = c.messages});
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(*table, c.expected);
  }
}

TEST_F(CollectStreamTest, RowsKeepEveryCellAsSent) {
  // Rows are not compared with the headers: short and long rows pass unchanged.
  const auto table = MakeTable(
      {"a", "b"}, {{TextCell("only")}, {NumberCell(1), NumberCell(2), TextCell("extra")}});
  Result<decode::DataTable> merged = Collect({.messages = {ZstdChunk(table)}});
  ASSERT_TRUE(merged.ok()) << merged.error();
  ASSERT_EQ(merged->data_table.size(), 2u);
  EXPECT_EQ(merged->data_table[0].values.size(), 1u);
  EXPECT_EQ(merged->data_table[0].values[0].text(), "only");
  EXPECT_EQ(merged->data_table[1].values.size(), 3u);
  EXPECT_EQ(merged->data_table[1].values[2].text(), "extra");
}

TEST_F(CollectStreamTest, StatusAfterChunksFailsTheWholeMerge) {
  const auto rows = MakeTable({"a"}, {{NumberCell(1)}});
  Result<decode::DataTable> table = Collect(
      {.messages = {PlainChunk(rows), PlainChunk(rows)}, .code = 14, .message = "lost \"it\""});
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().kind(), Error::Kind::kStatus);
  EXPECT_EQ(table.error().text(),
            "gRPC status: code: 'The service is currently unavailable', message: "
            "\"lost \\\"it\\\"\"");
}

TEST_F(CollectStreamTest, OwnStreamStatusesBecomeStatusErrors) {
  // The answer sets no status code, yet the error carries code 13: the status arises on the client
  // side of the stream, not from the server.
  Result<decode::DataTable> table = Collect({.messages = {std::string("\x0f", 1)}});
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().kind(), Error::Kind::kStatus);
  EXPECT_EQ(table.error().status()->code, 13);
}

TEST_F(CollectStreamTest, ChunkDecodeErrorsPassUnchanged) {
  const auto rows = MakeTable({"a"}, {{NumberCell(1)}});
  ::endpoints::ResponseData unknown_algo;
  // Algorithm value 2 is not one the decoder knows, so this chunk fails with kDecompress.
  unknown_algo.mutable_compression_description()->set_algo(
      static_cast<::endpoints::CompressionAlgo>(2));
  ::endpoints::ResponseData bad_zstd;
  bad_zstd.set_compressed_data("not a zstd frame");
  bad_zstd.mutable_compression_description()->set_algo(::endpoints::Zstd);
  ::endpoints::ResponseData bad_table;
  // No algorithm is set, so these bytes are decoded directly as a table; they are not a valid one,
  // which gives kDecode.
  bad_table.set_compressed_data(
      std::string("\x0a\x05"
                  "ab",
                  4));
  struct Case {
    std::string chunk;
    Error::Kind kind;
  };
  const Case cases[] = {
      {unknown_algo.SerializeAsString(), Error::Kind::kDecompress},
      {bad_zstd.SerializeAsString(), Error::Kind::kDecompress},
      {bad_table.SerializeAsString(), Error::Kind::kDecode},
  };
  for (const Case& c : cases) {
    // Each bad chunk follows a good one. The merged error text must equal what decoding that chunk
    // alone produces, showing the error is passed on unchanged.
    Result<decode::DataTable> table = Collect({.messages = {PlainChunk(rows), c.chunk}});
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().kind(), c.kind);
    decode::ResponseData chunk = decode::decode_response_data(c.chunk).value();
    EXPECT_EQ(table.error().text(), decode::decode_data_table(chunk).error().text());
  }
  EXPECT_EQ(Collect({.messages = {unknown_algo.SerializeAsString()}}).error().text(),
            "Decompression failed: unknown compression algorithm: 2");
}

TEST_F(CollectStreamTest, SizeHintsNeverDriveAHugeReservation) {
  const auto rows = MakeTable({"a"}, {{NumberCell(1)}, {NumberCell(2)}});
  // The sizes include zero, negatives, INT32_MIN written so the literal fits, and INT32_MAX. None
  // of them may reserve more than 1<<20 rows.
  for (int32_t size : {0, -1, -2147483647 - 1, 64 * 10, 2147483647}) {
    SCOPED_TRACE(size);
    Result<decode::DataTable> table = Collect({.messages = {ChunkWithSize(rows, size)}});
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->data_table.size(), 2u);
    // original_size / 64 rows at most, and a bounded number whatever the server claims.
    EXPECT_LE(table->data_table.capacity(), size_t{1} << 20);
    // 640 / 64 = 10, so a sane hint must reserve room for at least ten rows.
    if (size == 640) {
      EXPECT_GE(table->data_table.capacity(), 10u);
    }
  }
}

TEST_F(CollectStreamTest, ReservesAgainWhileNoRowsHaveArrived) {
  const auto headers = MakeTable({"a"}, {});
  const auto rows = MakeTable({}, {{NumberCell(1)}});
  Result<decode::DataTable> table =
      Collect({.messages = {ChunkWithSize(headers, 0), ChunkWithSize(headers, 64 * 100),
                            ChunkWithSize(rows, 64 * 1000), ChunkWithSize(rows, 64 * 5000)}});
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->data_table.size(), 2u);
  // The third chunk still found the vector empty; the fourth did not.
  EXPECT_GE(table->data_table.capacity(), 1000u);
  EXPECT_LT(table->data_table.capacity(), 5000u);
}

}  // namespace
}  // namespace kestrix::direct

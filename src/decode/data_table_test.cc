// Copyright (c) Kestrix developers.

#include "decode/data_table.h"

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "decode/table_decoder.h"
#include "decode/zstd_state.h"
#include "testing/decode_test_peers.h"
#include "testing/wire_bytes.h"

namespace kestrix::decode {
namespace {

using testing::Wire;

constexpr size_t kMiB = size_t{1} << 20;

// Plain table bytes of at least `min_size` bytes: one header and rows of one Number cell each.
std::string TableBytes(size_t min_size) {
  const std::string row =
      Wire().LenField(2, Wire().LenField(1, Wire().VarintField(2, 1234567))).str();
  std::string bytes = Wire().LenField(1, "n").str();
  while (bytes.size() < min_size) bytes += row;
  return bytes;
}

// One zstd frame, with or without the content size in its header.
std::string Zstd(const std::string& plain, bool declare_size, bool checksum = false) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  const size_t size =
      ZSTD_compress2(context, frame.data(), frame.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

ResponseData Chunk(std::string data, std::optional<int32_t> algo, int32_t original_size = 0) {
  ResponseData chunk;
  chunk.compressed_data = std::move(data);
  if (algo) chunk.compression_description = CompressionDescription{*algo, 3};
  chunk.original_size = original_size;
  return chunk;
}

// The text of a failed decode, or "ok:<rows>".
std::string Outcome(const ResponseData& chunk) {
  Result<DataTable> table = decode_data_table(chunk);
  if (!table.ok()) return table.error().text();
  return "ok:" + std::to_string(table->data_table.size());
}

std::string Rows(const std::string& plain) {
  return "ok:" + std::to_string(decode_table_bytes(plain)->data_table.size());
}

std::string ZstdError(ZSTD_ErrorCode code) {
  return std::string("Decompression failed: ") + ZSTD_getErrorString(code);
}

TEST(DecodeDataTable, PlainChunks) {
  const std::string plain = TableBytes(100);
  EXPECT_EQ(Outcome(Chunk(plain, std::nullopt, -5)), Rows(plain));  // original_size is ignored
  // A description whose algo is missing decodes as 0.
  ResponseData described;
  described.compressed_data = plain;
  described.compression_description.emplace();
  EXPECT_EQ(Outcome(described), Rows(plain));
  Result<DataTable> empty = decode_data_table(Chunk("", 0));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, DataTable{});
}

TEST(DecodeDataTable, OnlyCompressedChunksCreateTheThreadState) {
  std::thread([] {
    ASSERT_TRUE(decode_data_table(Chunk(TableBytes(10), std::nullopt)).ok());
    EXPECT_EQ(ZstdStateTestPeer::IfCreated(), nullptr);
    ASSERT_TRUE(decode_data_table(Chunk(Zstd(TableBytes(10), true), 1)).ok());
    ASSERT_NE(ZstdStateTestPeer::IfCreated(), nullptr);
    EXPECT_EQ(ZstdStateTestPeer::capacity(), ZstdState::kInitialCapacity);
  }).join();
}

TEST(DecodeDataTable, UnknownAlgorithms) {
  for (int32_t algo : {2, -1}) {
    Result<DataTable> table = decode_data_table(Chunk(TableBytes(10), algo));
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().kind(), Error::Kind::kDecompress);
    EXPECT_EQ(table.error().text(),
              "Decompression failed: unknown compression algorithm: " + std::to_string(algo));
  }
}

TEST(DecodeDataTable, MalformedTableInsideAFrame) {
  Result<DataTable> table = decode_data_table(Chunk(Zstd("\x0A\x05", true), 1));
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().text(),
            "Protobuf decode failed: failed to decode Protobuf message: DataTable.headers: buffer "
            "underflow");
}

// The destination is the frame's declared size when it has one, else max(1 MiB, original_size).
TEST(DecodeDataTable, ZstdDestinationSizes) {
  const std::string small = TableBytes(1000);
  const std::string large = TableBytes(3 * kMiB);
  const int32_t large_size = static_cast<int32_t>(large.size());
  const std::string too_small = ZstdError(ZSTD_error_dstSize_tooSmall);
  const struct {
    const char* name;
    const std::string& plain;
    bool declare_size;
    int32_t original_size;
    std::string outcome;
  } cases[] = {
      {"declared, no hint", small, true, 0, Rows(small)},
      {"declared, negative hint", large, true, -1, Rows(large)},
      {"declared, hint too small", large, true, 10, Rows(large)},
      {"declared, hint too large", small, true, 200 * 1000 * 1000, Rows(small)},
      {"undeclared, fits 1 MiB", small, false, 0, Rows(small)},
      {"undeclared, negative hint counts as 0", small, false, INT32_MIN, Rows(small)},
      {"undeclared, hint smaller than 1 MiB", small, false, 10, Rows(small)},
      {"undeclared, beyond 1 MiB without hint", large, false, 0, too_small},
      {"undeclared, hint exact", large, false, large_size, Rows(large)},
      {"undeclared, hint short of the true size", large, false, large_size - 1, too_small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(Chunk(Zstd(c.plain, c.declare_size), 1, c.original_size)), c.outcome);
  }
}

TEST(DecodeDataTable, OutcomeNeverDependsOnEarlierChunks) {
  // Growing the thread's buffer for a 3 MiB chunk must not let a later chunk without size
  // information decode into that larger capacity.
  const std::string large = TableBytes(3 * kMiB);
  ASSERT_EQ(Outcome(Chunk(Zstd(large, true), 1)), Rows(large));
  ASSERT_GE(ZstdStateTestPeer::capacity(), large.size());
  EXPECT_EQ(Outcome(Chunk(Zstd(TableBytes(2 * kMiB), false), 1)),
            ZstdError(ZSTD_error_dstSize_tooSmall));
}

// A thread about to wait for its next piece of work keeps a buffer of up to 16 MiB; a larger one is
// freed, and the next chunk decodes as well as ever.
TEST(DecodeDataTable, ReleaseLargeBufferKeepsAtMost16MiB) {
  const struct {
    size_t table_size;
    size_t kept;
  } cases[] = {{3 * kMiB, 4 * kMiB}, {15 * kMiB, 16 * kMiB}, {17 * kMiB, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table_size);
    std::thread([&] {
      ZstdState::ReleaseLargeBuffer();  // nothing to free before the first compressed chunk
      const std::string plain = TableBytes(c.table_size);
      ASSERT_EQ(Outcome(Chunk(Zstd(plain, true), 1)), Rows(plain));
      ZstdState::ReleaseLargeBuffer();
      EXPECT_EQ(ZstdStateTestPeer::capacity(), c.kept);
      EXPECT_EQ(Outcome(Chunk(Zstd(plain, true), 1)), Rows(plain));
    }).join();
  }
}

// A frame header that declares `size` bytes; nothing needs to follow for the refusal.
std::string FrameDeclaring(uint64_t size) {
  std::string header = "\x28\xB5\x2F\xFD\xE0";  // magic; single segment, 8-byte content size
  for (int i = 0; i < 8; ++i) header += static_cast<char>(size >> (8 * i));
  return header;
}

TEST(DecodeDataTable, RefusesDestinationsAbove256MiB) {
  const std::string refusal =
      "Decompression failed: decompressed size 268435457 exceeds the limit of 268435456 bytes";
  EXPECT_EQ(Outcome(Chunk(FrameDeclaring(256 * kMiB + 1), 1)), refusal);
  EXPECT_EQ(Outcome(Chunk(Zstd(TableBytes(10), false), 1, 256 * kMiB + 1)), refusal);
  // At the limit the frame itself is judged (here: it has no blocks).
  EXPECT_EQ(Outcome(Chunk(FrameDeclaring(256 * kMiB), 1)), ZstdError(ZSTD_error_srcSize_wrong));
}

TEST(DecodeDataTable, ZstdFailuresLeaveTheStateUsable) {
  const std::string plain = TableBytes(5000);
  const std::string frame = Zstd(plain, true, /*checksum=*/true);
  std::string corrupt = frame;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string data;
    std::string text;
  } failures[] = {
      {"not a frame", "definitely not zstd", ZstdError(ZSTD_error_prefix_unknown)},
      {"truncated", frame.substr(0, frame.size() / 2), ZstdError(ZSTD_error_srcSize_wrong)},
      {"corrupt", corrupt, ZstdError(ZSTD_error_checksum_wrong)},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Outcome(Chunk(f.data, 1)), f.text);
    EXPECT_EQ(Outcome(Chunk(frame, 1)), Rows(plain));
  }
}

TEST(DecodeDataTable, EmptyZstdDataIsAnEmptyTable) {
  // No frame at all decompresses to no bytes, which decode as an empty table.
  EXPECT_EQ(Outcome(Chunk("", 1)), "ok:0");
}

TEST(DecodeDataTable, EachThreadOwnsItsState) {
  const std::string plain = TableBytes(200 * 1000);
  const std::string frame = Zstd(plain, false);
  const ZstdState* states[2] = {};
  bool all_ok[2] = {};
  std::latch both_decoded(2);  // keeps both states alive while they are compared
  auto work = [&](int i) {
    EXPECT_EQ(ZstdStateTestPeer::IfCreated(), nullptr);
    bool ok = true;
    for (int n = 0; n < 20; ++n) ok = ok && Outcome(Chunk(frame, 1)) == Rows(plain);
    states[i] = ZstdStateTestPeer::IfCreated();
    all_ok[i] = ok;
    both_decoded.arrive_and_wait();
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(all_ok[0] && all_ok[1]);
  ASSERT_NE(states[0], nullptr);
  ASSERT_NE(states[1], nullptr);
  EXPECT_NE(states[0], states[1]);
}

}  // namespace
}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.
//
// The chunk parser against the straightforward way: every chunk decoded whole, the rows merged
// under the first headers, one parse. Both give the same records and the same events, at the
// trace level (chunks decoded whole) and below it (rows parsed in slices while a chunk decodes),
// and a chunk that fails gives decode_data_table's error and leaves the parser as it was.

#include "decode/chunk_parser.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/data_table.h"
#include "decode/parsers.h"
#include "testing/log_capture.h"
#include "testing/wire_bytes.h"

namespace kestrix::decode {
namespace {

using testing::Wire;

std::vector<std::string> Events(const kestrix::testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (const kestrix::testing::CapturedEvent& e : log.events()) {
    std::string line = e.message;
    for (const std::string& name : e.field_order) line += " " + name + "=" + e.fields.at(name);
    lines.push_back(line);
  }
  return lines;
}

std::string Show(const std::vector<types::TradeTick>& ticks) {
  std::string out;
  for (const types::TradeTick& t : ticks) {
    out += std::to_string(t.ms_of_day) + ":" + std::to_string(t.price) + ":" +
           std::to_string(t.price_type) + ":" + std::to_string(t.size) + ":" +
           std::to_string(t.date) + " ";
  }
  return out;
}

class ChunkMaker {
 public:
  explicit ChunkMaker(uint32_t seed) : rng_(seed) {}

  // A chunk of trade rows: headers (some columns missing, or none), rows around the slice size,
  // cells of the wrong type, now and then a header after the rows, damage or compression.
  ResponseData Chunk() {
    Wire table;
    const bool headers = Pick(3) != 0;
    const std::vector<std::string> names = Names();
    if (headers) {
      for (const std::string& name : names) table.LenField(1, name);
    }
    const int rows = Pick(4) == 0 ? Pick(3) : Pick(2 * ChunkParser<types::TradeTick>::kSliceRows);
    for (int r = 0; r < rows; ++r) table.LenField(2, Row());
    if (Pick(6) == 0) table.LenField(1, "size");  // a header after the rows
    std::string bytes = table.str();
    if (Pick(8) == 0 && !bytes.empty()) bytes[Pick(static_cast<int>(bytes.size()))] ^= 0x55;
    ResponseData chunk;
    chunk.original_size = static_cast<int32_t>(bytes.size());
    if (Pick(2) == 0) {
      chunk.compressed_data = std::move(bytes);
      return chunk;
    }
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1));
    if (Pick(10) == 0) frame.resize(frame.size() / 2);
    chunk.compressed_data = std::move(frame);
    chunk.compression_description = CompressionDescription{kCompressionZstd, 1};
    return chunk;
  }

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  std::vector<std::string> Names() {
    std::vector<std::string> names = {"ms_of_day", "price", "size", "date"};
    if (Pick(5) == 0) names.erase(names.begin() + Pick(4));  // a required one, or not
    return names;
  }

  Wire Row() {
    Wire row;
    row.LenField(1, Wire().VarintField(2, rng_() % 86400000));
    row.LenField(1,
                 Pick(50) == 0
                     ? Wire().LenField(1, "x")
                     : Wire().LenField(
                           3, Wire().VarintField(1, rng_() % 100000).VarintField(2, 1 + Pick(10))));
    row.LenField(1, Wire().VarintField(2, Pick(1000)));
    if (Pick(20) != 0) row.LenField(1, Wire().VarintField(2, 20240102));  // else a short row
    return row;
  }

  std::mt19937 rng_;
};

// One response through a ChunkParser and the straightforward way, each under its own log capture.
void ExpectSameAsWhole(const std::vector<ResponseData>& chunks, log::Level level) {
  std::vector<types::TradeTick> got;
  std::vector<std::string> got_events;
  std::vector<std::string> errors;
  {
    const kestrix::testing::LogCapture log(level);
    ChunkParser<types::TradeTick> parser;
    for (const ResponseData& chunk : chunks) {
      // Records of earlier chunks are kept: a failed chunk must append nothing after them.
      const Result<void> added = parser.Add(chunk, &got);
      if (!added.ok()) errors.push_back(added.error().text());
    }
    parser.Finish(&got);
    got_events = Events(log);
  }

  std::vector<types::TradeTick> want;
  std::vector<std::string> want_events;
  std::vector<std::string> want_errors;
  {
    const kestrix::testing::LogCapture log(level);
    DataTable merged;
    for (const ResponseData& chunk : chunks) {
      Result<DataTable> part = decode_data_table(chunk);
      if (!part.ok()) {
        want_errors.push_back(part.error().text());
        continue;  // as if the chunk had never come
      }
      if (merged.headers.empty()) merged.headers = std::move(part->headers);
      for (DataValueList& row : part->data_table) merged.data_table.push_back(std::move(row));
    }
    want = parse_trade_ticks(merged);
    want_events = Events(log);
  }
  EXPECT_EQ(errors, want_errors);
  EXPECT_EQ(Show(got), Show(want));
  EXPECT_EQ(got_events, want_events);
}

TEST(ChunkParser, RandomResponsesAsTheWholeTable) {
  ChunkMaker maker(20240612);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE("response " + std::to_string(i));
    std::vector<ResponseData> chunks(maker.Pick(4));
    for (ResponseData& chunk : chunks) chunk = maker.Chunk();
    ExpectSameAsWhole(chunks, i % 2 == 0 ? log::Level::kTrace : log::Level::kDebug);
    if (::testing::Test::HasFailure()) return;
  }
}

// A plain chunk of trade rows r = 0, 1, ...: ms_of_day r, price r (type 2), size 7, under
// `headers`; `damaged` adds a last row whose text cell is not UTF-8, so that decoding fails only
// after the whole slices before it.
ResponseData TradeChunk(const std::vector<std::string>& headers, int rows, bool damaged) {
  Wire table;
  for (const std::string& name : headers) table.LenField(1, name);
  for (int r = 0; r < rows; ++r) {
    table.LenField(2,
                   Wire()
                       .LenField(1, Wire().VarintField(2, r))
                       .LenField(1, Wire().LenField(3, Wire().VarintField(1, r).VarintField(2, 2)))
                       .LenField(1, Wire().VarintField(2, 7)));
  }
  if (damaged) table.LenField(2, Wire().LenField(1, Wire().LenField(1, "\xFF")));
  ResponseData chunk;
  chunk.compressed_data = table.str();
  chunk.original_size = static_cast<int32_t>(chunk.compressed_data.size());
  return chunk;
}

// A chunk that fails after slices of its rows have been parsed leaves no trace: none of its
// records, nor its plan, nor rows of its own waiting for a plan.
TEST(ChunkParser, AChunkFailingAfterWholeSlicesLeavesNoTrace) {
  const std::vector<std::string> by_time = {"ms_of_day", "price", "size"};
  const std::vector<std::string> by_price = {"price", "ms_of_day", "size"};
  const int many = 2 * ChunkParser<types::TradeTick>::kSliceRows + 3;
  struct Case {
    const char* name;
    std::vector<ResponseData> chunks;
  };
  const Case cases[] = {
      {"after the plan", {TradeChunk(by_time, 2, false), TradeChunk({}, many, true)}},
      {"with the first headers", {TradeChunk(by_time, many, true), TradeChunk(by_price, 3, false)}},
      {"before any headers", {TradeChunk({}, many, true), TradeChunk(by_price, 3, false)}},
  };
  for (const Case& c : cases) {
    for (const log::Level level : {log::Level::kDebug, log::Level::kTrace}) {
      SCOPED_TRACE(c.name);
      ExpectSameAsWhole(c.chunks, level);
    }
  }
}

ResponseData Compressed(ResponseData chunk) {
  const std::string& plain = chunk.compressed_data;
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 1));
  chunk.compressed_data = std::move(frame);
  chunk.compression_description = CompressionDescription{kCompressionZstd, 1};
  return chunk;
}

std::atomic<int> decompressions{0};

// A compressed chunk is decompressed once, whether its headers all come first or one follows rows
// parsed in whole slices, at the trace level or not.
TEST(ChunkParser, DecompressesAChunkOnce) {
  const int many = ChunkParser<types::TradeTick>::kSliceRows + 3;
  ResponseData late = TradeChunk({"ms_of_day", "price"}, many, false);
  late.compressed_data += Wire().LenField(1, "size").str();
  const struct {
    const char* name;
    ResponseData chunk;
  } cases[] = {
      {"headers first", Compressed(TradeChunk({"ms_of_day", "price", "size"}, many, false))},
      {"a header after rows", Compressed(late)},
  };
  for (const auto& c : cases) {
    for (const log::Level level : {log::Level::kDebug, log::Level::kTrace}) {
      SCOPED_TRACE(c.name);
      ExpectSameAsWhole({c.chunk}, level);
      const kestrix::testing::LogCapture log(level);
      ChunkParser<types::TradeTick> parser;
      std::vector<types::TradeTick> records;
      decompressions = 0;
      ASSERT_TRUE(parser.Add(c.chunk, &records).ok());
      EXPECT_EQ(decompressions, 1);
      EXPECT_EQ(records.size(), static_cast<size_t>(many));
    }
  }
}

}  // namespace
}  // namespace kestrix::decode

// Every decompression of the decoder, counted: this definition comes before the zstd library's
// for the decoder linked into the test, and passes each call on.
extern "C" size_t ZSTD_decompressDCtx(ZSTD_DCtx* context, void* destination, size_t capacity,
                                      const void* source, size_t size) {
  using Decompress = size_t (*)(ZSTD_DCtx*, void*, size_t, const void*, size_t);
  static const auto next = reinterpret_cast<Decompress>(dlsym(RTLD_NEXT, "ZSTD_decompressDCtx"));
  ++kestrix::decode::decompressions;
  return next(context, destination, capacity, source, size);
}

// Copyright (c) Kestrix developers.
//
// Decoding speed of a trade history: 1,000,000 rows of the 16 trade columns, split into chunks of
// about 4 MiB of plain table bytes, as the server sends them, plain and zstd-compressed (level 3).
// Compares, over all chunks (best of several runs):
//   (a) the generated protobuf parser (ParseFromString and destruction of the message),
//   (b) zstd decompression alone (ZSTD_decompressDCtx into a ready buffer),
//   (c) our ChunkParser<TradeTick> (the chunk-by-chunk path: rows parsed in slices while the
//       chunk decodes), releasing what it built,
//   (d) our decode_data_table + parse_trade_ticks (the whole-table path), likewise.
// Targets: (c) plain at least 15x faster than (a); (c) zstd no slower than (b) + (c) plain, that
// is, decompression and decoding together cost no more than apart.

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/chunk_parser.h"
#include "decode/data_table.h"
#include "decode/parsers.h"
#include "endpoints.pb.h"
#include "testing/trade_rows.h"

namespace {

constexpr int kRows = 1000000;
constexpr size_t kChunkBytes = size_t{4} << 20;
constexpr int kRuns = 9;

struct Chunks {
  std::vector<std::string> plain;  // serialized DataTable bytes
  std::vector<kestrix::decode::ResponseData> plain_chunks;
  std::vector<kestrix::decode::ResponseData> zstd_chunks;
  size_t plain_bytes = 0;
  size_t zstd_bytes = 0;
};

Chunks MakeChunks() {
  Chunks chunks;
  std::mt19937 rng(42);
  int row = 0;
  while (row < kRows) {
    endpoints::DataTable table;
    for (const char* h : kestrix::testing::kTradeHeaders) table.add_headers(h);
    size_t size = table.ByteSizeLong();
    while (row < kRows && size < kChunkBytes) {
      kestrix::testing::AddTradeRow(&table, row++, rng);
      const size_t row_size = table.data_table(table.data_table_size() - 1).ByteSizeLong();
      size += row_size + 1 + (row_size < 128 ? 1 : 2);
    }
    chunks.plain.push_back(table.SerializeAsString());
  }
  for (const std::string& plain : chunks.plain) {
    chunks.plain_bytes += plain.size();
    kestrix::decode::ResponseData p;
    p.compressed_data = plain;
    p.original_size = static_cast<int32_t>(plain.size());
    chunks.plain_chunks.push_back(p);

    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
    chunks.zstd_bytes += frame.size();
    kestrix::decode::ResponseData z;
    z.compressed_data = std::move(frame);
    z.compression_description = kestrix::decode::CompressionDescription{1, 3};
    z.original_size = static_cast<int32_t>(plain.size());
    chunks.zstd_chunks.push_back(std::move(z));
  }
  return chunks;
}

// Wall time of one call of `body`, in nanoseconds.
double TimeOf(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

volatile size_t g_sink;  // keeps results observable

}  // namespace

int main() {
  using kestrix::decode::decode_data_table;
  using kestrix::decode::parse_trade_ticks;

  const Chunks chunks = MakeChunks();
  std::printf("%d rows in %zu chunks: %.1f MB plain, %.1f MB zstd level 3\n\n", kRows,
              chunks.plain.size(), chunks.plain_bytes / 1e6, chunks.zstd_bytes / 1e6);

  ZSTD_DCtx* context = ZSTD_createDCtx();
  std::string buffer(kChunkBytes * 2, '\0');
  auto by_chunk = [&](const std::vector<kestrix::decode::ResponseData>& input) {
    kestrix::decode::ChunkParser<kestrix::types::TradeTick> parser;
    for (const auto& chunk : input) {
      std::vector<kestrix::types::TradeTick> records;  // one batch per chunk, as a caller takes
      const kestrix::Result<void> added = parser.Add(chunk, &records);
      if (!added.ok()) {
        std::fprintf(stderr, "%s\n", added.error().text().c_str());
        std::exit(1);
      }
      g_sink = g_sink + records.size();
    }
    std::vector<kestrix::types::TradeTick> rest;
    parser.Finish(&rest);
    g_sink = g_sink + rest.size();
  };
  auto whole = [&](const std::vector<kestrix::decode::ResponseData>& input) {
    for (const auto& chunk : input) {
      auto table = decode_data_table(chunk);
      if (!table.ok()) {
        std::fprintf(stderr, "%s\n", table.error().text().c_str());
        std::exit(1);
      }
      g_sink = g_sink + parse_trade_ticks(*table).size();
    }
  };
  const std::function<void()> variants[] = {
      [&] {
        for (const std::string& plain : chunks.plain) {
          endpoints::DataTable table;
          table.ParseFromString(plain);
          g_sink = g_sink + table.data_table_size();
        }
      },
      [&] {
        for (const auto& chunk : chunks.zstd_chunks) {
          g_sink = g_sink + ZSTD_decompressDCtx(context, buffer.data(), buffer.size(),
                                                chunk.compressed_data.data(),
                                                chunk.compressed_data.size());
        }
      },
      [&] { by_chunk(chunks.plain_chunks); },
      [&] { by_chunk(chunks.zstd_chunks); },
      [&] { whole(chunks.plain_chunks); },
      [&] { whole(chunks.zstd_chunks); },
  };
  // The variants take turns, so that a busy spell of the machine touches them all alike; each
  // keeps its best time.
  double best[std::size(variants)];
  std::fill(std::begin(best), std::end(best), 1e30);
  for (int run = 0; run < kRuns; ++run) {
    for (size_t v = 0; v < std::size(variants); ++v)
      best[v] = std::min(best[v], TimeOf(variants[v]));
  }
  ZSTD_freeDCtx(context);
  const double generated = best[0], zstd_only = best[1], ours_plain = best[2], ours_zstd = best[3];

  auto line = [&](const char* name, double ns) {
    std::printf("%-48s %9.1f ns/row %9.1f MB/s\n", name, ns / kRows,
                chunks.plain_bytes / (ns / 1e9) / 1e6);
  };
  std::printf("best of %d runs; MB/s counts plain table bytes\n", kRuns);
  line("(a) generated ParseFromString, plain", generated);
  line("(b) ZSTD_decompressDCtx alone", zstd_only);
  line("(c) ChunkParser<TradeTick>::Add, plain", ours_plain);
  line("(c) ChunkParser<TradeTick>::Add, zstd", ours_zstd);
  line("(d) decode_data_table + parse_trade_ticks, plain", best[4]);
  line("(d) decode_data_table + parse_trade_ticks, zstd", best[5]);

  const double speedup = generated / ours_plain;
  const double zstd_ratio = ours_zstd / (zstd_only + ours_plain);
  std::printf("\n(c) plain vs (a): %.2fx faster (target >= 15x): %s\n", speedup,
              speedup >= 15.0 ? "met" : "NOT MET");
  std::printf("(c) zstd vs (b) + (c) plain: %.1f vs %.1f ns/row, %.3fx (target <= 1x): %s\n",
              ours_zstd / kRows, (zstd_only + ours_plain) / kRows, zstd_ratio,
              zstd_ratio <= 1.0 ? "met" : "NOT MET");
  std::printf("(d) zstd vs (b) + (d) plain: %.1f vs %.1f ns/row, %.3fx\n", best[5] / kRows,
              (zstd_only + best[4]) / kRows, best[5] / (zstd_only + best[4]));
  return 0;
}

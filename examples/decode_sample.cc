// Copyright (c) Kestrix developers.
//
// Decodes one response chunk, as the historical service streams it, and prints its trades:
//
//   decode_sample examples/data/trades.chunk
//
// The file holds one serialized ResponseData (make_sample writes the bundled one).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "decode/data_table.h"
#include "decode/parsers.h"
#include "decode/response.h"
#include "types/price.h"

namespace {

namespace decode = kestrix::decode;
namespace types = kestrix::types;

// 34200000 -> "09:30:00.000"
std::string TimeOfDay(int32_t ms_of_day) {
  // 48 bytes hold the worst case, so nothing is cut: four 11-character int32 values such as
  // -2147483648, three separators and the terminator. For 34200012 this gives 34200012 / 3600000 =
  // 9 h, 34200012 / 60000 % 60 = 30 min, 34200 % 60 = 0 s and 12 ms, so "09:30:00.012"; hours past
  // 23 are not wrapped.
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms_of_day / 3600000,
                ms_of_day / 60000 % 60, ms_of_day / 1000 % 60, ms_of_day % 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CHUNK_FILE\n", argv[0]);
    // Exit status 2 marks a usage error, and 1 marks a file or decode failure.
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  // Reads the whole file as raw bytes; the extra parentheses keep the line from parsing as a
  // function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  kestrix::Result<decode::ResponseData> chunk = decode::decode_response_data(bytes);
  if (!chunk.ok()) {
    std::fprintf(stderr, "%s\n", chunk.error().text().c_str());
    return 1;
  }
  // The table is decoded from the chunk, which first decompresses its data when the chunk says it
  // is compressed; an error at either step ends the program with status 1.
  kestrix::Result<decode::DataTable> table = decode::decode_data_table(*chunk);
  if (!table.ok()) {
    std::fprintf(stderr, "%s\n", table.error().text().c_str());
    return 1;
  }
  const auto trades = decode::parse_trade_ticks(*table);

  // A chunk without a compression description counts as algorithm 0 and is reported as plain, as
  // is any algorithm other than zstd.
  const int32_t algo = chunk->compression_description ? chunk->compression_description->algo : 0;
  std::printf("%zu bytes, %s, %zu columns, %zu trades\n", bytes.size(),
              algo == decode::kCompressionZstd ? "zstd" : "plain", table->headers.size(),
              trades.size());
  std::printf("%-8s  %-12s  %10s  %6s  %8s  %9s  %s\n", "date", "time", "sequence", "size",
              "exchange", "condition", "price");
  for (const types::TradeTick& t : trades) {
    std::printf("%-8d  %-12s  %10d  %6d  %8d  %9d  %.4f\n", t.date, TimeOfDay(t.ms_of_day).c_str(),
                t.sequence, t.size, t.exchange, t.condition,
                types::price_to_f64(t.price, t.price_type));
  }
  return 0;
}

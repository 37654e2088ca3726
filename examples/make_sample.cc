// Copyright (c) Kestrix developers.
//
// Writes the bundled sample chunk: five trades of one morning as a zstd-compressed ResponseData,
// encoded with the generated protobuf classes, the way the historical service sends them.
//
//   make_sample examples/data/trades.chunk

#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "endpoints.pb.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  // The sixteen header names must follow the order in which each row's values are appended below,
  // because a cell belongs to the header at its position and the parsers find each field by its
  // column name.
  endpoints::DataTable table;
  for (const char* header :
       {"ms_of_day", "sequence", "ext_condition1", "ext_condition2", "ext_condition3",
        "ext_condition4", "condition", "size", "exchange", "price", "condition_flags",
        "price_flags", "volume_type", "records_back", "price_type", "date"}) {
    table.add_headers(header);
  }
  struct Trade {
    int ms_of_day, sequence, condition, size, exchange, price;
  };
  const Trade trades[] = {
      {34200000, 1043118, 0, 100, 57, 18912500},  {34200012, 1043122, 115, 7, 4, 18913000},
      {34201337, 1043560, 0, 250, 1, 18910750},   {34205020, 1044877, 37, 12, 65, 18915625},
      {34210489, 1046301, 0, 1500, 57, 18920000},
  };
  for (const Trade& t : trades) {
    endpoints::DataValueList* row = table.add_data_table();
    // Appends one number cell to this row; each call fills the next column.
    auto number = [row](int64_t v) { row->add_values()->set_number(v); };
    number(t.ms_of_day);
    number(t.sequence);
    // The four ext_condition columns are all 255.
    for (int i = 0; i < 4; ++i) number(255);
    number(t.condition);
    number(t.size);
    number(t.exchange);
    // The price column holds a Price cell rather than a number: an integer value together with its
    // type, here five decimal places.
    endpoints::Price* price = row->add_values()->mutable_price();
    price->set_value(t.price);
    price->set_type(5);  // five decimal places: 18912500 is 189.125
    number(0);
    number(0);
    number(0);
    number(0);
    // The price_type column repeats the price cell's type, 5.
    number(5);
    number(20240102);
  }
  const std::string plain = table.SerializeAsString();

  // ZSTD_compressBound gives the worst-case frame size, so compressing at level 3 never runs out
  // of room; after the error check the string is cut to the real size.
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  const size_t size = ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3);
  if (ZSTD_isError(size)) {
    std::fprintf(stderr, "zstd: %s\n", ZSTD_getErrorName(size));
    return 1;
  }
  frame.resize(size);

  endpoints::ResponseData chunk;
  chunk.set_compressed_data(frame);
  chunk.mutable_compression_description()->set_algo(endpoints::Zstd);
  chunk.mutable_compression_description()->set_level(3);
  // original_size records the length of the uncompressed table bytes.
  chunk.set_original_size(static_cast<int32_t>(plain.size()));

  std::ofstream out(argv[1], std::ios::binary);
  out << chunk.SerializeAsString();
  // The check comes after the write, so both a failure to open the file and a failure to write it
  // end with status 1.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s: %zu table bytes, %zu compressed\n", argv[1], plain.size(), frame.size());
  return 0;
}

// Copyright (c) Kestrix developers.
//
// The decode seed corpus (corpus/decode/) reaches every record type and the list calls' entry, so
// that even a short run starts with every parser making records: each record type's answer as the
// server streams it, plain and compressed (<name>_chunks, <name>_zstd_chunks), makes records of
// that type in the fuzz target, and its chunks' tables through decode_data_table, compressed ones
// among them for the compressed answer. The seeds are judged against the full list of record types
// (KX_RECORD_TYPES), never against themselves: a seed generator that loses a record type's records
// fails here, also once the corpus has been made again. Every seed passes the target's checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <typeindex>

#include "fuzz/decode_fuzz.h"
#include "types/tick.h"

namespace kestrix::decode {
namespace {

void ExpectRecords(std::string_view name, std::type_index type) {
  for (const char* form : {"_chunks", "_zstd_chunks"}) {
    const std::string seed = std::string(name) + form;
    std::ifstream in(std::filesystem::path(KESTRIX_FUZZ_DIR) / "corpus/decode" / seed,
                     std::ios::binary);
    EXPECT_TRUE(in.is_open()) << seed << ": no such seed";
    const std::string input(std::istreambuf_iterator<char>(in), {});
    Reach reach;
    FuzzOne(input, reach);
    EXPECT_GT(reach.records[type], 0u) << seed << ": no records of its type";
    EXPECT_GT(reach.tables, 0u) << seed << ": no table through decode_data_table";
    if (std::string_view(form) == "_zstd_chunks") {
      EXPECT_GT(reach.zstd_tables, 0u) << seed << ": no compressed table through decode_data_table";
    }
  }
}

TEST(DecodeSeedsTest, StreamedChunksMakeRecordsOfEveryType) {
#define KX_EXPECT_RECORDS_(Record, name, ...) ExpectRecords(#name, typeid(types::Record));
  KX_RECORD_TYPES(KX_EXPECT_RECORDS_)
#undef KX_EXPECT_RECORDS_
}

// The target checks every value it decodes, and stops the process at the first that it rejects.
TEST(DecodeSeedsTest, EverySeedPasses) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KESTRIX_FUZZ_DIR) / "corpus/decode")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input(std::istreambuf_iterator<char>(in), {});
    Reach reach;
    FuzzOne(input, reach);
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.
//
// The decode seed corpus (corpus/decode/) reaches every record type, so that even a short run
// starts with every parser making records: each record type's answer as the server streams it,
// plain and compressed (<name>_chunks, <name>_zstd_chunks), makes records of that type in the fuzz
// target. The seeds are judged against the full list of record types (KX_RECORD_TYPES), never
// against themselves: a seed generator that loses a record type's records fails here, also once
// the corpus has been made again.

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
  }
}

TEST(DecodeSeedsTest, StreamedChunksMakeRecordsOfEveryType) {
#define KX_EXPECT_RECORDS_(Record, name, ...) ExpectRecords(#name, typeid(types::Record));
  KX_RECORD_TYPES(KX_EXPECT_RECORDS_)
#undef KX_EXPECT_RECORDS_
}

}  // namespace
}  // namespace kestrix::decode

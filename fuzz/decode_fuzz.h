// Copyright (c) Kestrix developers.
//
// The decode fuzz target's work on one input, with what the input reached: for the test that the
// seed corpus reaches every record type, and the list calls' entry (decode_data_table).

#ifndef KESTRIX_FUZZ_DECODE_FUZZ_H_
#define KESTRIX_FUZZ_DECODE_FUZZ_H_

#include <cstddef>
#include <map>
#include <string_view>
#include <typeindex>

namespace kestrix::decode {

struct Reach {
  std::map<std::type_index, size_t> records;  // by record type: the records the parsers made
  size_t tables = 0;       // chunks whose table decode_data_table decoded, as the list calls do
  size_t zstd_tables = 0;  // of those, the compressed ones
};

// Everything LLVMFuzzerTestOneInput does with `input`; adds what it reached to `reach`.
void FuzzOne(std::string_view input, Reach& reach);

}  // namespace kestrix::decode

#endif  // KESTRIX_FUZZ_DECODE_FUZZ_H_

// Copyright (c) Kestrix developers.

#include "decode/data_table.h"

#include <string>
#include <utility>

#include "decode/table_decoder.h"
#include "decode/zstd_state.h"

namespace kestrix::decode {

Result<std::string_view> plain_table_bytes(const ResponseData& chunk) {
  const int32_t algo =
      chunk.compression_description ? chunk.compression_description->algo : kCompressionNone;
  switch (algo) {
    case kCompressionNone: return std::string_view(chunk.compressed_data);
    case kCompressionZstd:
      return ZstdState::ForThisThread().Decompress(chunk.compressed_data, chunk.original_size);
    default: return Error::Decompress("unknown compression algorithm: " + std::to_string(algo));
  }
}

Result<DataTable> decode_data_table(const ResponseData& chunk) {
  // The plain bytes live in the thread's buffer only while they are decoded.
  Result<std::string_view> bytes = plain_table_bytes(chunk);
  if (!bytes.ok()) return std::move(bytes).error();
  return decode_table_bytes(*bytes);
}

}  // namespace kestrix::decode

// Copyright (c) Kestrix developers.

#include "decode/data_table.h"

#include <string>
#include <utility>

#include "decode/table_decoder.h"
#include "decode/zstd_state.h"

namespace kestrix::decode {

Result<DataTable> decode_data_table(const ResponseData& chunk) {
  const int32_t algo =
      chunk.compression_description ? chunk.compression_description->algo : kCompressionNone;
  switch (algo) {
    case kCompressionNone: return decode_table_bytes(chunk.compressed_data);
    case kCompressionZstd: {
      // The plain bytes live in the thread's buffer only while they are decoded.
      Result<std::string_view> plain =
          ZstdState::ForThisThread().Decompress(chunk.compressed_data, chunk.original_size);
      if (!plain.ok()) return std::move(plain).error();
      return decode_table_bytes(*plain);
    }
    default: return Error::Decompress("unknown compression algorithm: " + std::to_string(algo));
  }
}

}  // namespace kestrix::decode

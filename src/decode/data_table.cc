// Copyright (c) Kestrix developers.

#include "decode/data_table.h"

#include <string>
#include <utility>

#include "decode/table_decoder.h"
#include "decode/zstd_state.h"

namespace kestrix::decode {

namespace {

// Runs `decode` on the chunk's plain table bytes.
template <typename Decode>
auto WithPlainBytes(const ResponseData& chunk, Decode decode) -> decltype(decode("")) {
  const int32_t algo =
      chunk.compression_description ? chunk.compression_description->algo : kCompressionNone;
  switch (algo) {
    case kCompressionNone: return decode(chunk.compressed_data);
    case kCompressionZstd: {
      // The plain bytes live in the thread's buffer only while they are decoded.
      Result<std::string_view> plain =
          ZstdState::ForThisThread().Decompress(chunk.compressed_data, chunk.original_size);
      if (!plain.ok()) return std::move(plain).error();
      return decode(*plain);
    }
    default: return Error::Decompress("unknown compression algorithm: " + std::to_string(algo));
  }
}

}  // namespace

Result<DataTable> decode_data_table(const ResponseData& chunk) {
  return WithPlainBytes(chunk, [](std::string_view bytes) { return decode_table_bytes(bytes); });
}

Result<SlicedTable> decode_data_table_slices(const ResponseData& chunk, size_t slice_rows,
                                             RowSlices& slices) {
  return WithPlainBytes(chunk, [&](std::string_view bytes) {
    return decode_table_slices(bytes, slice_rows, slices);
  });
}

}  // namespace kestrix::decode

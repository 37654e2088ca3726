// Copyright (c) Kestrix developers.
//
// Turning one response chunk into its table.

#ifndef KESTRIX_DECODE_DATA_TABLE_H_
#define KESTRIX_DECODE_DATA_TABLE_H_

#include <string_view>

#include "decode/response.h"
#include "decode/table.h"
#include "decode/table_decoder.h"
#include "result.h"

namespace kestrix::decode {

// Decodes the table of one chunk: plain table bytes when the chunk has no compression
// description or algo 0, one zstd frame for algo 1 (on the calling thread's zstd state).
// Errors: Error::Decompress "unknown compression algorithm: N" for any other algo, or a zstd
// failure; Error::Decode with the decoder's text for malformed table bytes.
Result<DataTable> decode_data_table(const ResponseData& chunk);

// The chunk's plain table bytes, for TableSlices: the compressed data itself, or the frame
// decompressed into the calling thread's buffer, which holds them until the thread's next
// decompression. The same Error::Decompress errors as decode_data_table.
Result<std::string_view> plain_table_bytes(const ResponseData& chunk);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_DATA_TABLE_H_

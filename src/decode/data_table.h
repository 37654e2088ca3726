// Copyright (c) Kestrix developers.
//
// Turning one response chunk into its table.

#ifndef KESTRIX_DECODE_DATA_TABLE_H_
#define KESTRIX_DECODE_DATA_TABLE_H_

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

// The same, with the rows handed over in slices as decode_table_slices does.
Result<SlicedTable> decode_data_table_slices(const ResponseData& chunk, size_t slice_rows,
                                             RowSlices& slices);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_DATA_TABLE_H_

// Copyright (c) Kestrix developers.
//
// Decoding of plain table bytes (a serialized DataTable) into a DataTable.

#ifndef KESTRIX_DECODE_TABLE_DECODER_H_
#define KESTRIX_DECODE_TABLE_DECODER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/table.h"
#include "result.h"

namespace kestrix::decode {

// Fails with Error::Decode carrying the decoder's text, such as "failed to decode Protobuf
// message: DataTable.headers: invalid string value: data is not UTF-8 encoded".
Result<DataTable> decode_table_bytes(std::string_view bytes);

// Receives the rows of a table in slices, while the table decodes.
class RowSlices {
 public:
  virtual ~RowSlices() = default;
  // The next rows, in order, with the headers read before them. The rows are destroyed after the
  // call unless moved from.
  virtual void Take(std::span<const std::string> headers, std::span<DataValueList> rows) = 0;
};

// What decode_table_slices read besides the rows.
struct SlicedTable {
  std::vector<std::string> headers;
  // False when a header followed rows already handed over, which so had too few headers:
  // decoding stopped there, and the table must be decoded whole instead.
  bool complete = true;
};

// Decodes like decode_table_bytes, with the same errors, but hands the rows over in slices of
// `slice_rows` (> 0) as they are decoded instead of keeping them, so that the cells of a slice are
// read back while they are still in cache and their memory serves the next slice.
Result<SlicedTable> decode_table_slices(std::string_view bytes, size_t slice_rows,
                                        RowSlices& slices);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_TABLE_DECODER_H_

// Copyright (c) Kestrix developers.
//
// Decoding of plain table bytes (a serialized DataTable) a slice of rows at a time.

#ifndef KESTRIX_DECODE_TABLE_SLICES_H_
#define KESTRIX_DECODE_TABLE_SLICES_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decode/table.h"
#include "result.h"

namespace kestrix::decode {

// Decodes plain table bytes a slice of rows at a time, on request, with the errors of
// decode_table_bytes, so that the cells of a slice are read back while they are still in cache and
// their memory serves the next slice.
//
//   TableSlices slices(bytes, 256);
//   for (;;) {
//     Result<std::span<DataValueList>> rows = slices.Next();
//     if (!rows.ok()) ...;          // the table's error
//     if (rows->empty()) break;     // the end
//     use(slices.headers(), *rows);
//   }
//
// The headers hold for every row, but a table may have headers after rows: all are known only at
// the end.
//
// A decoder lives on one thread's stack, inside the scope that made it: its rows take their cells
// from blocks of that thread (decode/cell_block.h).
class TableSlices {
 public:
  // `bytes` must outlive the decoder; `slice_rows` > 0.
  TableSlices(std::string_view bytes, size_t slice_rows);
  TableSlices(const TableSlices&) = delete;
  TableSlices& operator=(const TableSlices&) = delete;
  ~TableSlices();

  // The next rows, in order: at most `slice_rows`, and fewer only for the last; none at the end.
  // They stay until the next call and may be moved from. After an error or the end, do not call
  // again.
  Result<std::span<DataValueList>> Next();

  // The headers read so far: those before the rows handed over last; after the end, all of them.
  std::span<const std::string> headers() const;

 private:
  class Decoder;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_TABLE_SLICES_H_

// Copyright (c) Kestrix developers.

#include "decode/table_slices.h"

#include <memory>
#include <span>
#include <string>

#include "decode/cell_block.h"
#include "decode/table_reader.h"

namespace kestrix::decode {

class TableSlices::Decoder {
 public:
  Decoder(std::string_view bytes, size_t slice_rows) : reader_(bytes), slice_rows_(slice_rows) {
    reader_.ReserveHeaders(&table_);
    table_.data_table.reserve(slice_rows);
  }

  Result<std::span<DataValueList>> Next() {
    // A slice's cells go back to their blocks before the next slice takes new ones: the same
    // memory, still in cache, serves again.
    table_.data_table.clear();
    if (!reader_.Decode(&table_, slice_rows_)) return Error::Decode(reader_.FailureText());
    return std::span<DataValueList>(table_.data_table);
  }

  std::span<const std::string> headers() const { return table_.headers; }

 private:
  const CellBlocks blocks_;  // the rows' cells; closed after the rows have gone
  internal::TableReader reader_;
  DataTable table_;  // the headers, and the slice handed over last
  const size_t slice_rows_;
};

TableSlices::TableSlices(std::string_view bytes, size_t slice_rows)
    : decoder_(std::make_unique<Decoder>(bytes, slice_rows)) {}

TableSlices::~TableSlices() = default;

Result<std::span<DataValueList>> TableSlices::Next() { return decoder_->Next(); }

std::span<const std::string> TableSlices::headers() const { return decoder_->headers(); }

}  // namespace kestrix::decode

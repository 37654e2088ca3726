// Copyright (c) Kestrix developers.

#include "decode/table_decoder.h"

#include "decode/cell_block.h"
#include "decode/table_reader.h"

namespace kestrix::decode {

Result<DataTable> decode_table_bytes(std::string_view bytes) {
  const CellBlocks blocks;  // the rows' cells, for as long as the decoder runs
  internal::TableReader reader(bytes);
  DataTable table;
  reader.ReserveHeaders(&table);
  if (!reader.Decode(&table)) return Error::Decode(reader.FailureText());
  return table;
}

}  // namespace kestrix::decode

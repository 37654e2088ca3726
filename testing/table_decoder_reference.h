// Copyright (c) Kestrix developers.
//
// The table decoder (decode/table_decoder.h) as it was before it took its cells from blocks and
// stopped counting every row ahead: one heap allocation per row, sized by a scan of the row. It is
// the oracle that the library's decoder must match on every input, tables and error texts alike.

#ifndef KESTRIX_TESTING_TABLE_DECODER_REFERENCE_H_
#define KESTRIX_TESTING_TABLE_DECODER_REFERENCE_H_

#include <string_view>

#include "decode/table.h"
#include "result.h"

namespace kestrix::testing::table_decoder_reference {

// decode::decode_table_bytes, the plain way.
Result<decode::DataTable> decode_table_bytes(std::string_view bytes);

}  // namespace kestrix::testing::table_decoder_reference

#endif  // KESTRIX_TESTING_TABLE_DECODER_REFERENCE_H_

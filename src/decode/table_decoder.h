// Copyright (c) Kestrix developers.
//
// Decoding of plain table bytes (a serialized DataTable) into a DataTable.

#ifndef KESTRIX_DECODE_TABLE_DECODER_H_
#define KESTRIX_DECODE_TABLE_DECODER_H_

#include <string_view>

#include "decode/table.h"
#include "result.h"

namespace kestrix::decode {

// Fails with Error::Decode carrying the decoder's text, such as "failed to decode Protobuf
// message: DataTable.headers: invalid string value: data is not UTF-8 encoded".
Result<DataTable> decode_table_bytes(std::string_view bytes);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_TABLE_DECODER_H_

// Copyright (c) Kestrix developers.
//
// One message of a response stream (a chunk): the table bytes, plain or zstd-compressed.

#ifndef KESTRIX_DECODE_RESPONSE_H_
#define KESTRIX_DECODE_RESPONSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrix::decode {

// CompressionAlgo numbers; any other is refused when the chunk is decoded.
inline constexpr int32_t kCompressionNone = 0;
inline constexpr int32_t kCompressionZstd = 1;

struct CompressionDescription {
  int32_t algo = 0;
  int32_t level = 0;  // the server's compression level; never read
};

struct ResponseData {
  std::string compressed_data;
  // Absent means plain.
  std::optional<CompressionDescription> compression_description;
  // Size of the plain table bytes as the server states it: a sizing hint, never trusted.
  int32_t original_size = 0;
};

// Decodes the bytes of one stream message. Fails with Error::Decode carrying the decoder's text,
// such as "failed to decode Protobuf message: ResponseData.compressed_data: buffer underflow".
Result<ResponseData> decode_response_data(std::string_view bytes);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_RESPONSE_H_

// Copyright (c) Kestrix developers.

#include "decode/response.h"

#include "decode/message_fields.h"
#include "decode/wire_reader.h"

namespace kestrix::decode {

namespace {

using internal::AddPath;
using internal::kCompressionDescriptionFields;
using internal::kCompressionDescriptionName;
using internal::kResponseDataCompressedData;
using internal::kResponseDataCompressionDescription;
using internal::kResponseDataFields;
using internal::kResponseDataName;
using internal::kResponseDataOriginalSize;

// A repeated description merges into the one already read: fields it lacks keep their values.
bool DecodeCompression(wire::Reader& r, CompressionDescription* description, int depth) {
  // Field 1 sets algo and field 2 sets level, each cut to int32. A field that is absent leaves its
  // member as it is, which is why a repeated description merges into the first.
  return wire::ReadTwoVarintMessage(
      r, kCompressionDescriptionName, kCompressionDescriptionFields, depth,
      [description](uint64_t v) { description->algo = static_cast<int32_t>(v); },
      [description](uint64_t v) { description->level = static_cast<int32_t>(v); });
}

// Reads keys until the reader reaches its end. A repeated compressed_data or original_size
// replaces the earlier value, and each field failure gets that field's path added to its text.
bool DecodeResponse(wire::Reader& r, ResponseData* response) {
  const int depth = wire::kRecursionLimit;
  while (r.pos() < r.end()) {
    uint64_t key;
    if (!r.ReadVarint(&key)) return false;
    switch (key) {
      case kResponseDataCompressedData.key(): {
        std::string_view bytes;
        // The failure text is prefixed with the field path, e.g. "ResponseData.compressed_data:
        // buffer underflow".
        if (!r.ReadBytes(&bytes)) return AddPath(r, kResponseDataCompressedData);
        response->compressed_data.assign(bytes);
        break;
      }
      case kResponseDataCompressionDescription.key(): {
        auto& description = response->compression_description;
        // The description is created only on its first occurrence, so a later one merges into it.
        // An empty description still becomes present, with algo 0.
        if (!description) description.emplace();
        if (!DecodeCompression(r, &*description, depth)) {
          return AddPath(r, kResponseDataCompressionDescription);
        }
        break;
      }
      case kResponseDataOriginalSize.key(): {
        uint64_t value;
        if (!r.ReadVarint(&value)) return AddPath(r, kResponseDataOriginalSize);
        // Only the low 32 bits are kept: 2^32 + 20 gives 20.
        response->original_size = static_cast<int32_t>(value);
        break;
      }
      default:
        // The key carries the wire type, so a known field number with the wrong wire type lands
        // here too. Its failure text still names the field, as the tests show.
        if (!r.OtherField(key, kResponseDataName, kResponseDataFields, depth)) return false;
    }
  }
  return true;
}

}  // namespace

Result<ResponseData> decode_response_data(std::string_view bytes) {
  wire::Reader reader(bytes);
  ResponseData response;
  // The decoder's accumulated failure text becomes the Error::Decode message.
  if (!DecodeResponse(reader, &response)) return Error::Decode(reader.FailureText());
  return response;
}

}  // namespace kestrix::decode

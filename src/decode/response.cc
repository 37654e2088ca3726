// Copyright (c) Kestrix developers.

#include "decode/response.h"

#include "decode/wire_reader.h"

namespace kestrix::decode {

namespace {

using wire::FieldInfo;
using wire::Key;
using wire::kLen;
using wire::kVarint;

constexpr FieldInfo kResponseFields[] = {
    {"compressed_data", kLen}, {"compression_description", kLen}, {"original_size", kVarint}};
constexpr FieldInfo kCompressionFields[] = {{"algo", kVarint}, {"level", kVarint}};

// A repeated description merges into the one already read: fields it lacks keep their values.
bool DecodeCompression(wire::Reader& r, CompressionDescription* description, int depth) {
  return wire::ReadTwoVarintMessage(
      r, "CompressionDescription", kCompressionFields, depth,
      [description](uint64_t v) { description->algo = static_cast<int32_t>(v); },
      [description](uint64_t v) { description->level = static_cast<int32_t>(v); });
}

bool DecodeResponse(wire::Reader& r, ResponseData* response) {
  const int depth = wire::kRecursionLimit;
  while (r.pos() < r.end()) {
    uint64_t key;
    if (!r.ReadVarint(&key)) return false;
    switch (key) {
      case Key(1, kLen): {
        std::string_view bytes;
        if (!r.ReadBytes(&bytes)) return r.AddPath("ResponseData", "compressed_data");
        response->compressed_data.assign(bytes);
        break;
      }
      case Key(2, kLen): {
        auto& description = response->compression_description;
        if (!description) description.emplace();
        if (!DecodeCompression(r, &*description, depth)) {
          return r.AddPath("ResponseData", "compression_description");
        }
        break;
      }
      case Key(3, kVarint): {
        uint64_t value;
        if (!r.ReadVarint(&value)) return r.AddPath("ResponseData", "original_size");
        response->original_size = static_cast<int32_t>(value);
        break;
      }
      default:
        if (!r.OtherField(key, "ResponseData", kResponseFields, depth)) return false;
    }
  }
  return true;
}

}  // namespace

Result<ResponseData> decode_response_data(std::string_view bytes) {
  wire::Reader reader(bytes);
  ResponseData response;
  if (!DecodeResponse(reader, &response)) return Error::Decode(reader.FailureText());
  return response;
}

}  // namespace kestrix::decode

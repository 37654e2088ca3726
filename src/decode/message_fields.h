// Copyright (c) Kestrix developers.
//
// The fields of the messages that the decode layer reads by hand (decode/message_fields.def), as
// constants: one per field (kResponseDataCompressedData, kDataValuePrice, kPriceValue, ...), whose
// key() is a switch label, and for each message its name in error paths (kDataValueName) and its
// fields by number, as Reader::OtherField takes them (kDataValueFields). Only the decode layer's
// own files include it.

#ifndef KESTRIX_DECODE_MESSAGE_FIELDS_H_
#define KESTRIX_DECODE_MESSAGE_FIELDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/wire_reader.h"

namespace kestrix::decode::internal {

using wire::FieldInfo;
using wire::Key;
using wire::kLen;
using wire::kVarint;

// A field of a message read by hand.
struct MessageField {
  const char* message;  // the message's name in error paths
  uint32_t number;
  FieldInfo info;

  constexpr uint64_t key() const { return Key(number, info.type); }
};

// One constant per field.
#define KX_FIELD(Message, Field, number, type, name) \
  inline constexpr MessageField k##Message##Field = {#Message, number, {name, type}};
#include "decode/message_fields.def"

inline constexpr MessageField kAllMessageFields[] = {
#define KX_FIELD(Message, Field, number, type, name) k##Message##Field,
#include "decode/message_fields.def"
};

constexpr size_t FieldCount(std::string_view message) {
  size_t count = 0;
  for (const MessageField& f : kAllMessageFields) count += message == f.message;
  return count;
}

// The fields of `message` by number, as Reader::OtherField takes them. A number past the
// message's field count (a gap) does not compile (at() throws), nor does a repeated one.
template <size_t N>
constexpr std::array<FieldInfo, N> FieldsOf(std::string_view message) {
  std::array<FieldInfo, N> fields{};
  for (const MessageField& f : kAllMessageFields) {
    if (message != f.message) continue;
    if (fields.at(f.number - 1).name != nullptr) throw "a field number given twice";
    fields.at(f.number - 1) = f.info;
  }
  return fields;
}

// For each message: kDataValueName, its name in error paths, and kDataValueFields.
#define KX_MESSAGE_FIELDS(Message)                                  \
  static_assert(FieldCount(#Message) > 0, #Message " has no rows"); \
  inline constexpr const char* k##Message##Name = #Message;         \
  inline constexpr auto k##Message##Fields = FieldsOf<FieldCount(#Message)>(#Message);
KX_MESSAGE_FIELDS(ResponseData)
KX_MESSAGE_FIELDS(CompressionDescription)
KX_MESSAGE_FIELDS(DataTable)
KX_MESSAGE_FIELDS(DataValueList)
KX_MESSAGE_FIELDS(DataValue)
KX_MESSAGE_FIELDS(Price)
KX_MESSAGE_FIELDS(ZonedDateTime)
#undef KX_MESSAGE_FIELDS

// wire::ReadTwoVarintMessage reads these three messages: fields 1 and 2 (which FieldsOf ensures),
// both varints.
static_assert(kCompressionDescriptionAlgo.info.type == kVarint &&
              kCompressionDescriptionLevel.info.type == kVarint);
static_assert(kPriceValue.info.type == kVarint && kPriceType.info.type == kVarint);
static_assert(kZonedDateTimeEpochMs.info.type == kVarint &&
              kZonedDateTimeZone.info.type == kVarint);

// Adds the field's "Message.field" to the failure's path; returns false, for
// `return AddPath(r, field)`.
inline bool AddPath(wire::Reader& r, const MessageField& field) {
  return r.AddPath(field.message, field.info.name);
}

}  // namespace kestrix::decode::internal

#endif  // KESTRIX_DECODE_MESSAGE_FIELDS_H_

// Copyright (c) Kestrix developers.

#include "testing/decode_oracle.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/wire_reader.h"
#include "endpoints.pb.h"

namespace kestrix::testing::decode_oracle {

using decode::DataTable;
using decode::DataValue;
using decode::DataValueList;
using decode::ResponseData;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// The generated parser's verdict, without its log lines for strings that are not UTF-8.
bool Parse(std::string_view bytes, Message* message) {
  const google::protobuf::LogSilencer quiet;
  return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Whether `message`, or a message within it, kept as unknown a field whose number it knows: a
// known field that came with another wire type.
bool HasKnownFieldAsUnknown(const Message& message) {
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  const google::protobuf::UnknownFieldSet& unknown = reflection.GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (message.GetDescriptor()->FindFieldByNumber(unknown.field(i).number()) != nullptr) {
      return true;
    }
  }
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      if (HasKnownFieldAsUnknown(reflection.GetMessage(message, field))) return true;
      continue;
    }
    for (int i = 0, n = reflection.FieldSize(message, field); i < n; ++i) {
      if (HasKnownFieldAsUnknown(reflection.GetRepeatedMessage(message, field, i))) return true;
    }
  }
  return false;
}

// The messages of our protocol with the members of each oneof as plain fields, so that a member
// read after another does not replace it.
class WithoutOneofs {
 public:
  WithoutOneofs() {
    google::protobuf::FileDescriptorProto file;
    endpoints::DataValue::descriptor()->file()->CopyTo(&file);
    for (google::protobuf::DescriptorProto& type : *file.mutable_message_type()) Flatten(&type);
    pool_.BuildFile(file);
  }

  // The generated parser's reading of `bytes` as the type of `like`; null if it refuses them.
  std::unique_ptr<Message> Read(std::string_view bytes, const Message& like) {
    const google::protobuf::Descriptor* type =
        pool_.FindMessageTypeByName(like.GetDescriptor()->full_name());
    std::unique_ptr<Message> message(factory_.GetPrototype(type)->New());
    if (!Parse(bytes, message.get())) return nullptr;
    return message;
  }

 private:
  static void Flatten(google::protobuf::DescriptorProto* type) {
    type->clear_oneof_decl();
    for (google::protobuf::FieldDescriptorProto& field : *type->mutable_field()) {
      field.clear_oneof_index();
      field.clear_proto3_optional();
    }
    for (google::protobuf::DescriptorProto& nested : *type->mutable_nested_type()) Flatten(&nested);
  }

  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_{&pool_};
};

// Whether the bytes that the generated parser read into `message` hold a known field of another
// wire type: one it kept as unknown, or one inside a oneof member that a later member replaced
// (a price, say, then a number in the same value), which it dropped with the member. Seen in the
// bytes read again with no member replacing another.
bool HasKnownFieldOfOtherWireType(std::string_view bytes, const Message& message) {
  if (HasKnownFieldAsUnknown(message)) return true;
  static WithoutOneofs flat;
  const std::unique_ptr<Message> kept = flat.Read(bytes, message);
  return kept != nullptr && HasKnownFieldAsUnknown(*kept);
}

// Whether `bytes` hold, anywhere, `continued` bytes with the high bit set followed by a last byte
// that `last` accepts: a varint of `continued` + 1 bytes of that shape.
template <typename Last>
bool HasVarintOfShape(std::string_view bytes, size_t continued, Last last) {
  size_t run = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x80) {
      ++run;
      continue;
    }
    if (run >= continued && last(byte)) return true;
    run = 0;
  }
  return false;
}

// A key above 2^32 - 1 in five bytes.
bool HasFiveByteKeyOver32Bits(std::string_view bytes) {
  return HasVarintOfShape(bytes, 4, [](uint8_t last) { return last >= 0x10; });
}

// A varint of ten bytes whose last byte exceeds 1.
bool HasTenByteVarintOver64Bits(std::string_view bytes) {
  return HasVarintOfShape(bytes, 9, [](uint8_t last) { return last > 1; });
}

// How a walk over the fields of a message went: whether the fields are well formed, and whether a
// key or a length among them is written in more than five bytes.
enum class Keys { kMalformed, kShort, kPadded };

Keys Worse(Keys a, Keys b) {
  if (a == Keys::kMalformed || b == Keys::kMalformed) return Keys::kMalformed;
  return a == Keys::kPadded || b == Keys::kPadded ? Keys::kPadded : Keys::kShort;
}

// Reads a varint of at most ten bytes, as both parsers allow, at `*at`; `*length` is the bytes
// it took.
bool ReadVarint(std::string_view bytes, size_t* at, uint64_t* value, size_t* length) {
  uint64_t v = 0;
  for (size_t i = 0; i < 10 && *at + i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[*at + i]);
    v |= uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) {
      *value = v;
      *length = i + 1;
      *at += i + 1;
      return true;
    }
  }
  return false;
}

// Walks the fields of `bytes` from `*at` as those of a message of `type` (null for an unknown
// group's), into the messages its known fields hold, to the end of the bytes or, inside a group,
// to the end of group `group`. Every key and length is read where it stands, so a varint is
// judged by its place: one of more than ten bytes anywhere leaves the fields malformed.
Keys WalkFields(std::string_view bytes, size_t* at, const google::protobuf::Descriptor* type,
                int depth, uint64_t group) {
  if (depth == 0) return Keys::kMalformed;
  Keys seen = Keys::kShort;
  while (*at < bytes.size()) {
    uint64_t key;
    uint64_t value;
    size_t length;
    if (!ReadVarint(bytes, at, &key, &length)) return Keys::kMalformed;
    if (length > 5) seen = Keys::kPadded;
    const uint64_t number = key >> 3;
    switch (key & 7) {
      case 0:
        if (!ReadVarint(bytes, at, &value, &length)) return Keys::kMalformed;
        break;
      case 1:
      case 5: {
        const size_t size = (key & 7) == 1 ? 8 : 4;
        if (bytes.size() - *at < size) return Keys::kMalformed;
        *at += size;
        break;
      }
      case 2: {
        if (!ReadVarint(bytes, at, &value, &length)) return Keys::kMalformed;
        if (length > 5) seen = Keys::kPadded;
        if (value > bytes.size() - *at) return Keys::kMalformed;
        const std::string_view payload = bytes.substr(*at, value);
        *at += value;
        const FieldDescriptor* field = type == nullptr || number > INT32_MAX
                                           ? nullptr
                                           : type->FindFieldByNumber(static_cast<int>(number));
        if (field != nullptr && field->type() == FieldDescriptor::TYPE_MESSAGE) {
          size_t inner = 0;
          seen = Worse(seen, WalkFields(payload, &inner, field->message_type(), depth - 1, 0));
          if (seen == Keys::kMalformed) return seen;
        }
        break;
      }
      case 3:
        seen = Worse(seen, WalkFields(bytes, at, nullptr, depth - 1, number));
        if (seen == Keys::kMalformed) return seen;
        break;
      case 4: return group == number && group != 0 ? seen : Keys::kMalformed;
      default: return Keys::kMalformed;
    }
  }
  return group == 0 ? seen : Keys::kMalformed;
}

// Whether `bytes`, read as `type`, are well formed with a key or a length written in more than
// five bytes, which we read and the generated parser refuses.
bool HasPaddedKeyOrLength(std::string_view bytes, const google::protobuf::Descriptor& type) {
  size_t at = 0;
  return WalkFields(bytes, &at, &type, 2 * decode::wire::kRecursionLimit, 0) == Keys::kPadded;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether our failure with `error`, on bytes that the generated parser read into `message`, is one
// of the ways in which we are stricter by design.
bool StricterByDesign(std::string_view bytes, const Message& message, std::string_view error) {
  if (Contains(error, "invalid wire type: ")) return HasKnownFieldOfOtherWireType(bytes, message);
  if (Contains(error, "invalid key value: ")) return HasFiveByteKeyOver32Bits(bytes);
  if (Contains(error, "invalid varint")) return HasTenByteVarintOver64Bits(bytes);
  return false;
}

// Whether the two sides agree on the validity of `bytes`, given the generated parser's verdict
// `parsed` and the message it read: nothing when they do, else what differs. `*both_decoded` tells
// whether the values are to be compared.
template <typename Ours>
std::optional<std::string> Validity(std::string_view bytes, const Result<Ours>& ours, bool parsed,
                                    const Message& message, bool* both_decoded) {
  *both_decoded = false;
  if (parsed && ours.ok()) {
    if (HasKnownFieldOfOtherWireType(bytes, message)) {
      return "decoded a known field of another wire type, which the generated parser kept as "
             "unknown or dropped";
    }
    *both_decoded = true;
    return std::nullopt;
  }
  if (!parsed && !ours.ok()) return std::nullopt;
  if (ours.ok()) {
    if (HasPaddedKeyOrLength(bytes, *message.GetDescriptor())) return std::nullopt;
    return "decoded, but the generated parser refused the bytes";
  }
  const std::string error = ours.error().text();
  if (StricterByDesign(bytes, message, error)) return std::nullopt;
  return "failed (" + error + "), but the generated parser decoded the bytes";
}

DataValue FromGenerated(const endpoints::DataValue& v) {
  switch (v.data_type_case()) {
    case endpoints::DataValue::kText: return DataValue::OfText(v.text());
    case endpoints::DataValue::kNumber: return DataValue::OfNumber(v.number());
    case endpoints::DataValue::kPrice:
      return DataValue::OfPrice({v.price().value(), v.price().type()});
    case endpoints::DataValue::kTimestamp:
      return DataValue::OfTimestamp({v.timestamp().epoch_ms(), v.timestamp().zone()});
    case endpoints::DataValue::kNullValue: return DataValue::OfNullValue(v.null_value());
    case endpoints::DataValue::DATA_TYPE_NOT_SET: break;
  }
  return DataValue();
}

DataTable FromGenerated(const endpoints::DataTable& message) {
  DataTable table;
  table.headers.assign(message.headers().begin(), message.headers().end());
  for (const endpoints::DataValueList& row : message.data_table()) {
    DataValueList& out = table.data_table.emplace_back();
    for (const endpoints::DataValue& cell : row.values()) out.values.push_back(FromGenerated(cell));
  }
  return table;
}

}  // namespace

std::optional<std::string> TableDisagreement(std::string_view bytes,
                                             const Result<DataTable>& ours) {
  endpoints::DataTable message;
  const bool parsed = Parse(bytes, &message);
  bool both_decoded;
  if (auto differs = Validity(bytes, ours, parsed, message, &both_decoded)) return differs;
  if (!both_decoded) return std::nullopt;
  const DataTable want = FromGenerated(message);
  if (ours->headers != want.headers) return "headers differ";
  if (ours->data_table.size() != want.data_table.size()) {
    return std::to_string(ours->data_table.size()) + " rows, want " +
           std::to_string(want.data_table.size());
  }
  for (size_t i = 0; i < want.data_table.size(); ++i) {
    if (ours->data_table[i] != want.data_table[i]) return "row " + std::to_string(i) + " differs";
  }
  return std::nullopt;
}

std::optional<std::string> VerdictDisagreement(std::string_view bytes, const Result<void>& ours,
                                               std::optional<DataTable>* table) {
  table->reset();
  endpoints::DataTable message;
  const bool parsed = Parse(bytes, &message);
  bool both_decoded;
  if (auto differs = Validity(bytes, ours, parsed, message, &both_decoded)) return differs;
  if (both_decoded) *table = FromGenerated(message);
  return std::nullopt;
}

std::optional<std::string> ResponseDisagreement(std::string_view bytes,
                                                const Result<ResponseData>& ours) {
  endpoints::ResponseData message;
  const bool parsed = Parse(bytes, &message);
  bool both_decoded;
  if (auto differs = Validity(bytes, ours, parsed, message, &both_decoded)) return differs;
  if (!both_decoded) return std::nullopt;
  if (ours->compressed_data != message.compressed_data()) return "compressed_data differs";
  if (ours->original_size != message.original_size()) return "original_size differs";
  if (ours->compression_description.has_value() != message.has_compression_description()) {
    return "compression_description presence differs";
  }
  if (message.has_compression_description() &&
      (ours->compression_description->algo != message.compression_description().algo() ||
       ours->compression_description->level != message.compression_description().level())) {
    return "compression_description differs";
  }
  return std::nullopt;
}

namespace {

// The room a zstd chunk gives its plain bytes: the content size its frame states, else the larger
// of 1 MiB and original_size (a negative one counting as none).
uint64_t Room(const ResponseData& chunk) {
  const std::string& data = chunk.compressed_data;
  const unsigned long long stated = ZSTD_getFrameContentSize(data.data(), data.size());
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR) return stated;
  return std::max<uint64_t>(uint64_t{1} << 20,
                            static_cast<uint64_t>(std::max(chunk.original_size, 0)));
}

constexpr uint64_t kLimit = uint64_t{256} << 20;

// zstd's one-shot decoder on a fresh context, into a destination of `room` bytes.
Result<std::string> Decompress(std::string_view frame, uint64_t room) {
  std::string plain(room, '\0');
  const size_t size = ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) return Error::Decompress(ZSTD_getErrorName(size));
  plain.resize(size);
  return plain;
}

// The plain size of the frames in `data` as zstd's streaming decoder reads them, one after the
// other, with no destination size given; none when it fails, or once it has made more than `most`
// bytes.
std::optional<uint64_t> StreamedSize(std::string_view data, uint64_t most) {
  if (data.empty()) return 0;  // no frame: nothing, as the one-shot decoder reads it
  const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> stream(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::vector<char> out(1 << 16);
  uint64_t made = 0;
  size_t left = 1;
  for (;;) {
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    left = ZSTD_decompressStream(stream.get(), &to, &in);
    if (ZSTD_isError(left)) return std::nullopt;
    made += to.pos;
    if (made > most) return std::nullopt;
    // Done once every byte is read and the decoder has nothing more to give.
    if (in.pos == in.size && to.pos < to.size) break;
  }
  if (left != 0) return std::nullopt;  // a frame cut short
  return made;
}

}  // namespace

std::optional<std::string> PlainBytesDisagreement(const ResponseData& chunk,
                                                  const std::optional<std::string>& compressed_from,
                                                  const Result<std::string_view>& ours) {
  const int32_t algo = chunk.compression_description ? chunk.compression_description->algo
                                                     : decode::kCompressionNone;
  if (algo == decode::kCompressionNone) {
    if (!ours.ok()) return "plain bytes refused: " + ours.error().text();
    if (*ours != chunk.compressed_data) return "plain bytes are not compressed_data";
    return std::nullopt;
  }
  if (algo != decode::kCompressionZstd) {
    if (ours.ok() ||
        !Contains(ours.error().text(), "unknown compression algorithm: " + std::to_string(algo))) {
      return "algo " + std::to_string(algo) + " not refused as unknown";
    }
    return std::nullopt;
  }
  const uint64_t room = Room(chunk);
  if (room > kLimit) {
    // Refused rather than allocated, whatever the frame holds.
    const std::string refusal = "decompressed size " + std::to_string(room) +
                                " exceeds the limit of " + std::to_string(kLimit) + " bytes";
    if (ours.ok() || !Contains(ours.error().text(), refusal)) {
      return "a room of " + std::to_string(room) + " bytes not refused (\"" + refusal + "\")";
    }
    return std::nullopt;
  }
  if (ours.ok()) {
    if (compressed_from && *ours != *compressed_from) {
      return "decompressed " + std::to_string(ours->size()) + " bytes, not the " +
             std::to_string(compressed_from->size()) + " bytes compressed";
    }
    // One byte more than the library found: a frame that holds more fails here.
    Result<std::string> separate = Decompress(chunk.compressed_data, ours->size() + 1);
    if (!separate.ok()) {
      return "decompressed " + std::to_string(ours->size()) +
             " bytes, where a separate decompression into one more fails: " +
             separate.error().text();
    }
    if (*separate != *ours) {
      return "decompressed " + std::to_string(ours->size()) + " bytes, a separate decompression " +
             std::to_string(separate->size());
    }
    if (ours->size() > room) return "decompressed more than the chunk gives room for";
    return std::nullopt;
  }
  // Refused.
  if (compressed_from) {
    if (compressed_from->size() > room) return std::nullopt;
    return "refused (" + ours.error().text() + ") a frame of " +
           std::to_string(compressed_from->size()) + " bytes, with room for " +
           std::to_string(room);
  }
  // Without knowing the bytes: zstd's streaming decoder, reading the frames in turn with no room
  // given, must not find them whole within that room.
  const std::optional<uint64_t> streamed = StreamedSize(chunk.compressed_data, room);
  if (streamed && *streamed <= room) {
    return "refused (" + ours.error().text() + ") frames that zstd reads whole, " +
           std::to_string(*streamed) + " bytes";
  }
  return std::nullopt;
}

}  // namespace kestrix::testing::decode_oracle

// Copyright (c) Kestrix developers.
//
// The Protocol Buffers wire format, read by hand for the response messages: a cursor over the
// bytes of one message, varints with a one-byte fast path, keys, length-delimited fields, and the
// skipping of unknown fields of every wire type, groups included.
//
// The error texts reach users, so which fault a malformed input reports is fixed: every read
// runs against the end of the whole input, not against the length of the enclosing message, and
// after the fields of a nested message the cursor must stand exactly at the message's declared
// end. A failure records one description; each enclosing field then adds its
// "Message.field" on the way out, so the text names the path from the innermost field outward:
//
//   failed to decode Protobuf message: Price.value: DataValue.data_type: DataValueList.values:
//   DataTable.data_table: invalid varint
//
// Descriptions and the conditions that give them:
//   "invalid varint"              a varint where no byte is left, whose bytes end before its last
//                                 byte, that runs past 10 bytes, or whose 10th byte exceeds 1
//                                 (more than 64 bits)
//   "invalid key value: K"        a key above 2^32 - 1 (checked first)
//   "invalid wire type value: W"  a key whose low three bits are 6 or 7 (checked second)
//   "invalid tag value: 0"        a key with field number 0 (checked third)
//   "invalid wire type: X (expected Y)"
//                                 a known field met with another wire type
//   "buffer underflow"            a length (string, bytes, message, skipped field) or a skipped
//                                 fixed32/fixed64 reaching past the end of the input
//   "delimited length exceeded"   the fields of a nested message ran past its declared length
//   "unexpected end group tag"    an end-group key where a field starts, or one that closes a
//                                 group of another field number
//   "invalid string value: data is not UTF-8 encoded"
//                                 a string field (header, text cell) that is not strict UTF-8
//   "recursion limit reached"     nesting of messages and skipped groups beyond 100 levels
//   "length delimiter exceeds maximum usize value"
//                                 a length that does not fit size_t; only a bare length prefix
//                                 can give it. Inside a message every length is compared, as a
//                                 64-bit number, with the bytes left, so an oversized one is a
//                                 buffer underflow and these messages never produce this text.
// Errors met while skipping an unknown field add no path entry of their own.

#ifndef KESTRIX_DECODE_WIRE_READER_H_
#define KESTRIX_DECODE_WIRE_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::decode::wire {

enum class WireType : uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// Short names for the two wire types of nearly every field the decoders read.
inline constexpr WireType kLen = WireType::kLengthDelimited;
inline constexpr WireType kVarint = WireType::kVarint;

// The key of field `number` with wire type `type`, as a switch label.
constexpr uint64_t Key(uint32_t number, WireType type) {
  return (uint64_t{number} << 3) | static_cast<uint64_t>(type);
}

// Nesting budget: each nested message and each skipped group takes one level.
inline constexpr int kRecursionLimit = 100;

enum class Fault : uint8_t {
  kInvalidVarint,
  kInvalidKeyValue,
  kInvalidWireTypeValue,
  kInvalidTag,
  kWrongWireType,
  kBufferUnderflow,
  kDelimitedLengthExceeded,
  kUnexpectedEndGroup,
  kInvalidUtf8,
  kRecursionLimit,
  kLengthDelimiterTooLarge,
};

// The varint at p if it ends before `end`: returns the position after it, or nullptr when it is
// invalid (see "invalid varint" above). Every varint of a response is read by this rule, through
// Reader or, on the decoders' fast paths, directly.
inline const uint8_t* VarintBefore(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  if (p < end && *p < 0x80) [[likely]] {
    *value = *p;
    return p + 1;
  }
  uint64_t v = 0;
  for (int shift = 0; shift <= 63 && p < end; shift += 7) {
    const uint64_t byte = *p++;
    v |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      if (shift == 63 && byte > 1) return nullptr;  // beyond 64 bits
      *value = v;
      return p;
    }
  }
  return nullptr;
}

// A field of a message, numbered by its position (field numbers 1..N in every message here).
struct FieldInfo {
  const char* name;
  WireType type;
};

// A cursor over one input. Every reading method returns false after recording the failure; the
// caller then adds its path entry (AddPath) and returns false in turn.
class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  const uint8_t* pos() const { return p_; }
  const uint8_t* end() const { return end_; }
  // Moves to `pos`, which lies within the input, after the caller has read up to it.
  void Seek(const uint8_t* pos) { p_ = pos; }

  bool ReadVarint(uint64_t* value) {
    const uint8_t* const next = VarintBefore(p_, end_, value);
    if (next == nullptr) [[unlikely]] {
      return Fail(Fault::kInvalidVarint);
    }
    p_ = next;
    return true;
  }

  // A length-delimited payload (the wire type already checked by the caller).
  bool ReadBytes(std::string_view* bytes) {
    uint64_t size;
    if (!ReadVarint(&size)) return false;
    if (size > static_cast<uint64_t>(end_ - p_)) return Fail(Fault::kBufferUnderflow);
    *bytes = {reinterpret_cast<const char*>(p_), static_cast<size_t>(size)};
    p_ += size;
    return true;
  }

  // Opens a nested message met at nesting budget `depth`: its fields are read with depth - 1 and
  // end at *limit.
  bool EnterMessage(int depth, const uint8_t** limit) {
    if (depth == 0) return Fail(Fault::kRecursionLimit);
    uint64_t size;
    if (!ReadVarint(&size)) return false;
    if (size > static_cast<uint64_t>(end_ - p_)) return Fail(Fault::kBufferUnderflow);
    *limit = p_ + size;
    return true;
  }

  bool LeaveMessage(const uint8_t* limit) {
    return p_ == limit || Fail(Fault::kDelimitedLengthExceeded);
  }

  // For a key that is none of the message's expected (field, wire type) pairs: reports a bad key
  // or a known field with the wrong wire type (with its path entry), or skips an unknown field.
  bool OtherField(uint64_t key, const char* message, std::span<const FieldInfo> fields, int depth);

  bool Fail(Fault fault, uint64_t value = 0) {
    fault_ = fault;
    fault_value_ = value;
    return false;
  }
  bool FailUtf8() { return Fail(Fault::kInvalidUtf8); }

  // Adds "message.field" to the failure's path; returns false for `return AddPath(...)`.
  bool AddPath(const char* message, const char* field) {
    if (path_size_ < path_.size()) path_[path_size_++] = {message, field};
    return false;
  }

  // "failed to decode Protobuf message: " + path + description.
  std::string FailureText() const;

 private:
  struct PathEntry {
    const char* message;
    const char* field;
  };

  bool SplitKey(uint64_t key, uint32_t* number, WireType* type);
  bool SkipField(WireType type, uint32_t number, int depth);

  const uint8_t* p_;
  const uint8_t* const end_;

  Fault fault_ = Fault::kInvalidVarint;
  uint64_t fault_value_ = 0;
  WireType found_ = WireType::kVarint;
  WireType expected_ = WireType::kVarint;
  std::array<PathEntry, 8> path_{};
  size_t path_size_ = 0;
};

// Reads a nested message of two varint fields (1 and 2, as `fields` names them), handing each
// value to its setter: a repeated field keeps its last value, and the setters merge into what the
// caller already holds. Serves Price, ZonedDateTime and CompressionDescription.
template <typename SetFirst, typename SetSecond>
bool ReadTwoVarintMessage(Reader& r, const char* message, std::span<const FieldInfo, 2> fields,
                          int depth, SetFirst set_first, SetSecond set_second) {
  const uint8_t* limit;
  if (!r.EnterMessage(depth, &limit)) return false;
  while (r.pos() < limit) {
    uint64_t key;
    uint64_t value;
    if (!r.ReadVarint(&key)) return false;
    switch (key) {
      case Key(1, WireType::kVarint):
        if (!r.ReadVarint(&value)) return r.AddPath(message, fields[0].name);
        set_first(value);
        break;
      case Key(2, WireType::kVarint):
        if (!r.ReadVarint(&value)) return r.AddPath(message, fields[1].name);
        set_second(value);
        break;
      default:
        if (!r.OtherField(key, message, fields, depth - 1)) return false;
    }
  }
  return r.LeaveMessage(limit);
}

}  // namespace kestrix::decode::wire

#endif  // KESTRIX_DECODE_WIRE_READER_H_

// Copyright (c) Kestrix developers.

#include "decode/wire_reader.h"

namespace kestrix::decode::wire {

namespace {

const char* WireTypeName(WireType type) {
  switch (type) {
    case WireType::kVarint: return "Varint";
    case WireType::kSixtyFourBit: return "SixtyFourBit";
    case WireType::kLengthDelimited: return "LengthDelimited";
    case WireType::kStartGroup: return "StartGroup";
    case WireType::kEndGroup: return "EndGroup";
    case WireType::kThirtyTwoBit: return "ThirtyTwoBit";
  }
  // Returns an empty name for any value outside the six named wire types.
  return "";
}

}  // namespace

// The low 3 bits of the key are the wire type and the rest the field number: key 0x1A gives type 2
// (LengthDelimited) and number 3. Keys above 32 bits, type values 6 and 7, and number 0 fail.
bool Reader::SplitKey(uint64_t key, uint32_t* number, WireType* type) {
  if (key > UINT32_MAX) return Fail(Fault::kInvalidKeyValue, key);
  const uint64_t type_value = key & 7;
  if (type_value > 5) return Fail(Fault::kInvalidWireTypeValue, type_value);
  *type = static_cast<WireType>(type_value);
  *number = static_cast<uint32_t>(key >> 3);
  if (*number == 0) return Fail(Fault::kInvalidTag);
  return true;
}

bool Reader::OtherField(uint64_t key, const char* message, std::span<const FieldInfo> fields,
                        int depth) {
  uint32_t number;
  WireType type;
  if (!SplitKey(key, &number, &type)) return false;
  // fields is indexed by number - 1, so it lists fields 1..n in order; a known number arriving
  // here carries an unexpected wire type, which is recorded as found and expected and named as
  // message.field in the failure's path.
  if (number <= fields.size()) {
    const FieldInfo& field = fields[number - 1];
    found_ = type;
    expected_ = field.type;
    Fail(Fault::kWrongWireType);
    return AddPath(message, field.name);
  }
  // Numbers beyond the listed fields are unknown and are skipped rather than reported.
  return SkipField(type, number, depth);
}

bool Reader::SkipField(WireType type, uint32_t number, int depth) {
  // depth drops by one for each nested group, so deeply nested groups end in a recursion-limit
  // failure rather than unbounded recursion.
  if (depth == 0) return Fail(Fault::kRecursionLimit);
  uint64_t size = 0;
  switch (type) {
    case WireType::kVarint:
      if (!ReadVarint(&size)) return false;
      // ReadVarint has already moved past the value, so size goes back to 0 and the final advance
      // adds nothing.
      size = 0;
      break;
    case WireType::kThirtyTwoBit: size = 4; break;
    case WireType::kSixtyFourBit: size = 8; break;
    case WireType::kLengthDelimited:
      if (!ReadVarint(&size)) return false;
      break;
    case WireType::kStartGroup:
      // Skips the group's fields one by one until an end-group tag with the same number; an
      // end-group with another number fails, and size stays 0 afterwards.
      for (;;) {
        uint64_t key;
        uint32_t inner_number;
        WireType inner_type;
        if (!ReadVarint(&key) || !SplitKey(key, &inner_number, &inner_type)) return false;
        if (inner_type == WireType::kEndGroup) {
          if (inner_number != number) return Fail(Fault::kUnexpectedEndGroup);
          break;
        }
        if (!SkipField(inner_type, inner_number, depth - 1)) return false;
      }
      break;
    // An end-group tag with no open group to close.
    case WireType::kEndGroup: return Fail(Fault::kUnexpectedEndGroup);
  }
  // Compares size with the bytes left, not p_ + size with end_, so a huge declared length fails
  // before any pointer passes end_.
  if (size > static_cast<uint64_t>(end_ - p_)) return Fail(Fault::kBufferUnderflow);
  p_ += size;
  return true;
}

std::string Reader::FailureText() const {
  std::string text = "failed to decode Protobuf message: ";
  // Each recorded path entry adds a "Message.field: " prefix before the fault, for example
  // "Outer.a: Inner.b: buffer underflow".
  for (size_t i = 0; i < path_size_; ++i) {
    text += path_[i].message;
    text += '.';
    text += path_[i].field;
    text += ": ";
  }
  switch (fault_) {
    case Fault::kInvalidVarint: text += "invalid varint"; break;
    case Fault::kInvalidKeyValue:
      text += "invalid key value: " + std::to_string(fault_value_);
      break;
    case Fault::kInvalidWireTypeValue:
      text += "invalid wire type value: " + std::to_string(fault_value_);
      break;
    // SplitKey raises this fault only for field number 0, hence the fixed value in the text.
    case Fault::kInvalidTag: text += "invalid tag value: 0"; break;
    case Fault::kWrongWireType:
      // found_ and expected_ are set by OtherField just before it reports this fault.
      text += std::string("invalid wire type: ") + WireTypeName(found_) + " (expected " +
              WireTypeName(expected_) + ")";
      break;
    case Fault::kBufferUnderflow: text += "buffer underflow"; break;
    case Fault::kDelimitedLengthExceeded: text += "delimited length exceeded"; break;
    case Fault::kUnexpectedEndGroup: text += "unexpected end group tag"; break;
    case Fault::kInvalidUtf8: text += "invalid string value: data is not UTF-8 encoded"; break;
    case Fault::kRecursionLimit: text += "recursion limit reached"; break;
    case Fault::kLengthDelimiterTooLarge:
      text += "length delimiter exceeds maximum usize value";
      break;
  }
  return text;
}

}  // namespace kestrix::decode::wire

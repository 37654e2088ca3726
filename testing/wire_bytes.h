// Copyright (c) Kestrix developers.
//
// Hand-written Protocol Buffers bytes for tests and fuzz seeds: what the generated encoder cannot
// produce (malformed keys and lengths, groups, unknown fields, repeated oneof members).

#ifndef KESTRIX_TESTING_WIRE_BYTES_H_
#define KESTRIX_TESTING_WIRE_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix::decode::testing {

// Wire type numbers, plain integers so that tests can also write the invalid ones (6, 7).
inline constexpr uint32_t kVarint = 0;
inline constexpr uint32_t kFixed64 = 1;
inline constexpr uint32_t kLen = 2;
inline constexpr uint32_t kStartGroup = 3;
inline constexpr uint32_t kEndGroup = 4;
inline constexpr uint32_t kFixed32 = 5;

class Wire {
 public:
  Wire& Varint(uint64_t value) {
    while (value >= 0x80) {
      bytes_ += static_cast<char>(value | 0x80);
      value >>= 7;
    }
    bytes_ += static_cast<char>(value);
    return *this;
  }
  Wire& Key(uint64_t number, uint32_t wire_type) { return Varint(number << 3 | wire_type); }
  Wire& Raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
  }
  Wire& VarintField(uint64_t number, uint64_t value) { return Key(number, kVarint).Varint(value); }
  Wire& LenField(uint64_t number, std::string_view payload) {
    return Key(number, kLen).Varint(payload.size()).Raw(payload);
  }
  Wire& LenField(uint64_t number, const Wire& message) { return LenField(number, message.str()); }

  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace kestrix::decode::testing

#endif  // KESTRIX_TESTING_WIRE_BYTES_H_

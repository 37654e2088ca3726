// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's own reading of a byte stream into frames, by the frame layout and
// the table of message codes, written out here as the protocol numbers them: which frames the
// bytes hold, where each ends, and where and why a reader must stop.

#ifndef KESTRIX_FUZZ_VELA_FRAME_ORACLE_H_
#define KESTRIX_FUZZ_VELA_FRAME_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kestrix::vela {

// The message codes, as the protocol's table gives them. No other byte is a message code.
namespace message {
inline constexpr uint8_t kCredentials = 0, kSessionToken = 1, kInfo = 2, kMetadata = 3,
                         kConnected = 4, kPing = 10, kError = 11, kDisconnected = 12,
                         kReconnected = 13, kContract = 20, kQuote = 21, kTrade = 22,
                         kOpenInterest = 23, kOhlcvc = 24, kStart = 30, kRestart = 31, kStop = 32,
                         kReqResponse = 40, kRemoveQuote = 51, kRemoveTrade = 52,
                         kRemoveOpenInterest = 53;
}  // namespace message

// Whether `byte` is one of the 21 message codes.
bool IsMessageCode(uint8_t byte);

// A stream as frames: byte 0 of a frame is its payload's length (0 to 255, the two header bytes not
// counted), byte 1 its message code, then the payload.
struct StreamReading {
  enum class Ending {
    kEnd,          // the bytes end where a frame ends: a clean end
    kCutHeader,    // the bytes end one byte into a header
    kUnknownCode,  // a header names no message code: its payload is not read
    kCutPayload,   // the bytes end inside a payload
    kFailed,       // the stream fails where the bytes end, before any further frame is whole
  };

  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> frames;  // code, payload
  std::vector<size_t> ends;  // where each frame ends: the bytes up to its last
  Ending ending = Ending::kEnd;
  uint8_t unknown_code = 0;  // kUnknownCode: the byte in the code's place
  size_t stop = 0;           // the bytes a reader takes in all, up to its ending
};

// The frames of `bytes`, a stream that ends there, or fails there when `fails_at_end`.
StreamReading ReadStream(std::span<const uint8_t> bytes, bool fails_at_end);

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_FRAME_ORACLE_H_

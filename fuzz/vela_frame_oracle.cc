// Copyright (c) Kestrix developers.

#include "fuzz/vela_frame_oracle.h"

namespace kestrix::vela {

bool IsMessageCode(uint8_t byte) {
  using namespace message;
  switch (byte) {
    case kCredentials:
    case kSessionToken:
    case kInfo:
    case kMetadata:
    case kConnected:
    case kPing:
    case kError:
    case kDisconnected:
    case kReconnected:
    case kContract:
    case kQuote:
    case kTrade:
    case kOpenInterest:
    case kOhlcvc:
    case kStart:
    case kRestart:
    case kStop:
    case kReqResponse:
    case kRemoveQuote:
    case kRemoveTrade:
    case kRemoveOpenInterest: return true;
    default: return false;
  }
}

StreamReading ReadStream(std::span<const uint8_t> bytes, bool fails_at_end) {
  using Ending = StreamReading::Ending;
  StreamReading out;
  size_t at = 0;
  for (;;) {
    const size_t left = bytes.size() - at;
    // A reader looks at the code as soon as it has the header, before it waits for the payload.
    if (left >= 2 && !IsMessageCode(bytes[at + 1])) {
      out.ending = Ending::kUnknownCode;
      out.unknown_code = bytes[at + 1];
      out.stop = at + 2;
      return out;
    }
    if (left >= 2 && left >= size_t{2} + bytes[at]) {
      const size_t length = bytes[at];
      out.frames.emplace_back(bytes[at + 1], std::vector<uint8_t>(bytes.begin() + at + 2,
                                                                  bytes.begin() + at + 2 + length));
      at += 2 + length;
      out.ends.push_back(at);
      continue;
    }
    // The bytes run out before the next frame is whole.
    out.stop = bytes.size();
    if (fails_at_end) {
      out.ending = Ending::kFailed;
    } else if (left == 0) {
      out.ending = Ending::kEnd;
    } else if (left == 1) {
      out.ending = Ending::kCutHeader;
    } else {
      out.ending = Ending::kCutPayload;
    }
    return out;
  }
}

}  // namespace kestrix::vela

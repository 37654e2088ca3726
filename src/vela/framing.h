// Copyright (c) Kestrix developers.
//
// VELA frames: every message, in both directions, is one frame on the connection's byte stream:
//
//   byte 0: payload length (0..255, the header not counted)
//   byte 1: message code (StreamMsgType)
//   then the payload (layout per code, protocol.h)
//
// There is no magic, version, checksum or padding. Two readers exist: read_frame, which
// allocates and reads nothing beyond its frame (the login, which hands the stream on afterwards),
// and FrameReader, the I/O thread's buffered reader, which allocates nothing per frame and
// survives read time-outs in the middle of a frame.

#ifndef KESTRIX_VELA_FRAMING_H_
#define KESTRIX_VELA_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error.h"
#include "result.h"
#include "vela/stream.h"

namespace kestrix::vela {

// The largest payload a frame can carry.
inline constexpr size_t kMaxPayload = 255;

// The message codes (messages.def). Any other byte is not a message: readers refuse it.
enum class StreamMsgType : uint8_t {
#define KX_MESSAGE(name, code, fields) k##name = code,
#include "vela/messages.def"
};

// The code's name ("Credentials" .. "RemoveOpenInterest"), its text form in log fields;
// "Unknown" for a byte that is not a message code.
std::string_view stream_msg_type_name(StreamMsgType type);

namespace internal {

struct MessageCodes {
  bool known[256] = {};
  uint8_t tick_fields[256] = {};
};

inline constexpr MessageCodes kMessageCodes = [] {
  MessageCodes codes;
#define KX_MESSAGE(name, code, fields) \
  codes.known[code] = true;            \
  codes.tick_fields[code] = fields;
#include "vela/messages.def"
  return codes;
}();

}  // namespace internal

// The message type with this code, or nothing for a byte that is not a message code.
constexpr std::optional<StreamMsgType> stream_msg_type_from_code(uint8_t code) {
  if (!internal::kMessageCodes.known[code]) return std::nullopt;
  return static_cast<StreamMsgType>(code);
}

// The number of fields after the contract id in a tick message of this type (QUOTE, TRADE,
// OPEN_INTEREST, OHLCVC); 0 for a message that carries no tick.
constexpr size_t tick_field_count(StreamMsgType type) {
  return internal::kMessageCodes.tick_fields[static_cast<uint8_t>(type)];
}

// One frame in memory. The payload never exceeds kMaxPayload bytes.
struct Frame {
  // Aborts with "VELA frame payload exceeds 255 bytes: {}" for a longer payload: callers check
  // the length first, so input never gets here.
  static Frame New(StreamMsgType code, std::vector<uint8_t> payload);

  StreamMsgType code;
  std::vector<uint8_t> payload;
};

// Reads one frame from `stream`, taking exactly its bytes, into a fresh payload. nullopt is a
// clean end of the stream before the frame's first byte. Errors:
//   Error::VelaProtocol "truncated VELA header: got 1 byte(s), expected 2" (the stream ended
//     after one byte);
//   Error::VelaProtocol "unknown message code: {}" (the payload is left unread);
//   Error::Io for a failed read, a read time-out and the end of the stream inside the payload.
// Keeps nothing between calls: after an error the stream is no longer on a frame boundary.
Result<std::optional<Frame>> read_frame(Stream& stream);

// A frame read by FrameReader; the payload points into the reader and stays valid until its next
// read.
struct FrameView {
  StreamMsgType code;
  std::span<const uint8_t> payload;
};

// The outcome of FrameReader::read_frame_into(): for kRead, the next frame; kEnd is a clean end
// of the stream on a frame boundary; after kTimeout the bytes of a partial frame are kept; kError
// has the texts of read_frame, and the reader is then unusable.
using FrameRead = ReadOutcome<FrameView>;

// The I/O thread's frame reader: reads the stream in blocks of up to 64 KiB into one buffer
// made at construction, and hands out frames that point into it, so a frame costs no allocation
// and, while bytes are buffered, no system call.
//
// A read time-out loses nothing: the bytes of a frame cut by it (header or payload) stay in the
// buffer and the next call resumes the same frame. The reader keeps a reference to the stream,
// which must outlive it, and must not be mixed with other reads of the same stream.
class FrameReader {
 public:
  static constexpr size_t kBufferSize = 65536;

  explicit FrameReader(Stream& stream);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads the next frame; blocks for at most the stream's read time-out per read. The end of
  // the stream inside a header or payload, an unknown code and a failed read are kError, with
  // the texts of read_frame.
  FrameRead read_frame_into() { return Next(/*wait=*/true); }

  // As read_frame_into(), but takes only bytes that have already arrived (Stream::read_arrived):
  // kTimeout at once when the next frame has not wholly arrived.
  FrameRead read_arrived_frame() { return Next(/*wait=*/false); }

  // Whether a whole frame is buffered: the next read_frame_into() then reads nothing from the
  // stream and does not wait.
  bool frame_buffered() const { return end_ - pos_ >= 2 && end_ - pos_ >= size_t{2} + buf_[pos_]; }

 private:
  friend class FrameReaderTestPeer;  // tests see the bytes buffered

  FrameRead Next(bool wait) {
    // A frame already buffered, as it mostly is on a busy stream, costs no call.
    if (frame_buffered()) {
      const uint8_t* frame = buf_.get() + pos_;
      if (const std::optional<StreamMsgType> code = stream_msg_type_from_code(frame[1])) {
        pos_ += size_t{2} + frame[0];
        return FrameRead::Of({*code, {frame + 2, frame[0]}});
      }
    }
    return ReadMore(wait);
  }

  // Next() for the rest: an unknown code, or too few bytes buffered.
  FrameRead ReadMore(bool wait);

  Stream& stream_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0;  // start of the first byte not yet handed out
  size_t end_ = 0;  // end of the bytes read
};

// Writes one frame: the header (length, code) with one write_all, then a non-empty payload with
// a second. Does not flush. A payload over 255 bytes gives Error::VelaProtocol "frame payload too
// large: {} bytes (max 255)" and writes nothing; a failed write is Error::Io.
Result<void> write_frame(Stream& stream, StreamMsgType code, std::span<const uint8_t> payload);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_FRAMING_H_

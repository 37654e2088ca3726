// Copyright (c) Kestrix developers.

#include "vela/framing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrix::vela {

namespace {

// Shared by read_frame and FrameReader: the end of the stream inside a payload is reported as
// Error::Io, not as a protocol error.
constexpr const char* kEndInPayload = "unexpected end of stream inside a frame payload";

// Only called after the stream ended with one header byte of two, so `have` is 1 in practice.
Error TruncatedHeader(size_t have) {
  return Error::VelaProtocol("truncated VELA header: got " + std::to_string(have) +
                             " byte(s), expected 2");
}

Error UnknownCode(uint8_t code) {
  return Error::VelaProtocol("unknown message code: " + std::to_string(code));
}

}  // namespace

// The cases come from messages.def; a value cast from a byte not listed there falls through to
// "Unknown".
std::string_view stream_msg_type_name(StreamMsgType type) {
  switch (type) {
    // clang-format off
#define KX_MESSAGE(name, code, fields) case StreamMsgType::k##name: return #name;
#include "vela/messages.def"
    // clang-format on
  }
  return "Unknown";
}

Frame Frame::New(StreamMsgType code, std::vector<uint8_t> payload) {
  // Oversized payloads abort rather than return an error, since callers are expected to have
  // checked the length already.
  if (payload.size() > kMaxPayload) {
    std::fprintf(stderr, "VELA frame payload exceeds 255 bytes: %zu\n", payload.size());
    std::abort();
  }
  return Frame{code, std::move(payload)};
}

Result<std::optional<Frame>> read_frame(Stream& stream) {
  uint8_t header[2];
  size_t have = 0;
  // A read may return fewer bytes than asked, so the loop runs until both header bytes are in.
  while (have < 2) {
    ReadResult r = stream.read(header + have, 2 - have);
    switch (r.kind()) {
      case ReadResult::Kind::kRead: have += r.value(); break;
      case ReadResult::Kind::kEnd:
        // The end of the stream before any header byte is a clean end, not an error.
        if (have == 0) return std::optional<Frame>();
        return TruncatedHeader(have);
      case ReadResult::Kind::kTimeout:
      case ReadResult::Kind::kError: return std::move(r).error();
    }
  }
  // The code is checked before the payload is read, so an unknown code leaves its payload unread
  // in the stream.
  const std::optional<StreamMsgType> code = stream_msg_type_from_code(header[1]);
  if (!code) return UnknownCode(header[1]);

  // The length byte sizes the payload (0..255); for 0 the loop below reads nothing.
  std::vector<uint8_t> payload(header[0]);
  size_t filled = 0;
  while (filled < payload.size()) {
    ReadResult r = stream.read(payload.data() + filled, payload.size() - filled);
    switch (r.kind()) {
      case ReadResult::Kind::kRead: filled += r.value(); break;
      case ReadResult::Kind::kEnd: return Error::Io(kEndInPayload);
      case ReadResult::Kind::kTimeout:
      case ReadResult::Kind::kError: return std::move(r).error();
    }
  }
  return std::optional<Frame>(Frame{*code, std::move(payload)});
}

FrameReader::FrameReader(Stream& stream)
    : stream_(stream), buf_(std::make_unique<uint8_t[]>(kBufferSize)) {}

FrameRead FrameReader::ReadMore(bool wait) {
  for (;;) {
    const size_t avail = end_ - pos_;
    if (avail >= 2) {
      const uint8_t* frame = buf_.get() + pos_;
      const std::optional<StreamMsgType> code = stream_msg_type_from_code(frame[1]);
      // An unknown code fails as soon as the header is buffered, even if its payload has not yet
      // arrived.
      if (!code) return FrameRead::Failure(UnknownCode(frame[1]));
      const size_t length = frame[0];
      // For example, a length byte of 10 needs 12 buffered bytes.
      if (avail >= 2 + length) {
        pos_ += 2 + length;
        return FrameRead::Of({*code, {frame + 2, length}});
      }
    }
    // Move the partial frame to the front, so that a whole frame (at most 257 bytes) always fits
    // behind it, then read more.
    if (pos_ > 0) {
      // No whole frame is buffered here, so avail is at most 256, which leaves at least 65280
      // bytes free for the read.
      std::memmove(buf_.get(), buf_.get() + pos_, avail);
      pos_ = 0;
      end_ = avail;
    }
    uint8_t* const free = buf_.get() + end_;
    ReadResult r = wait ? stream_.read(free, kBufferSize - end_)
                        : stream_.read_arrived(free, kBufferSize - end_);
    switch (r.kind()) {
      case ReadResult::Kind::kRead: end_ += r.value(); break;
      case ReadResult::Kind::kEnd:
        // A kEnd read added nothing, so avail is still the number of buffered bytes.
        if (avail == 0) return FrameRead::End();
        if (avail == 1) return FrameRead::Failure(TruncatedHeader(avail));
        return FrameRead::Failure(Error::Io(kEndInPayload));
      // pos_ and end_ are left untouched, so a partial frame is resumed by the next call.
      case ReadResult::Kind::kTimeout: return FrameRead::Timeout(std::move(r).error());
      case ReadResult::Kind::kError: return FrameRead::Failure(std::move(r).error());
    }
  }
}

Result<void> write_frame(Stream& stream, StreamMsgType code, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) {
    return Error::VelaProtocol("frame payload too large: " + std::to_string(payload.size()) +
                               " bytes (max " + std::to_string(kMaxPayload) + ")");
  }
  const uint8_t header[2] = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(code)};
  if (Result<void> r = stream.write_all(header); !r.ok()) return std::move(r).error();
  // An empty payload needs no second write.
  if (payload.empty()) return {};
  return stream.write_all(payload);
}

}  // namespace kestrix::vela

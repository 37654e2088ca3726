// Copyright (c) Kestrix developers.

#include "vela/login.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "vela/framing.h"
#include "vela/protocol.h"
#include "vela/tls_errors.h"

namespace kestrix::vela {

// The credentials payload is built in full before anything is written, so a payload too large for
// one frame is refused by write_frame while the stream is still untouched.
Result<void> send_credentials(Stream& stream, const auth::Credentials& creds) {
  const std::vector<uint8_t> payload = build_credentials_payload(creds.email, creds.password);
  Result<void> written = write_frame(stream, StreamMsgType::kCredentials, payload);
  // A failed write returns at once and the flush is never tried; the oversized-payload test checks
  // for zero flushes.
  if (!written.ok()) return written;
  // The call succeeds only if both the write and the flush succeed; the flush's error is returned
  // as it is.
  return stream.flush();
}

Result<LoginResult> wait_for_login(
    Stream& stream, std::chrono::milliseconds limit,
    const std::function<void(std::chrono::milliseconds left)>& cap_read) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, at the start of the call, so skipped frames use up the limit. With
  // 10 s and a skipped frame every 3 s, the fourth pass has about 1 s left.
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // ceil rounds up to whole milliseconds: 0.4 ms left becomes 1 ms and still allows a read,
    // while 0.4 ms past the deadline becomes 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // With a zero limit this fires before the first read, so a verdict already waiting is never
    // read.
    if (left.count() <= 0) return Error::Io(os_error_text(EAGAIN));  // as a read that timed out
    // Called before every read, including reads after skipped frames, with the time now left.
    if (cap_read) cap_read(left);
    Result<std::optional<Frame>> read = read_frame(stream);
    if (!read.ok()) return std::move(read).error();
    // An empty optional is a clean end of the stream, told apart from a read error that was
    // returned above.
    if (!read->has_value()) {
      return Error::VelaConnection("connection closed during login handshake");
    }
    const Frame& frame = **read;
    // A verdict is made in place: a LoginResult moved with its alternative known is what GCC's
    // maybe-uninitialized analysis misreads under the sanitizers.
    switch (frame.code) {
      case StreamMsgType::kMetadata:
        return Result<LoginResult>(std::in_place,
                                   LoginResult::Success{payload_text(frame.payload)});
      case StreamMsgType::kError: {
        std::string message = payload_text(frame.payload);
        KX_LOG(kWarn, log::target::kVela, "server error during login", {{"message", message}});
        return Error::VelaConnection("server error during login: " + message);
      }
      case StreamMsgType::kDisconnected: {
        return Result<LoginResult>(std::in_place,
                                   LoginResult::Disconnected{parse_remove_reason(frame.payload)});
      }
      // Any other code, PING among them, is logged and skipped. The loop then checks the deadline
      // again before its next read.
      default:
        KX_LOG(kTrace, log::target::kVela, "ignoring frame during login handshake",
               {{"code", stream_msg_type_name(frame.code)}});
    }
  }
}

}  // namespace kestrix::vela

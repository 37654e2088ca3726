// Copyright (c) Kestrix developers.
//
// The streaming login on a fresh connection: the CREDENTIALS frame, then the server's verdict.
// Runs on the connecting thread, under the login's read time-out, before any other thread uses
// the stream.

#ifndef KESTRIX_VELA_LOGIN_H_
#define KESTRIX_VELA_LOGIN_H_

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "auth/creds.h"
#include "result.h"
#include "types/enums.h"
#include "vela/stream.h"

namespace kestrix::vela {

struct LoginResult {
  // METADATA: the login is accepted; the payload is the account's permissions text.
  struct Success {
    std::string permissions;
  };
  // DISCONNECTED: the server refused the login.
  struct Disconnected {
    types::RemoveReason reason;
  };

  // Constructors rather than an aggregate, so that a Result can make the verdict in place with
  // every compiler (initialising an aggregate from parentheses is newer than clang 14).
  explicit LoginResult(Success success) : value(std::move(success)) {}
  explicit LoginResult(Disconnected disconnected) : value(disconnected) {}

  std::variant<Success, Disconnected> value;
};

// Writes the CREDENTIALS frame (the e-mail as user, the password) and flushes it; the TLS
// handshake runs here. A payload over 255 bytes is Error::VelaProtocol "frame payload too large:
// {} bytes (max 255)" with nothing written; a failed handshake, write or flush is Error::Io.
Result<void> send_credentials(Stream& stream, const auth::Credentials& creds);

// Reads frames until the server's verdict: METADATA gives Success, DISCONNECTED gives
// Disconnected; other frames are skipped. Errors:
//   a read failure or time-out: the reader's Error::Io, unchanged; a bad frame: its
//   Error::VelaProtocol;
//   the end of the stream: Error::VelaConnection "connection closed during login handshake";
//   ERROR: Error::VelaConnection "server error during login: {text}";
//   no verdict `limit` after the call began, whatever other frames came: the Error::Io of a read
//   that timed out.
// Each read has the stream's time-out; `cap_read`, when given, is told before each read how long
// is left of `limit`, so that the stream's time-out can be cut to it.
Result<LoginResult> wait_for_login(
    Stream& stream, std::chrono::milliseconds limit = std::chrono::seconds(10),
    const std::function<void(std::chrono::milliseconds left)>& cap_read = nullptr);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_LOGIN_H_

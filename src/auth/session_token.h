// Copyright (c) Kestrix developers.
//
// SessionToken: the session identifier the login accepted, kept exactly as the server sent it
// (letter case, hyphens, braces or a "urn:uuid:" prefix stay).

#ifndef KESTRIX_AUTH_SESSION_TOKEN_H_
#define KESTRIX_AUTH_SESSION_TOKEN_H_

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_response.h"
#include "result.h"

namespace kestrix::auth {

class SessionToken {
 public:
  // Accepts the answer's "sessionId" when it is a UUID in text form.
  static Result<SessionToken> from_response(const AuthResponse& response);

  std::string_view text() const { return text_; }

 private:
  explicit SessionToken(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The part of a session identifier that may be logged: its first min(8, length) characters.
std::string_view session_id_prefix(std::string_view session_id);

// Nothing when `session_id` is a UUID, else the login's Error::Auth for it.
std::optional<Error> check_session_id(std::string_view session_id);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_SESSION_TOKEN_H_

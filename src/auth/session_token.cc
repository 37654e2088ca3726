// Copyright (c) Kestrix developers.

#include "auth/session_token.h"

#include "auth/uuid.h"

namespace kestrix::auth {

// Counts characters, not bytes: each step takes one byte and the continuation bytes after it, so
// eight two-byte "é" give 16 bytes; a shorter id is returned whole.
std::string_view session_id_prefix(std::string_view session_id) {
  size_t end = 0;
  for (int chars = 0; chars < 8 && end < session_id.size(); ++chars) {
    // Step over one UTF-8 character: its lead byte and any continuation bytes.
    ++end;
    while (end < session_id.size() &&
           (static_cast<unsigned char>(session_id[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return session_id.substr(0, end);
}

// The message quotes the whole id, followed by uuid_rejection's reason.
std::optional<Error> check_session_id(std::string_view session_id) {
  std::optional<std::string> reason = uuid_rejection(session_id);
  if (!reason) return std::nullopt;
  return Error::Auth("Gatehouse API returned invalid session UUID '" + std::string(session_id) +
                     "': " + *reason);
}

// A rejected id is returned as the Error, and no token is made.
Result<SessionToken> SessionToken::from_response(const AuthResponse& response) {
  if (std::optional<Error> error = check_session_id(response.session_id)) {
    return std::move(*error);
  }
  return SessionToken(response.session_id);
}

}  // namespace kestrix::auth

// Copyright (c) Kestrix developers.
//
// AuthResponse and AuthUser: the login's answer, and the strict reading of its JSON body.

#ifndef KESTRIX_AUTH_AUTH_RESPONSE_H_
#define KESTRIX_AUTH_AUTH_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::auth {

struct AuthUser {
  // 2 raised to the largest tier present (1 when none is). The largest tier is clamped to 0..60
  // first, so that the count stays meaningful and within the request semaphore's range.
  size_t max_concurrent_requests() const;

  std::optional<std::string> email{};
  std::optional<int32_t> stock_subscription{};
  std::optional<int32_t> options_subscription{};
  std::optional<int32_t> indices_subscription{};
  std::optional<int32_t> interest_rate_subscription{};
};

struct AuthResponse {
  std::string session_id{};
  std::optional<AuthUser> user{};
  std::optional<std::string> session_created{};
};

// Reads the answer body: one JSON value with optional whitespace around it, an object (members in
// any order, unlisted keys skipped whatever their value, a listed key at most once, "sessionId"
// required) or an array of every member's value in declaration order, null standing for none.
// Returns nothing when the body does not fit.
std::optional<AuthResponse> read_auth_response(std::string_view body);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_AUTH_RESPONSE_H_

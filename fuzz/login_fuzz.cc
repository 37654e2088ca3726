// Copyright (c) Kestrix developers.
//
// Fuzz target for the login's answer: the whole input is the body. Besides crashes and sanitizer
// reports it checks that
//   - whatever our strict reader accepts, nlohmann's full parser accepts too, with the same
//     session id, creation text and e-mail, in the object form or the array form;
//   - the session-id check accepts only the four text forms of a UUID, and a token made from an
//     accepted answer keeps the id exactly.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_response.h"
#include "auth/session_token.h"

namespace kestrix::auth {
namespace {

using nlohmann::json;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "login fuzz: check failed: %s\n", what);
  std::abort();
}

// The member `key` of an object, or element `index` of an array; null when absent.
const json& Member(const json& value, const char* key, size_t index) {
  static const json kNull;
  if (value.is_object()) {
    const auto it = value.find(key);
    return it == value.end() ? kNull : *it;
  }
  if (value.is_array() && index < value.size()) return value[index];
  return kNull;
}

void CheckOptionalText(const std::optional<std::string>& ours, const json& theirs,
                       const char* what) {
  if (ours) {
    Check(theirs.is_string() && theirs.get<std::string>() == *ours, what);
  } else {
    Check(theirs.is_null(), what);
  }
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// 8-4-4-4-12 hexadecimal digits with hyphens between.
bool IsHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t at : {8, 13, 18, 23}) {
    if (s[at] != '-') return false;
  }
  return IsHex(s.substr(0, 8)) && IsHex(s.substr(9, 4)) && IsHex(s.substr(14, 4)) &&
         IsHex(s.substr(19, 4)) && IsHex(s.substr(24));
}

bool IsUuidText(std::string_view s) {
  if (s.size() == 32) return IsHex(s);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return IsHyphenated(s.substr(1, 36));
  if (s.size() == 45) {
    const std::string_view prefix = s.substr(0, 9);
    bool urn = true;
    for (size_t i = 0; i < prefix.size(); ++i) {
      urn = urn && std::tolower(static_cast<unsigned char>(prefix[i])) == "urn:uuid:"[i];
    }
    return urn && IsHyphenated(s.substr(9));
  }
  return IsHyphenated(s);
}

}  // namespace
}  // namespace kestrix::auth

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix::auth;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<AuthResponse> ours = read_auth_response(body);

  const std::string_view id = ours ? std::string_view(ours->session_id) : body;
  const bool accepted = !check_session_id(id).has_value();
  Check(!accepted || IsUuidText(id), "only a UUID's text passes the session-id check");
  // The logged prefix: the first 8 UTF-8 characters, a lead byte and its continuation bytes each.
  const std::string_view prefix = session_id_prefix(id);
  size_t chars = 0;
  for (size_t i = 0; i < prefix.size(); ++i) {
    chars += i == 0 || (static_cast<uint8_t>(prefix[i]) & 0xC0) != 0x80;
  }
  Check(id.starts_with(prefix), "the logged prefix starts the id");
  Check(prefix.size() == id.size()
            ? chars <= 8
            : chars == 8 && (static_cast<uint8_t>(id[prefix.size()]) & 0xC0) != 0x80,
        "the logged prefix is the first 8 characters");
  if (!ours) return 0;

  const json theirs = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  Check(!theirs.is_discarded(), "an answer we accept is JSON");
  Check(theirs.is_object() || theirs.is_array(), "an object or an array");
  const json& session_id = Member(theirs, "sessionId", 0);
  Check(session_id.is_string() && session_id.get<std::string>() == ours->session_id,
        "the same session id");
  CheckOptionalText(ours->session_created, Member(theirs, "sessionCreated", 2),
                    "the same creation text");
  const json& user = Member(theirs, "user", 1);
  Check(ours->user.has_value() == !user.is_null(), "a user exactly when there is one");
  if (ours->user) CheckOptionalText(ours->user->email, Member(user, "email", 0), "the same e-mail");

  kestrix::Result<SessionToken> token = SessionToken::from_response(*ours);
  Check(token.ok() == accepted, "a token exactly for an accepted id");
  if (token.ok()) Check(token->text() == ours->session_id, "the token keeps the id as sent");
  return 0;
}

// Copyright (c) Kestrix developers.

#include "direct/kora_uri.h"

#include <charconv>
#include <optional>
#include <string>
#include <variant>

namespace kestrix::direct {

namespace {

// Limits of the URI parser whose verdicts we reproduce.
constexpr size_t kMaxUriLength = 65534;
constexpr uint32_t kMaxAuthorityColons = 8;

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes allowed in an authority (besides '%', which is handled apart).
bool IsAuthorityByte(unsigned char c) {
  if (IsAlnum(c)) return true;
  return std::string_view("!#$&'()*+,-./:;=?@[]_~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool IsPathByte(unsigned char c) {
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x40 && c <= 0x5F) ||
         (c >= 0x61 && c <= 0x7A) || c == 0x7C || c == 0x7E || c == '"' || c == '{' || c == '}';
}

bool IsQueryByte(unsigned char c) {
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x3F && c <= 0x7E) || c == '"';
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length of the authority at the start of `s`, or the reason it is invalid.
std::variant<size_t, std::string_view> AuthorityLength(std::string_view s) {
  uint32_t colons = 0;
  bool start_bracket = false, end_bracket = false, has_percent = false;
  std::optional<size_t> at_sign;
  size_t end = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '/' || c == '?' || c == '#') {
      end = i;
      break;
    }
    if (c == '%') {
      has_percent = true;  // allowed in the userinfo only; cleared by a later '@'
      continue;
    }
    if (!IsAuthorityByte(c)) return std::string_view("invalid uri character");
    switch (c) {
      case ':':
        if (colons >= kMaxAuthorityColons) return std::string_view("invalid authority");
        ++colons;
        break;
      case '[':
        if (has_percent || start_bracket) return std::string_view("invalid authority");
        start_bracket = true;
        break;
      case ']':
        if (!start_bracket || end_bracket) return std::string_view("invalid authority");
        end_bracket = true;
        colons = 0;  // they belonged to an IPv6 address
        has_percent = false;
        break;
      case '@':
        at_sign = i;
        colons = 0;  // they belonged to the userinfo
        has_percent = false;
        break;
      default: break;
    }
  }
  if (start_bracket != end_bracket || colons > 1 || has_percent) {
    return std::string_view("invalid authority");
  }
  if (end > 0 && at_sign == end - 1) return std::string_view("invalid authority");
  return end;
}

// Checks what follows the authority: a path, then an optional query and fragment.
bool ValidPathAndQuery(std::string_view s) {
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '?' || c == '#') break;
    if (!IsPathByte(c)) return false;
  }
  if (i < s.size() && s[i] == '?') {
    for (++i; i < s.size() && s[i] != '#'; ++i) {
      if (!IsQueryByte(static_cast<unsigned char>(s[i]))) return false;
    }
  }
  return true;  // a fragment is dropped unread
}

}  // namespace

Result<KoraTarget> parse_kora_uri(std::string_view uri) {
  auto fail = [&](std::string_view reason) {
    return Error::Config("invalid KORA URI '" + std::string(uri) + "': " + std::string(reason));
  };
  if (uri.size() > kMaxUriLength) return fail("uri too long");
  if (uri.empty()) return fail("empty string");

  KoraTarget target;
  std::string_view rest = uri;
  if (StartsWithNoCase(rest, "https://")) {
    target.tls = true;
    rest.remove_prefix(8);
  } else if (StartsWithNoCase(rest, "http://")) {
    target.tls = false;
    rest.remove_prefix(7);
  } else {
    return fail("invalid scheme");
  }

  auto length = AuthorityLength(rest);
  if (const auto* reason = std::get_if<std::string_view>(&length)) return fail(*reason);
  const size_t end = std::get<size_t>(length);
  if (end == 0) return fail("invalid format");
  if (!ValidPathAndQuery(rest.substr(end))) return fail("invalid uri character");

  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon outside brackets; without one, or with one that is no
  // number, the scheme's default applies.
  target.port = target.tls ? 443 : 80;
  std::string_view host = authority;
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    uint16_t port = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty()) {
      target.port = port;
    }
  }
  target.host = std::string(host);
  return target;
}

}  // namespace kestrix::direct

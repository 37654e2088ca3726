// Copyright (c) Kestrix developers.

#include "auth/uuid.h"

#include <array>

#include "text/escape.h"

namespace kestrix::auth {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// ASCII only, whatever the process's locale says.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsSimple(std::string_view s) {
  for (char c : s) {
    if (!IsHex(c)) return false;
  }
  return true;
}

bool IsHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

bool Parses(std::string_view s) {
  switch (s.size()) {
    case 32: return IsSimple(s);
    case 36: return IsHyphenated(s);
    case 38: return s.front() == '{' && s.back() == '}' && IsHyphenated(s.substr(1, 36));
    case 45: return s.starts_with(kUrnPrefix) && IsHyphenated(s.substr(kUrnPrefix.size()));
    default: return false;
  }
}

// Explains a text that does not parse: the first character that can never appear, else a
// hyphen-free text of the wrong length, else the wrong number of groups, else the first group of
// the wrong length. Positions count bytes from 1 and include a brace or "urn:uuid:" prefix.
std::string Explain(std::string_view input) {
  if (!text::is_utf8(input)) return "non-UTF8 input";
  std::string_view body = input;
  size_t offset = 0;
  bool simple = false;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
  } else if (input.starts_with(kUrnPrefix)) {
    body = input.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  size_t hyphens = 0;
  std::array<size_t, 4> hyphen_at{};
  for (size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
      continue;
    }
    if (IsHex(body[i])) continue;
    // The whole character is shown, also when it takes several bytes.
    size_t width = 1;
    if (byte >= 0xF0) {
      width = 4;
    } else if (byte >= 0xE0) {
      width = 3;
    } else if (byte >= 0xC0) {
      width = 2;
    }
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
           "[0-9a-fA-F-], found `" +
           std::string(body.substr(i, width)) + "` at " + std::to_string(i + offset + 1);
  }

  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(input.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);

  constexpr std::array<size_t, 5> kGroupStart = {0, 9, 14, 19, 24};
  constexpr std::array<size_t, 5> kGroupLength = {8, 4, 4, 4, 12};
  auto group_text = [&](size_t group, size_t found) {
    return "invalid group length in group " + std::to_string(group) + ": expected " +
           std::to_string(kGroupLength[group]) + ", found " + std::to_string(found);
  };
  for (size_t g = 0; g < 4; ++g) {
    // Every earlier group had its length, so this one starts where it should.
    if (hyphen_at[g] != kGroupStart[g + 1] - 1) return group_text(g, hyphen_at[g] - kGroupStart[g]);
  }
  // Only the last group can be wrong now.
  return group_text(4, body.size() - kGroupStart[4]);
}

}  // namespace

std::optional<std::string> uuid_rejection(std::string_view text) {
  if (Parses(text)) return std::nullopt;
  return Explain(text);
}

}  // namespace kestrix::auth

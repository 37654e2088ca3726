// Copyright (c) Kestrix developers.

#include "text/escape.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace kestrix::text {

namespace {

// Decodes the code point at s[*i], advancing *i; returns a negative value for an invalid
// sequence (after skipping its maximal invalid prefix, as the Unicode substitution rule says).
// The macro works on any index type: size_t keeps texts above 2 GiB whole.
UChar32 NextCodePoint(std::string_view s, size_t* i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), *i, s.size(), c);
  return c;
}

void AppendUtf8(std::string* out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, c);  // c is a valid scalar value
  out->append(buf, static_cast<size_t>(n));
}

bool IsPrintable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  size_t i = 0;
  while (i < s.size()) {
    UChar32 c = NextCodePoint(s, &i);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !IsPrintable(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      AppendUtf8(&out, c);
    }
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    UChar32 c = NextCodePoint(s, &i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + start, i - start);
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (NextCodePoint(s, &i) < 0) return false;
  }
  return true;
}

}  // namespace kestrix::text

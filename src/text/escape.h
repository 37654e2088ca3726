// Copyright (c) Kestrix developers.
//
// Quoting of texts for display: the form used for status messages inside error texts and for the
// Python representation of credentials.

#ifndef KESTRIX_TEXT_ESCAPE_H_
#define KESTRIX_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace kestrix::text {

// Returns `s` between double quotes with a backslash before '"' and '\', the escapes \t, \r, \n
// and \0, and \u{...} (lower-case hex) for every other non-printable or combining (grapheme
// extending) character. Bytes that are not valid UTF-8 are shown as U+FFFD.
std::string debug_quote(std::string_view s);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view s);

// True if `s` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_utf8(std::string_view s);

}  // namespace kestrix::text

#endif  // KESTRIX_TEXT_ESCAPE_H_

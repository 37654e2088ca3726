// Copyright (c) Kestrix developers.

#include "auth/normalize.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace kestrix::auth {

namespace {

// The UTF-8 forms of the White_Space characters: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Each begins with an ASCII or
// a lead byte, so a match at either end of a text is always a whole character.
size_t WhiteSpaceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of the White_Space character that ends `s`, or 0.
size_t TrailingWhiteSpaceLength(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (WhiteSpaceLength(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs an ICU conversion twice: once to learn the length, once into a buffer of that length.
template <typename Char, typename Convert>
bool ConvertWithPreflight(std::vector<Char>* out, Convert convert) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = convert(nullptr, 0, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(n));
  err = U_ZERO_ERROR;
  convert(out->data(), n, &err);
  return U_SUCCESS(err);
}

// Lower-cases one piece of at most INT32_MAX / 4 bytes (ICU lengths are 32-bit).
void AppendLowerCase(std::string_view piece, std::string* out) {
  const auto len8 = static_cast<int32_t>(piece.size());
  std::vector<UChar> utf16;
  bool ok = ConvertWithPreflight(&utf16, [&](UChar* dst, int32_t cap, UErrorCode* err) {
    int32_t n = 0;
    u_strFromUTF8WithSub(dst, cap, &n, piece.data(), len8, 0xFFFD, nullptr, err);
    return n;
  });
  std::vector<UChar> lower;
  // The root locale ("") gives the default mapping, Final_Sigma included.
  ok = ok && ConvertWithPreflight(&lower, [&](UChar* dst, int32_t cap, UErrorCode* err) {
         return u_strToLower(dst, cap, utf16.data(), static_cast<int32_t>(utf16.size()), "", err);
       });
  std::vector<char> utf8;
  ok = ok && ConvertWithPreflight(&utf8, [&](char* dst, int32_t cap, UErrorCode* err) {
         int32_t n = 0;
         u_strToUTF8(dst, cap, &n, lower.data(), static_cast<int32_t>(lower.size()), err);
         return n;
       });
  // The conversions fail only on memory exhaustion; keep the text then rather than lose it.
  if (ok) {
    out->append(utf8.data(), utf8.size());
  } else {
    out->append(piece);
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (size_t n = WhiteSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = TrailingWhiteSpaceLength(text)) text.remove_suffix(n);
  return text;
}

std::string to_lower_case(std::string_view text) {
  std::string out;
  if (IsAscii(text)) {
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
  }
  out.reserve(text.size());
  // Texts too long for ICU's 32-bit lengths are cut into pieces at character boundaries.
  constexpr size_t kPiece = INT32_MAX / 4;
  while (!text.empty()) {
    size_t end = std::min(text.size(), kPiece);
    while (end < text.size() && end > kPiece - 4 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    AppendLowerCase(text.substr(0, end), &out);
    text.remove_prefix(end);
  }
  return out;
}

}  // namespace kestrix::auth

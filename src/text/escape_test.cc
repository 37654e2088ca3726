// Copyright (c) Kestrix developers.

#include "text/escape.h"

#include <gtest/gtest.h>

namespace kestrix::text {
namespace {

TEST(DebugQuote, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x1b", "\"\\u{1b}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // é is printable
      {"\xC2\xA0", "\"\\u{a0}\""},                   // no-break space is not
      {"e\xCC\x81", "\"e\\u{301}\""},                // combining acute accent
      {"\xE2\x80\xAE", "\"\\u{202e}\""},             // format character
      {"\xFF", "\"\xEF\xBF\xBD\""},                  // invalid byte shown as U+FFFD
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji passes through
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Utf8, LossyRepairReplacesEachMaximalInvalidPart) {
  // One U+FFFD per maximal subpart of an ill-formed sequence (the Unicode substitution
  // practice); valid characters around it stay.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFFz", "a" + r + "z"},
      {"\xF0\x9F\x98", r},     // truncated 4-byte form: one part
      {"\xE2\x82z", r + "z"},  // truncated 3-byte form before ASCII
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", r + r + r},          // surrogate: every byte on its own
      {"\xE0\x80\x80", r + r + r},          // overlong
      {"\xC0\xAF", r + r},                  // overlong 2-byte form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xBF", r + r},                  // lone continuation bytes
      {"\xC3", r},                          // cut at the end
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},     // a noncharacter is valid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << debug_quote(c.in);
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << debug_quote(c.in);
  }
}

}  // namespace
}  // namespace kestrix::text

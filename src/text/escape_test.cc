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
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                // é is printable
      {"\xC2\xA0", "\"\\u{a0}\""},                       // no-break space is not
      {"e\xCC\x81", "\"e\\u{301}\""},                    // combining acute accent
      {"\xE2\x80\xAE", "\"\\u{202e}\""},                 // format character
      {"\xFF", "\"\xEF\xBF\xBD\""},                      // invalid byte shown as U+FFFD
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},      // emoji passes through
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

TEST(Utf8, ValidationAndLossyRepair) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("ok"), "ok");
}

}  // namespace
}  // namespace kestrix::text

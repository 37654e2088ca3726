// Copyright (c) Kestrix developers.

#include "decode/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrix::decode {
namespace {

bool Valid(const std::string& s) { return is_utf8(s.data(), s.size()); }

// Reference: decode by the definition (scalar values only, shortest form only).
bool ReferenceValid(const std::string& s) {
  // Decodes each sequence from its lead bits into a code point, then rejects it by value instead
  // of by byte ranges, so it checks is_utf8 by a different route.
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    uint32_t cp;
    if (b < 0x80) {
      extra = 0, cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra and must be inside the string: for "\xC3"
    // alone, i = 0 and extra = 1 give 1 >= 1, so it is truncated.
    if (i + extra >= s.size()) return false;  // truncated
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // kMin[extra] is the smallest code point that needs that many bytes: "\xC0\xAF" decodes to cp
    // = 0 << 6 | 0x2F = 0x2F, below 0x80, so it is overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Some cases sit on the 8-byte word scan: in "truncated after ascii word" the word loop consumes
// exactly 8 bytes and the lead E2 is left with one byte, and in "bad byte deep in ascii" the FF
// ends the word loop at offset 40.
TEST(IsUtf8, NamedCases) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii longer than a word", "ms_of_day and more", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"largest scalar value", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"C1 lead", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"stray continuation", "abc\x80", false},
      {"truncated after ascii word", "abcdefgh\xE2\x82", false},
      {"bad byte deep in ascii", std::string(40, 'a') + "\xFF" + std::string(9, 'b'), false},
      {"valid after a long ascii run", std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b'),
       true},
      {"NUL is text", std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.bytes), c.valid) << c.name;
}

TEST(IsUtf8, AgreesWithTheDefinitionOnEverySequenceUpToThreeBytes) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(Valid(one), ReferenceValid(one)) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      ASSERT_EQ(Valid(two), ReferenceValid(two)) << a << " " << b;
      if (a < 0xE0 || a > 0xF4) continue;
      for (int c = 0; c < 256; ++c) {
        const std::string three = two + static_cast<char>(c);
        ASSERT_EQ(Valid(three), ReferenceValid(three)) << a << " " << b << " " << c;
      }
    }
  }
}

// The fixed seed keeps the strings the same on every run; fragments can join into new sequences,
// such as "\xC2" followed by "\x80", which is valid, or "\xF4\x90" followed by continuations,
// still above U+10FFFF.
TEST(IsUtf8, AgreesWithTheDefinitionOnRandomMixtures) {
  std::mt19937 rng(7);
  const std::string fragments[] = {
      "a",    "xyzxyzxyz",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\x80", "\xED\xA0\x80", "\xF4\x90", "\xC2"};
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int parts = static_cast<int>(rng() % 12);
    for (int k = 0; k < parts; ++k) s += fragments[rng() % std::size(fragments)];
    ASSERT_EQ(Valid(s), ReferenceValid(s)) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace kestrix::decode

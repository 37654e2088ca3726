// Copyright (c) Kestrix developers.

#include "auth/creds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kestrix::auth {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::string email;     // expected on success
  std::string password;  // expected on success
  std::string error;     // expected detail on failure; empty: success
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CredentialsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CredentialsParseTest, ParsesOrRefuses) {
  const ParseCase& c = GetParam();
  Result<Credentials> creds = Credentials::parse(c.text);
  if (c.error.empty()) {
    // ASSERT stops the test here, so the values are never read out of a failed result, and the
    // streamed error text explains why the parse was refused.
    ASSERT_TRUE(creds.ok()) << creds.error().text();
    EXPECT_EQ(creds->email, c.email);
    EXPECT_EQ(creds->password, c.password);
  } else {
    ASSERT_FALSE(creds.ok());
    // detail() is the message alone, without the "Authentication error: " prefix that text() adds,
    // as ParseFailuresPassThrough shows for the same error.
    EXPECT_EQ(creds.error().kind(), Error::Kind::kAuth);
    EXPECT_EQ(creds.error().detail(), c.error);
  }
}

// Shared start of the line-count error. Each case appends the number of lines parse collected: 0
// for empty text, and 1 when a second line never starts.
const std::string kTwoLines = "creds.txt must contain at least 2 lines (email + password), got ";

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsParseTest,
    ::testing::Values(
        ParseCase{"CrlfEnds", "  Mixed.Case@Example.COM \r\n\t Secret Pass  \r\n",
                  "mixed.case@example.com", "Secret Pass", ""},
        ParseCase{"LfEnds", "  Mixed.Case@Example.COM \n\t Secret Pass  \n",
                  "mixed.case@example.com", "Secret Pass", ""},
        ParseCase{"LastLineWithoutEnd", "a@b.c\npw", "a@b.c", "pw", ""},
        ParseCase{"Empty", "", "", "", kTwoLines + "0"},
        ParseCase{"OneLine", "a@b.c", "", "", kTwoLines + "1"},
        ParseCase{"OneLineWithEnd", "a@b.c\n", "", "", kTwoLines + "1"},
        ParseCase{"OneLineWithCrlf", "a@b.c\r\n", "", "", kTwoLines + "1"},
        ParseCase{"BareCrIsNoLineEnd", "a@b.c\rpw\r", "", "", kTwoLines + "1"},
        ParseCase{"CrInsideKept", "a@b.c\npw\rx", "a@b.c", "pw\rx", ""},
        ParseCase{"CrBeforeCrlfTrimmed", "a@b.c\r\r\npw", "a@b.c", "pw", ""},
        ParseCase{"SecondLineEmpty", "a@b.c\n\n", "", "", "password (line 2) is empty"},
        ParseCase{"SecondLineBlank", "a@b.c\n \t \t\n", "", "", "password (line 2) is empty"},
        ParseCase{"FirstLineEmpty", "\npw", "", "", "email (line 1) is empty"},
        ParseCase{"FirstLineBlank", " \t\npw", "", "", "email (line 1) is empty"},
        ParseCase{"BothEmptyNamesEmail", "\n\n", "", "", "email (line 1) is empty"},
        ParseCase{"UnicodeBlanksTrimmed", "\t\u00A0\u3000A@B.C\u3000\u00A0\t\n\u00A0p w\u3000",
                  "a@b.c", "p w", ""},
        ParseCase{"ByteOrderMarkStays", "\xEF\xBB\xBFUser@X.Y\npw", "\xEF\xBB\xBFuser@x.y", "pw",
                  ""},
        ParseCase{"LaterLinesIgnored", "a@b.c\npw\n\xFF\xFE not even UTF-8\n\n", "a@b.c", "pw",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialsNewTest, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  // The 25 White_Space code points, around a value with inner blanks.
  const std::string blanks =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  // The same run of blanks surrounds both values, so the email and password trims face identical
  // input, and the inner space of each value must survive.
  Credentials creds = Credentials::New(blanks + "A B" + blanks, blanks + "P w" + blanks);
  EXPECT_EQ(creds.email, "a b");
  EXPECT_EQ(creds.password, "P w");

  // Not White_Space: byte-order mark, zero-width space, Mongolian vowel separator.
  for (std::string kept : {"\uFEFF", "\u200B", "\u180E"}) {
    // Each of these characters must survive at both ends of both values. This shows that trimming
    // stops at any character outside White_Space, even an invisible one.
    Credentials c = Credentials::New(kept + "x" + kept, kept + "y" + kept);
    EXPECT_EQ(c.email, kept + "x" + kept);
    EXPECT_EQ(c.password, kept + "y" + kept);
  }
}

// The cases show a full, context-aware lower-casing. One code point can become two, and capital
// sigma becomes the final form only after a letter when no letter follows it.
TEST(CredentialsNewTest, LowerCasesTheAddressWithTheFullMapping) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ABC-XYZ_09@EXAMPLE.ORG", "abc-xyz_09@example.org"},
           {"\u0130stanbul", "i\u0307stanbul"},                       // one character becomes two
           {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
           {"\u03A3\u0391", "\u03C3\u03B1"},                          // sigma inside a word
           {"\u03A3", "\u03C3"},                                      // a lone sigma is not final
           {"\u0391\u03A3 \u0392", "\u03B1\u03C2 \u03B2"},            // final before a blank
           {"\u1E9E\uFF21", "\u00DF\uFF41"},  // capital sharp s, fullwidth A
       }) {
    // The password is empty here. New accepts that, since it never fails, and only the email is
    // compared.
    EXPECT_EQ(Credentials::New(c.in, "").email, c.out) << c.in;
  }
}

TEST(CredentialsNewTest, AcceptsEmptyTextsAndKeepsThePasswordCase) {
  Credentials empty = Credentials::New("", "");
  EXPECT_EQ(empty.email, "");
  EXPECT_EQ(empty.password, "");
  // The password keeps its case, including the accented capital, while the blanks at both ends are
  // removed.
  EXPECT_EQ(Credentials::New("a", "  MiXeD \u00C9 case\t").password, "MiXeD \u00C9 case");
}

// Each test gets a fresh directory under the test temp dir. Every file made through Write is
// recorded so that TearDown can delete it before removing the directory.
class CredentialsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing six X characters in place. That is why the writable
    // pattern.data() is passed, and the result is copied to dir_ only afterwards.
    std::string pattern = ::testing::TempDir() + "creds_test_XXXXXX";
    // If the directory cannot be made, the ASSERT ends the test before any test body runs with an
    // empty dir_.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the written files are unlinked first.
    for (const std::string& path : written_) ::unlink(path.c_str());
    ::rmdir(dir_.c_str());
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // Binary mode writes "\r\n" and bytes that are not UTF-8 exactly as given. The temporary
    // stream closes at the end of the statement, so the content is on disk before from_file opens
    // the path.
    std::ofstream(path, std::ios::binary) << content;
    written_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(CredentialsFileTest, ReadsTheTwoLines) {
  // This runs the same trimming, lower-casing and CRLF handling as parse, now through the file
  // path.
  Result<Credentials> creds = Credentials::from_file(Write("creds.txt", " U@X.Y \r\n pw \r\n"));
  ASSERT_TRUE(creds.ok()) << creds.error().text();
  EXPECT_EQ(creds->email, "u@x.y");
  EXPECT_EQ(creds->password, "pw");
}

TEST_F(CredentialsFileTest, ParseFailuresPassThrough) {
  Result<Credentials> creds = Credentials::from_file(Write("short.txt", "only@one.line\n"));
  ASSERT_FALSE(creds.ok());
  // The parse error reaches the caller unchanged, without the "failed to read credentials file"
  // prefix that read failures get.
  EXPECT_EQ(creds.error().text(),
            "Authentication error: creds.txt must contain at least 2 lines (email + password), "
            "got 1");
}

// Opening a directory read-only succeeds, and the first read then fails with EISDIR. The expected
// texts rely on GNU strerror_r messages and on the Linux errno values 2 and 21.
TEST_F(CredentialsFileTest, ReadFailuresNameThePathAndTheCause) {
  const std::string missing = dir_ + "/missing.txt";
  // A lone "\xE9" byte is not valid UTF-8. The file is read in full and is then refused by the
  // UTF-8 check, before parse ever runs.
  const std::string not_utf8 = Write("latin1.txt", "caf\xE9@x.y\npw\n");
  struct Case {
    std::string path;
    std::string detail;
  };
  for (const Case& c : {
           Case{missing, "failed to read credentials file " + missing +
                             ": No such file or directory (os error 2)"},
           Case{dir_, "failed to read credentials file " + dir_ + ": Is a directory (os error 21)"},
           Case{not_utf8, "failed to read credentials file " + not_utf8 +
                              ": stream did not contain valid UTF-8"},
           // A path that is not UTF-8 is shown with U+FFFD.
           Case{dir_ + "/bad\xFFname",
                "failed to read credentials file " + dir_ +
                    "/bad\uFFFDname: No such file or directory (os error 2)"},
       }) {
    Result<Credentials> creds = Credentials::from_file(c.path);
    ASSERT_FALSE(creds.ok()) << c.path;
    EXPECT_EQ(creds.error().kind(), Error::Kind::kAuth);
    EXPECT_EQ(creds.error().detail(), c.detail);
  }
}

}  // namespace
}  // namespace kestrix::auth

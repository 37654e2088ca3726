// Copyright (c) Kestrix developers.

#include "auth/uuid.h"

#include <gtest/gtest.h>

#include "auth/session_token.h"

namespace kestrix::auth {
namespace {

// The session tests below use this hyphenated identifier; its first eight characters, "67e55044",
// are the whole first group, and they are what session_id_prefix must return for it.
constexpr char kId[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// This is the shared front of every invalid-character reason. Each case appends the character in
// backticks and its 1-based place in the whole text, so braces and the prefix count toward that
// place: "urn:uuid:" is nine characters, which puts the last digit of the hyphenated form at 9 +
// 36 = 45.
const std::string kChar =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
    "found ";

// The last text mixes upper- and lower-case digits after the prefix, so letter case is allowed
// digit by digit, not chosen once per text.
TEST(UuidTest, AcceptsTheFourFormsInEitherCase) {
  for (const char* text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0c8",
       }) {
    // The text is streamed after the check so that a failure names which of the six inputs was
    // refused.
    EXPECT_EQ(uuid_rejection(text), std::nullopt) << text;
  }
}

// The expected reason is compared as a whole string, so each case fixes the exact wording that
// callers receive.
struct RejectCase {
  std::string text;
  std::string reason;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.text; }

class UuidRejectTest : public ::testing::TestWithParam<RejectCase> {};

// The cases show the order of checks. A character outside the set is reported before any group
// fault: "67e55044x10b1-..." has only four groups, yet `x` at 9 is named. A brace with no closing
// brace, or an upper-case prefix, fails on its first character.
TEST_P(UuidRejectTest, ExplainsTheFirstFault) {
  EXPECT_EQ(uuid_rejection(GetParam().text), GetParam().reason) << GetParam().text;
}

// The braced and prefixed texts without hyphens are counted as one group, not judged by length.
// The bare 32-digit form is therefore accepted only without braces or prefix. Groups are numbered
// from 0, and group 4 wants 12 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UuidRejectTest,
    ::testing::Values(
        // Hyphen-free texts of the wrong length.
        RejectCase{"abc", "invalid length: expected length 32 for simple format, found 3"},
        RejectCase{"", "invalid length: expected length 32 for simple format, found 0"},
        RejectCase{"67e5504410b1426f9247bb680e5fe0c",
                   "invalid length: expected length 32 for simple format, found 31"},
        RejectCase{"67e5504410b1426f9247bb680e5fe0c8ab12",
                   "invalid length: expected length 32 for simple format, found 36"},
        // A character that never belongs, at its 1-based place in the whole text.
        RejectCase{"67e55044-10b1-426f-9247-bb680e5fe0cg", kChar + "`g` at 36"},
        RejectCase{"67e55044x10b1-426f-9247-bb680e5fe0c8", kChar + "`x` at 9"},
        RejectCase{"67e5504410b1426f9247bb680e5fe0cZ", kChar + "`Z` at 32"},
        RejectCase{"{67e55044-10b1-426f-9247-bb680e5fe0cz}", kChar + "`z` at 37"},
        RejectCase{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", kChar + "`z` at 45"},
        RejectCase{"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", kChar + "`U` at 1"},
        RejectCase{"67e55044-10b1-426f-9247-bb680e5fe0c\u00E9", kChar + "`\u00E9` at 36"},
        RejectCase{"{67e55044-10b1-426f-9247-bb680e5fe0c8", kChar + "`{` at 1"},
        // Hyphenated texts with the wrong number of groups.
        RejectCase{"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
        RejectCase{"67e55044-10b1-426f-9247-bb68-0e5fe0c8",
                   "invalid group count: expected 5, found 6"},
        RejectCase{"{67e5504410b1426f9247bb680e5fe0c8}",
                   "invalid group count: expected 5, found 1"},
        RejectCase{"urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
                   "invalid group count: expected 5, found 1"},
        // Five groups, one of the wrong length.
        RejectCase{"67e5504-410b1-426f-9247-bb680e5fe0c8",
                   "invalid group length in group 0: expected 8, found 7"},
        RejectCase{"67e55044-10b-1426f-9247-bb680e5fe0c8",
                   "invalid group length in group 1: expected 4, found 3"},
        RejectCase{"67e55044-10b1-426f9-247-bb680e5fe0c8",
                   "invalid group length in group 2: expected 4, found 5"},
        RejectCase{"67e55044-10b1-426f-92470-b680e5fe0c8",
                   "invalid group length in group 3: expected 4, found 5"},
        RejectCase{"67e55044-10b1-426f-9247-bb680e5fe0c81",
                   "invalid group length in group 4: expected 12, found 13"},
        RejectCase{"67e55044-10b1-426f-9247-bb680e5fe0c",
                   "invalid group length in group 4: expected 12, found 11"},
        RejectCase{"{67e55044-10b1-426f-9247-bb680e5fe0c81}",
                   "invalid group length in group 4: expected 12, found 13"}));

// Upper case, braces, the prefix and the hyphen-free form must all come back from text()
// unchanged.
TEST(SessionTokenTest, KeepsTheTextExactlyAsReceived) {
  for (const char* id :
       {kId, "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"}) {
    Result<SessionToken> token = SessionToken::from_response(AuthResponse{.session_id = id});
    // ASSERT rather than EXPECT is used because the next line dereferences the token, and the
    // error text shows why it was refused.
    ASSERT_TRUE(token.ok()) << token.error().text();
    EXPECT_EQ(token->text(), id);
  }
}

TEST(SessionTokenTest, RefusesAnIdentifierThatIsNotAUuid) {
  // "abc" fails the length rule with 3 of 32 characters. The detail is this reason placed after
  // the quoted identifier, and its kind is kAuth.
  Result<SessionToken> token = SessionToken::from_response(AuthResponse{.session_id = "abc"});
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().kind(), Error::Kind::kAuth);
  EXPECT_EQ(token.error().detail(),
            "Gatehouse API returned invalid session UUID 'abc': invalid length: expected length 32 "
            "for simple format, found 3");
}

// Characters are counted, not bytes. The prefixed text yields "urn:uuid" because the colon is the
// ninth character, "abc" comes back whole, and nine é give eight.
TEST(SessionTokenTest, LogsOnlyTheFirstEightCharacters) {
  EXPECT_EQ(session_id_prefix(kId), "67e55044");
  EXPECT_EQ(session_id_prefix("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), "urn:uuid");
  EXPECT_EQ(session_id_prefix("abc"), "abc");
  EXPECT_EQ(session_id_prefix("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"),
            "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");
}

}  // namespace
}  // namespace kestrix::auth

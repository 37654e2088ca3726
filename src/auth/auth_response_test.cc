// Copyright (c) Kestrix developers.

#include "auth/auth_response.h"

#include <gtest/gtest.h>

#include <climits>

#include "auth/auth_request.h"

namespace kestrix::auth {
namespace {

// valid is whether read_auth_response returns a value. Refused cases leave expected unset, so only
// their outcome is checked.
struct ReadCase {
  const char* name;
  std::string body;
  bool valid;
  std::optional<AuthResponse> expected = std::nullopt;  // checked when set
};

// Builds an expected answer with the user and creation time absent unless they are given.
AuthResponse Response(std::string id, std::optional<AuthUser> user = std::nullopt,
                      std::optional<std::string> created = std::nullopt) {
  return AuthResponse{std::move(id), std::move(user), std::move(created)};
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadAuthResponseTest : public ::testing::TestWithParam<ReadCase> {};

// The presence check is an ASSERT so that got is dereferenced only when it holds a value. The
// fields are then compared one by one because neither struct declares operator==.
TEST_P(ReadAuthResponseTest, FollowsTheReadingRules) {
  const ReadCase& c = GetParam();
  std::optional<AuthResponse> got = read_auth_response(c.body);
  ASSERT_EQ(got.has_value(), c.valid) << c.body;
  if (!c.expected) return;
  EXPECT_EQ(got->session_id, c.expected->session_id);
  EXPECT_EQ(got->session_created, c.expected->session_created);
  // Asserted so that both users are dereferenced below only when both exist.
  ASSERT_EQ(got->user.has_value(), c.expected->user.has_value());
  if (!got->user) return;
  const AuthUser& u = *got->user;
  const AuthUser& e = *c.expected->user;
  EXPECT_EQ(u.email, e.email);
  EXPECT_EQ(u.stock_subscription, e.stock_subscription);
  EXPECT_EQ(u.options_subscription, e.options_subscription);
  EXPECT_EQ(u.indices_subscription, e.indices_subscription);
  EXPECT_EQ(u.interest_rate_subscription, e.interest_rate_subscription);
}

// In declaration order: email, then stock 2, options 3, indices 0 and interest rate -1. The object
// and array cases both use it, showing that the two forms fill the same fields.
const AuthUser kFullUser{"a@b.c", 2, 3, 0, -1};

// UnlistedKeysSkippedWhateverTheValue hides a "sessionId":5 inside the skipped "c", which is
// ignored because keys inside a skipped value are never looked up. ArrayHoldingObject and
// ObjectHoldingArray show that each level picks its own form.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadAuthResponseTest,
    ::testing::Values(
        ReadCase{"OnlySessionId", R"({"sessionId":"S"})", true, Response("S")},
        ReadCase{"SurroundingWhitespace", " \t\r\n{ \"sessionId\" : \"S\" }\n ", true,
                 Response("S")},
        ReadCase{"NullsAreNone", R"({"user":null,"sessionId":"S","sessionCreated":null})", true,
                 Response("S")},
        ReadCase{"EmptyUser", R"({"sessionId":"S","user":{}})", true, Response("S", AuthUser{})},
        ReadCase{"EveryMemberAnyOrder",
                 R"({"sessionCreated":"2024-05-01","user":{"interestRateSubscription":-1,)"
                 R"("email":"a@b.c","stockSubscription":2,"indicesSubscription":0,)"
                 R"("optionsSubscription":3},"sessionId":"S"})",
                 true, Response("S", kFullUser, "2024-05-01")},
        ReadCase{"UnlistedKeysSkippedWhateverTheValue",
                 R"({"a":"x","b":1.5e3,"c":{"sessionId":5,"d":[1,{"e":null}]},"f":[],"g":null,)"
                 R"("h":true,"sessionId":"S","user":{"tier":"gold","stockSubscription":1,)"
                 R"("x":{"y":[]}},"i":-7})",
                 true, Response("S", AuthUser{.stock_subscription = 1})},
        ReadCase{"UnlistedKeyTwice", R"({"x":1,"x":2,"sessionId":"S"})", true, Response("S")},
        ReadCase{"EscapedKey", R"({"session\u0049d":"S"})", true, Response("S")},
        ReadCase{"TierLimits",
                 R"({"sessionId":"S","user":{"stockSubscription":2147483647,)"
                 R"("optionsSubscription":-2147483648}})",
                 true,
                 Response("S", AuthUser{.stock_subscription = INT32_MAX,
                                        .options_subscription = INT32_MIN})},
        ReadCase{"ArrayForm", R"(["S",null,null])", true, Response("S")},
        ReadCase{"ArrayFormNested", R"(["S",["a@b.c",2,3,0,-1],"2024-05-01"])", true,
                 Response("S", kFullUser, "2024-05-01")},
        ReadCase{"ArrayHoldingObject", R"(["S",{"stockSubscription":5},null])", true,
                 Response("S", AuthUser{.stock_subscription = 5})},
        ReadCase{"ObjectHoldingArray", R"({"user":[null,null,null,null,4],"sessionId":"S"})", true,
                 Response("S", AuthUser{.interest_rate_subscription = 4})}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case hits one rule. SessionIdTwice and TierTwice trip the seen bit, UserArrayShort gives
// four of the five user values, and TierWholeFloat fails because 1.0 arrives as a float rather
// than an integer. Comment fails because comments are not ignored, and ByteOrderMark fails on the
// prefix check made before parsing.
INSTANTIATE_TEST_SUITE_P(
    Refused, ReadAuthResponseTest,
    ::testing::Values(
        ReadCase{"EmptyBody", "", false}, ReadCase{"Blank", "  \n", false},
        ReadCase{"Null", "null", false}, ReadCase{"String", R"("S")", false},
        ReadCase{"EmptyObject", "{}", false}, ReadCase{"SessionIdMissing", R"({"user":{}})", false},
        ReadCase{"SessionIdNull", R"({"sessionId":null})", false},
        ReadCase{"SessionIdNumber", R"({"sessionId":5})", false},
        ReadCase{"SessionIdObject", R"({"sessionId":{}})", false},
        ReadCase{"SessionIdTwice", R"({"sessionId":"S","sessionId":"S"})", false},
        ReadCase{"UserTwice", R"({"sessionId":"S","user":null,"user":null})", false},
        ReadCase{"CreatedTwice", R"({"sessionId":"S","sessionCreated":"a","sessionCreated":"a"})",
                 false},
        ReadCase{"UserEmailTwice", R"({"sessionId":"S","user":{"email":"a","email":"a"}})", false},
        ReadCase{"TierTwice",
                 R"({"sessionId":"S","user":{"stockSubscription":1,"stockSubscription":1}})",
                 false},
        ReadCase{"UserNumber", R"({"sessionId":"S","user":5})", false},
        ReadCase{"UserString", R"({"sessionId":"S","user":"u"})", false},
        ReadCase{"UserBool", R"({"sessionId":"S","user":true})", false},
        ReadCase{"UserArrayEmpty", R"({"sessionId":"S","user":[]})", false},
        ReadCase{"UserArrayShort", R"({"sessionId":"S","user":[null,null,null,null]})", false},
        ReadCase{"UserArrayLong", R"({"sessionId":"S","user":[null,null,null,null,null,null]})",
                 false},
        ReadCase{"TierFraction", R"({"sessionId":"S","user":{"stockSubscription":1.5}})", false},
        ReadCase{"TierWholeFloat", R"({"sessionId":"S","user":{"stockSubscription":1.0}})", false},
        ReadCase{"TierExponent", R"({"sessionId":"S","user":{"stockSubscription":1e2}})", false},
        ReadCase{"TierString", R"({"sessionId":"S","user":{"stockSubscription":"2"}})", false},
        ReadCase{"TierBool", R"({"sessionId":"S","user":{"stockSubscription":true}})", false},
        ReadCase{"TierAboveRange", R"({"sessionId":"S","user":{"stockSubscription":2147483648}})",
                 false},
        ReadCase{"TierBelowRange",
                 R"({"sessionId":"S","user":{"indicesSubscription":-2147483649}})", false},
        ReadCase{"TierHuge",
                 R"({"sessionId":"S","user":{"optionsSubscription":99999999999999999999}})", false},
        ReadCase{"CreatedNumber", R"({"sessionId":"S","sessionCreated":5})", false},
        ReadCase{"EmailNumber", R"({"sessionId":"S","user":{"email":5}})", false},
        ReadCase{"ArrayEmpty", "[]", false}, ReadCase{"ArrayShort", R"(["S",null])", false},
        ReadCase{"ArrayLong", R"(["S",null,null,null])", false},
        ReadCase{"ArrayNullId", "[null,null,null]", false},
        ReadCase{"TrailingValue", R"({"sessionId":"S"} {})", false},
        ReadCase{"TrailingGarbage", R"({"sessionId":"S"}x)", false},
        ReadCase{"TrailingComma", R"({"sessionId":"S",})", false},
        ReadCase{"Comment", R"({"sessionId":"S"/* c */})", false},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"sessionId\":\"S\"}", false},
        ReadCase{"InvalidUtf8", "{\"sessionId\":\"\xFF\"}", false},
        ReadCase{"Truncated", R"({"sessionId":"S")", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Traced examples: -1 and 2 give 1 << 2 = 4, and -3 clamps to 0 and gives 1. 61, 64 and INT32_MAX
// all clamp to 60 and give 1 << 60. With no tier present, or an email alone, the result is 1.
TEST(MaxConcurrentRequestsTest, IsTwoToTheLargestTierClampedToZeroToSixty) {
  struct Case {
    AuthUser user;
    size_t permits;
  };
  const std::initializer_list<Case> cases = {
      {{.stock_subscription = 2, .options_subscription = 3}, 8},
      {{.indices_subscription = 0}, 1},
      {{}, 1},
      {{.email = "a@b.c"}, 1},
      {{.stock_subscription = -1, .options_subscription = 2}, 4},  // signed comparison
      {{.stock_subscription = 1,
        .options_subscription = 1,
        .indices_subscription = 1,
        .interest_rate_subscription = 5},
       32},
      {{.interest_rate_subscription = 60}, size_t{1} << 60},
      {{.stock_subscription = 61}, size_t{1} << 60},
      {{.stock_subscription = 64}, size_t{1} << 60},
      {{.stock_subscription = INT32_MAX}, size_t{1} << 60},
      {{.stock_subscription = -3}, 1},
      {{.stock_subscription = INT32_MIN, .options_subscription = -1}, 1},
  };
  // The stock and options tiers are printed, with -99 for none, to tell a failing case apart.
  for (const Case& c : cases) {
    EXPECT_EQ(c.user.max_concurrent_requests(), c.permits)
        << c.user.stock_subscription.value_or(-99) << " "
        << c.user.options_subscription.value_or(-99);
  }
}

// The request borrows the literals' characters, which live for the whole program. In the second
// expectation, the quotation mark, backslash, newline, tab and 0x01 are escaped, while 0x7F, é and
// € stay as raw bytes.
TEST(AuthRequestTest, WritesOneCompactObjectEmailFirst) {
  EXPECT_EQ((AuthRequest{"user@example.com", "pa ss"}).to_json(),
            R"({"email":"user@example.com","password":"pa ss"})");
  // Quotation marks, backslashes and control characters escaped; other characters as UTF-8.
  EXPECT_EQ((AuthRequest{"\u00E9@x.y", "q\"b\\n\n\t\x01\x7F\u20AC"}).to_json(),
            "{\"email\":\"\u00E9@x.y\",\"password\":\"q\\\"b\\\\n\\n\\t\\u0001\x7F\u20AC\"}");
}

}  // namespace
}  // namespace kestrix::auth

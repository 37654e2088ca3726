// Copyright (c) Kestrix developers.

#include "direct/kora_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix::direct {
namespace {

// Each case traces the split: the scheme is matched in any case, userinfo up to the last '@' is
// dropped, an IPv6 host keeps its brackets, and a port is read only when the last colon lies
// inside the authority, else 443 or 80 by scheme.
TEST(ParseKoraUriTest, SplitsValidUris) {
  struct Case {
    std::string uri;
    bool tls;
    std::string host;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://kora.kestrix.example:443", true, "kora.kestrix.example", 443},
      {"http://kora.kestrix.example:443", false, "kora.kestrix.example", 443},
      {"HTTPS://127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"https://[::1]:443", true, "[::1]", 443},
      {"https://user@host:443", true, "host", 443},
      {"https://:443", true, "", 443},          // valid URI; connecting to it fails later
      {"https://host/x:9", true, "host", 443},  // a host with a slash ends the authority
      {"http://host?x:9", false, "host", 80},
  };
  for (const Case& c : cases) {
    Result<KoraTarget> target = parse_kora_uri(c.uri);
    ASSERT_TRUE(target.ok()) << c.uri << ": " << target.error();
    EXPECT_EQ(target->tls, c.tls) << c.uri;
    EXPECT_EQ(target->host, c.host) << c.uri;
    EXPECT_EQ(target->port, c.port) << c.uri;
  }
}

TEST(ParseKoraUriTest, RejectsInvalidUrisWithTheParserReason) {
  // 65535 bytes alone exceed the 65534-byte limit, so the length check fires before any other
  // check.
  const std::string long_host(65535, 'a');
  struct Case {
    std::string uri;
    std::string reason;
  };
  // Sample reasons: "::1:443" keeps three colons outside brackets; "%41" has no later '@' to clear
  // it; "///x" leaves an authority of length 0.
  const Case cases[] = {
      {"https://kora host:443", "invalid uri character"},
      {"https://k\xc3\xb6ra:443", "invalid uri character"},
      {"https://a/b c:443", "invalid uri character"},
      {"https://::1:443", "invalid authority"},
      {"https://a:b:443", "invalid authority"},
      {"https://ho%41st:443", "invalid authority"},
      {"https://[::1:443", "invalid authority"},
      {"https://[::1]]:443", "invalid authority"},
      {"https:///x:443", "invalid format"},
      {"https://" + long_host + ":443", "uri too long"},
      {"", "empty string"},
  };
  for (const Case& c : cases) {
    Result<KoraTarget> target = parse_kora_uri(c.uri);
    ASSERT_FALSE(target.ok()) << c.uri;
    EXPECT_EQ(target.error().kind(), Error::Kind::kConfig);
    EXPECT_EQ(target.error().detail(), "invalid KORA URI '" + c.uri + "': " + c.reason);
  }
}

}  // namespace
}  // namespace kestrix::direct

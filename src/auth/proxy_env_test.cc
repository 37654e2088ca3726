// Copyright (c) Kestrix developers.

#include "auth/proxy_env.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrix::auth {
namespace {

// One environment and the settings it must produce; `name` also becomes the generated test's name.
struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string http;
  std::string https;
  std::string no_proxy;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxySettingsTest : public ::testing::TestWithParam<ProxyCase> {};

// The lookup answers only from `env`, so the real process environment never affects a case.
TEST_P(ProxySettingsTest, ReadsTheVariablesInOrder) {
  const ProxyCase& c = GetParam();
  ProxySettings settings = proxy_settings([&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  });
  // An expected empty string means no proxy, or no exclusions for `no_proxy`.
  EXPECT_EQ(settings.http, c.http);
  EXPECT_EQ(settings.https, c.https);
  EXPECT_EQ(settings.no_proxy, c.no_proxy);
  // for_scheme must agree with the fields: "http" picks `http` and "https" picks `https`.
  EXPECT_EQ(settings.for_scheme("http"), c.http);
  EXPECT_EQ(settings.for_scheme("https"), c.https);
}

// Case names become test names, so each must be unique and use only letters, digits or
// underscores. In SchemeVariableBeforeAll, http comes from the lower-case http_proxy and https
// from HTTPS_PROXY, so ALL_PROXY goes unused; in CgiKeepsAllAndHttps, REQUEST_METHOD drops
// HTTP_PROXY, so http falls back to ALL_PROXY; in EmptyNoProxyStillWins, the empty but set
// NO_PROXY hides no_proxy.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsTest,
    ::testing::Values(
        ProxyCase{"Nothing", {}, "", "", ""},
        ProxyCase{"UpperBeforeLower", {{"HTTPS_PROXY", "A"}, {"https_proxy", "b"}}, "", "A", ""},
        ProxyCase{"LowerAsFallback", {{"https_proxy", "b"}}, "", "b", ""},
        ProxyCase{"EmptyUpperFallsBack", {{"HTTPS_PROXY", ""}, {"https_proxy", "b"}}, "", "b", ""},
        ProxyCase{"AllProxyForBoth", {{"ALL_PROXY", "C"}}, "C", "C", ""},
        ProxyCase{"AllProxyLower", {{"all_proxy", "c"}}, "c", "c", ""},
        ProxyCase{"AllProxyUpperFirst", {{"ALL_PROXY", "C"}, {"all_proxy", "c"}}, "C", "C", ""},
        ProxyCase{"SchemeVariableBeforeAll",
                  {{"ALL_PROXY", "C"}, {"HTTPS_PROXY", "A"}, {"http_proxy", "h"}},
                  "h",
                  "A",
                  ""},
        ProxyCase{"HttpProxy", {{"HTTP_PROXY", "H"}, {"http_proxy", "h"}}, "H", "", ""},
        ProxyCase{"HttpProxyIgnoredUnderCgi",
                  {{"HTTP_PROXY", "H"}, {"http_proxy", "h"}, {"REQUEST_METHOD", "GET"}},
                  "",
                  "",
                  ""},
        ProxyCase{"CgiKeepsAllAndHttps",
                  {{"HTTP_PROXY", "H"},
                   {"ALL_PROXY", "C"},
                   {"HTTPS_PROXY", "A"},
                   {"REQUEST_METHOD", "POST"}},
                  "C",
                  "A",
                  ""},
        ProxyCase{"NoProxyUpperFirst", {{"NO_PROXY", "x"}, {"no_proxy", "y"}}, "", "", "x"},
        ProxyCase{"NoProxyLowerAsFallback", {{"no_proxy", "y"}}, "", "", "y"},
        ProxyCase{"EmptyNoProxyStillWins", {{"NO_PROXY", ""}, {"no_proxy", "y"}}, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::auth

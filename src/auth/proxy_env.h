// Copyright (c) Kestrix developers.
//
// The login's proxies, read from the environment in a fixed order: for
// each variable the upper-case name first and the lower-case name as fallback, a scheme's own
// variable before ALL_PROXY, and HTTP_PROXY ignored under CGI (REQUEST_METHOD set), where a
// client could otherwise set it through the "Proxy:" request header.

#ifndef KESTRIX_AUTH_PROXY_ENV_H_
#define KESTRIX_AUTH_PROXY_ENV_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::auth {

struct ProxySettings {
  // The proxy for a URL of that scheme ("http" or "https"); empty for none.
  const std::string& for_scheme(std::string_view scheme) const;

  std::string http;
  std::string https;
  // Hosts reached without a proxy, comma-separated as in NO_PROXY.
  std::string no_proxy;
};

// Looks up one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

ProxySettings proxy_settings(const EnvLookup& lookup);

// proxy_settings() over the process environment.
ProxySettings proxy_settings_from_environment();

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_PROXY_ENV_H_

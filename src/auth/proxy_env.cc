// Copyright (c) Kestrix developers.

#include "auth/proxy_env.h"

#include <cstdlib>

namespace kestrix::auth {

namespace {

// The first of the two variables that holds a proxy; an empty value names none.
std::string FirstProxy(const EnvLookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value = lookup(name);
    if (value && !value->empty()) return std::move(*value);
  }
  return {};
}

}  // namespace

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
  return scheme == "http" ? http : https;
}

ProxySettings proxy_settings(const EnvLookup& lookup) {
  ProxySettings settings;
  const std::string all = FirstProxy(lookup, "ALL_PROXY", "all_proxy");
  if (!lookup("REQUEST_METHOD")) settings.http = FirstProxy(lookup, "HTTP_PROXY", "http_proxy");
  if (settings.http.empty()) settings.http = all;
  settings.https = FirstProxy(lookup, "HTTPS_PROXY", "https_proxy");
  if (settings.https.empty()) settings.https = all;
  // A set NO_PROXY wins even when empty.
  std::optional<std::string> no_proxy = lookup("NO_PROXY");
  if (!no_proxy) no_proxy = lookup("no_proxy");
  settings.no_proxy = no_proxy.value_or("");
  return settings;
}

ProxySettings proxy_settings_from_environment() {
  return proxy_settings([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace kestrix::auth

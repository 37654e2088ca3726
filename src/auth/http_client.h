// Copyright (c) Kestrix developers.
//
// The login's HTTP client: one blocking POST over HTTP/1.1 and TLS on libcurl, with time limits,
// proxies from the environment, and redirects followed to https URLs only, so that the body is
// never re-sent in clear. Failures carry the kind texts the login reports.

#ifndef KESTRIX_AUTH_HTTP_CLIENT_H_
#define KESTRIX_AUTH_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "auth/curl_handles.h"
#include "auth/proxy_env.h"

namespace kestrix::auth {

// The most body bytes one answer may bring. A login answer is a few hundred bytes; a server that
// sends more is cut off with a body error instead of filling memory for the whole time limit.
inline constexpr size_t kMaxBodyBytes = size_t{1} << 20;

struct HttpError {
  enum class Kind { kBuilder, kRequest, kRedirect, kBody, kDecode };

  // The kind text, followed by " for url (...)" when the failure carries a URL.
  std::string text() const;

  Kind kind;
  std::string url;  // empty: the failure carries no URL
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the body was wanted but could not be read whole (also when it is longer than
  // kMaxBodyBytes); `body` holds what arrived.
  std::optional<HttpError> body_error;
};

struct HttpOptions {
  // PEM trust anchors, the only ones used when not empty; empty: the system's.
  std::string ca_pem;
  // The whole exchange, redirects included, and establishing one connection: the caller's, from
  // Wiring (no default of their own, so that a designated initializer that leaves one out warns).
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connect_timeout;
  ProxySettings proxies;
};

class HttpClient {
 public:
  // Nothing when the client cannot be built (no handle, or trust anchors that hold no
  // certificate): a builder error.
  static std::optional<HttpClient> create(HttpOptions options);

  // POSTs `body` to `url` with `headers` ("name: value", sent in this order) and returns the final
  // answer, or the failure that came before its head. `wants_body(status)` says whether the
  // final answer's body is read at all.
  std::variant<HttpResponse, HttpError> post(const std::string& url,
                                             std::span<const std::string> headers,
                                             std::string_view body,
                                             const std::function<bool(int status)>& wants_body);

 private:
  HttpClient(CurlEasy easy, HttpOptions options)
      : easy_(std::move(easy)), options_(std::move(options)) {}

  CurlEasy easy_;
  HttpOptions options_;
};

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_HTTP_CLIENT_H_

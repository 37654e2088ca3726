// Copyright (c) Kestrix developers.

#include "auth/gatehouse.h"

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "auth/auth_request.h"
#include "auth/http_client.h"
#include "auth/http_status.h"
#include "auth/proxy_env.h"
#include "auth/session_token.h"
#include "log.h"
#include "text/escape.h"

namespace kestrix::auth {

namespace {

// Both statuses mean the credentials were refused. One predicate decides both which bodies the
// client skips and which answers become the invalid-credentials error, so the two decisions stay
// in step.
bool IsInvalidCredentials(int status) { return status == 401 || status == 404; }

}  // namespace

Result<AuthResponse> authenticate(const Credentials& creds, const Wiring& wiring) {
  // A client is built on every call. Proxies are read from the environment at that moment, so a
  // changed environment affects the next login.
  std::optional<HttpClient> client = HttpClient::create({
      .ca_pem = wiring.ca_pem,
      .timeout = wiring.gatehouse_timeout,
      .connect_timeout = wiring.gatehouse_connect_timeout,
      .proxies = proxy_settings_from_environment(),
  });
  if (!client) {
    // The builder returns no reason, so a kBuilder HttpError with an empty detail supplies the
    // standard text, which the tests expect to be "builder error".
    return Error::Auth("failed to build HTTP client: " +
                       HttpError{HttpError::Kind::kBuilder, {}}.text());
  }

  KX_LOG(kDebug, log::target::kAuthGatehouse, "authenticating against Gatehouse API",
         {{"email", creds.email}, {"url", wiring.gatehouse_url}});

  // Header names travel in lower case; the order is fixed.
  const std::array<std::string, 3> headers = {
      "ov-terminal-key: " + std::string(kTerminalKey),
      "accept: application/json",
      "content-type: application/json",
  };
  const std::string body = AuthRequest{creds.email, creds.password}.to_json();
  // The body of a 401 or 404 answer is never read: the status says everything.
  std::variant<HttpResponse, HttpError> outcome =
      client->post(wiring.gatehouse_url, headers, body,
                   [](int status) { return !IsInvalidCredentials(status); });
  if (const HttpError* error = std::get_if<HttpError>(&outcome)) {
    return Error::Auth("Gatehouse API request failed: " + error->text());
  }
  HttpResponse& response = std::get<HttpResponse>(outcome);

  // This is checked before the general 2xx test, so a 401 or 404 never reaches the branch that
  // quotes the body, whose reading was skipped.
  if (IsInvalidCredentials(response.status)) {
    return Error::Auth("invalid credentials (server returned 401/404)");
  }
  if (response.status < 200 || response.status > 299) {
    // A failed body read shows "<unreadable>" rather than partial text; lossy_utf8 turns invalid
    // bytes into U+FFFD.
    return Error::Auth("Gatehouse API returned HTTP " + status_text(response.status) + ": " +
                       (response.body_error ? "<unreadable>" : text::lossy_utf8(response.body)));
  }
  // A 2xx answer whose body could not be read in full counts as a parse failure, not as a request
  // failure.
  if (response.body_error) {
    return Error::Auth("failed to parse Gatehouse API response: " + response.body_error->text());
  }
  std::optional<AuthResponse> answer = read_auth_response(response.body);
  if (!answer) {
    return Error::Auth("failed to parse Gatehouse API response: " +
                       HttpError{HttpError::Kind::kDecode, {}}.text());
  }
  // check_session_id returns its own complete Error, so it is passed on as it is and not wrapped.
  if (std::optional<Error> error = check_session_id(answer->session_id)) {
    return std::move(*error);
  }

  KX_LOG(kDebug, log::target::kAuthGatehouse, "authenticated successfully (session_id redacted)",
         {{"session_id_prefix", session_id_prefix(answer->session_id)}});
  return std::move(*answer);
}

}  // namespace kestrix::auth

// Copyright (c) Kestrix developers.
//
// The login at the Gatehouse API: one HTTPS POST of the credentials, answered with a session
// identifier and, optionally, the account's subscription tiers. It runs to completion on the
// calling thread and keeps nothing between calls.

#ifndef KESTRIX_AUTH_GATEHOUSE_H_
#define KESTRIX_AUTH_GATEHOUSE_H_

#include <string_view>

#include "auth/auth_response.h"
#include "auth/creds.h"
#include "result.h"
#include "wiring.h"

namespace kestrix::auth {

// The key every terminal sends in the "OV-TERMINAL-KEY" header; the same for every user.
inline constexpr std::string_view kTerminalKey = "7b3e9d20-a8c6-4f5b-92d7-0c4a6e1f8b35";

// Logs in at `wiring.gatehouse_url` and returns the decoded answer, whose session identifier is a
// UUID. Every failure is an Error::Auth. Proxies come from the environment.
Result<AuthResponse> authenticate(const Credentials& creds, const Wiring& wiring);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_GATEHOUSE_H_

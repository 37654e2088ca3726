// Copyright (c) Kestrix developers.

#include "vela/tls_errors.h"

#include <openssl/err.h>

#include <cstring>

namespace kestrix::vela {

std::string take_openssl_error() {
  // Takes the newest entry, then empties the whole queue.
  const unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  if (err == 0) return "unknown TLS error";
  // NULL when no reason text is registered for the code; the full error string is used then.
  const char* reason = ERR_reason_error_string(err);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(err, buf, sizeof buf);
  return buf;
}

std::string os_error_text(int err) {
  char buf[256];
  // The GNU form may return a static string rather than fill `buf`, so its return value is used.
  const char* message = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  return std::string(message) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.
//
// Credentials: the account's e-mail address (trimmed and lower-cased) and password (trimmed),
// built from two texts or read from a two-line credentials file.

#ifndef KESTRIX_AUTH_CREDS_H_
#define KESTRIX_AUTH_CREDS_H_

#include <string>
#include <string_view>

#include "result.h"

namespace kestrix::auth {

struct Credentials {
  // Normalises both texts; never fails, also not on empty texts (the login refuses those).
  static Credentials New(std::string email, std::string password);

  // Reads the whole file as UTF-8 and parses it. A file that cannot be read, or is not valid
  // UTF-8, is an Error::Auth naming the path.
  static Result<Credentials> from_file(std::string_view path);

  // Line 1 is the e-mail address, line 2 the password; later lines are ignored. Lines end with
  // "\n" or "\r\n". Both values must be non-empty after normalisation.
  static Result<Credentials> parse(std::string_view text);

  std::string email;
  std::string password;
};

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_CREDS_H_

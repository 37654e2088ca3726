// Copyright (c) Kestrix developers.
//
// AuthRequest: the login's request body. It borrows the credentials' strings.

#ifndef KESTRIX_AUTH_AUTH_REQUEST_H_
#define KESTRIX_AUTH_AUTH_REQUEST_H_

#include <string>
#include <string_view>

namespace kestrix::auth {

struct AuthRequest {
  // One compact JSON object, "email" first, then "password"; strings escaped as JSON requires,
  // every other character written in UTF-8.
  std::string to_json() const;

  std::string_view email;
  std::string_view password;
};

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_AUTH_REQUEST_H_

// Copyright (c) Kestrix developers.

#include "auth/auth_request.h"

#include <nlohmann/json.hpp>

namespace kestrix::auth {

std::string AuthRequest::to_json() const {
  nlohmann::ordered_json body;
  body["email"] = email;
  body["password"] = password;
  // Texts that are not UTF-8 can only come from C++ callers; U+FFFD stands in for those bytes.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrix::auth

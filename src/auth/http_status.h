// Copyright (c) Kestrix developers.
//
// HTTP status codes as the login shows them: the number and its standard reason phrase.

#ifndef KESTRIX_AUTH_HTTP_STATUS_H_
#define KESTRIX_AUTH_HTTP_STATUS_H_

#include <string>
#include <string_view>

namespace kestrix::auth {

// The standard reason phrase of `code`, or an empty view for a code that has none.
std::string_view reason_phrase(int code);

// "403 Forbidden"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int code);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_HTTP_STATUS_H_

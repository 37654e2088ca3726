// Copyright (c) Kestrix developers.
//
// The check that a session identifier is a UUID in text form: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or that form after "urn:uuid:". The digits may
// be in either letter case; the prefix only in lower case. The text itself is never re-formatted.

#ifndef KESTRIX_AUTH_UUID_H_
#define KESTRIX_AUTH_UUID_H_

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::auth {

// Returns nothing when `text` is a UUID, else the description of why it is not.
std::optional<std::string> uuid_rejection(std::string_view text);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_UUID_H_

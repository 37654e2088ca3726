// Copyright (c) Kestrix developers.
//
// The Unicode normalisation applied to credentials: trimming and lower-casing.

#ifndef KESTRIX_AUTH_NORMALIZE_H_
#define KESTRIX_AUTH_NORMALIZE_H_

#include <string>
#include <string_view>

namespace kestrix::auth {

// Removes characters with the Unicode White_Space property (25 code points; U+FEFF is not one)
// from both ends, and only from the ends.
std::string_view trim_white_space(std::string_view text);

// The full default Unicode lower-case mapping, where one character may become several, with the
// Final_Sigma rule. Invalid UTF-8 sequences become U+FFFD.
std::string to_lower_case(std::string_view text);

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_NORMALIZE_H_

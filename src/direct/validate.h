// Copyright (c) Kestrix developers.
//
// The one local check of request arguments: dates are exactly eight ASCII digits (YYYYMMDD). No
// calendar check: month 13 or day 00 pass, and the server judges them.

#ifndef KESTRIX_DIRECT_VALIDATE_H_
#define KESTRIX_DIRECT_VALIDATE_H_

#include <string_view>

#include "result.h"

namespace kestrix::direct {

// Error::Config "invalid date '{date}': expected YYYYMMDD format (8 digits)" unless `date` is
// exactly 8 bytes, each '0' to '9'.
Result<void> validate_date(std::string_view date);

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_VALIDATE_H_

// Copyright (c) Kestrix developers.

#include "direct/validate.h"

#include <algorithm>
#include <string>

namespace kestrix::direct {

Result<void> validate_date(std::string_view date) {
  // Length counts bytes, so eight characters with a multi-byte one among them fail here.
  const bool ok = date.size() == 8 && std::all_of(date.begin(), date.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  if (ok) return {};
  return Error::Config("invalid date '" + std::string(date) +
                       "': expected YYYYMMDD format (8 digits)");
}

}  // namespace kestrix::direct

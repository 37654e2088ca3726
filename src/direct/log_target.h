// Copyright (c) Kestrix developers.
//
// The target of the historical client's log events, one text for the whole layer so that a
// filter on it catches them all.

#ifndef KESTRIX_DIRECT_LOG_TARGET_H_
#define KESTRIX_DIRECT_LOG_TARGET_H_

#include <string_view>

namespace kestrix::direct {

inline constexpr std::string_view kLogTarget = "kestrix::direct";

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_LOG_TARGET_H_

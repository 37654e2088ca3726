// Copyright (c) Kestrix developers.
//
// The target of the streaming layer's log events, one text for the whole layer so that a filter
// on it catches them all. (The connection logs under its own, narrower target.)

#ifndef KESTRIX_VELA_LOG_TARGET_H_
#define KESTRIX_VELA_LOG_TARGET_H_

#include <string_view>

namespace kestrix::vela {

inline constexpr std::string_view kLogTarget = "kestrix::vela";

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_LOG_TARGET_H_

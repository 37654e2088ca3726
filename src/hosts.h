// Copyright (c) Kestrix developers.
//
// Every host name the library knows, in one place. They lie under the reserved .example domain, so
// no credential can ever reach a host that someone else owns.

#ifndef KESTRIX_HOSTS_H_
#define KESTRIX_HOSTS_H_

#include <string_view>

namespace kestrix::hosts {

inline constexpr std::string_view kGatehouse = "gatehouse.kestrix.example";
inline constexpr std::string_view kKora = "kora.kestrix.example";
inline constexpr std::string_view kVelaA = "vela-a.kestrix.example";
inline constexpr std::string_view kVelaB = "vela-b.kestrix.example";

}  // namespace kestrix::hosts

#endif  // KESTRIX_HOSTS_H_

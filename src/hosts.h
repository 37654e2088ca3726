// Copyright (c) Kestrix developers.
//
// Every host name the library knows, and the production streaming servers, in one place. The names
// lie under the reserved .example domain, so no credential can ever reach a host that someone else
// owns.

#ifndef KESTRIX_HOSTS_H_
#define KESTRIX_HOSTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::hosts {

inline constexpr std::string_view kGatehouse = "gatehouse.kestrix.example";
inline constexpr std::string_view kKora = "kora.kestrix.example";
inline constexpr std::string_view kVelaA = "vela-a.kestrix.example";
inline constexpr std::string_view kVelaB = "vela-b.kestrix.example";

// The production streaming servers (host, port), in the order they are tried: both the production
// configuration's vela_hosts and the production wiring's vela_servers.
inline constexpr std::pair<std::string_view, uint16_t> kVelaServers[] = {
    {kVelaA, 20000}, {kVelaA, 20001}, {kVelaB, 20000}, {kVelaB, 20001}};

// kVelaServers as the configuration and the wiring hold it.
inline std::vector<std::pair<std::string, uint16_t>> vela_servers() {
  std::vector<std::pair<std::string, uint16_t>> servers;
  for (const auto& [host, port] : kVelaServers) servers.emplace_back(host, port);
  return servers;
}

}  // namespace kestrix::hosts

#endif  // KESTRIX_HOSTS_H_

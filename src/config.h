// Copyright (c) Kestrix developers.
//
// DirectConfig: where the historical server is, how the channel to it behaves, how many requests
// may be in flight, and the streaming servers and ring size. Built only by the two presets.

#ifndef KESTRIX_CONFIG_H_
#define KESTRIX_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrix {

struct DirectConfig {
  static DirectConfig production();
  static DirectConfig dev();

  // "{scheme}://{host}:{port}"; the scheme follows kora_tls, the port does not.
  std::string kora_uri() const;

  std::string kora_host;
  std::vector<std::pair<std::string, uint16_t>> vela_hosts;
  size_t vela_ring_size = 0;
  size_t kora_concurrent_requests = 0;  // 0: take the count from the login's tiers
  // The largest response message, in bytes: 4 MiB in both presets, and a service client's limit
  // until it is given one.
  size_t kora_max_message_size = size_t{4} << 20;
  uint64_t kora_keepalive_interval_secs = 0;
  uint64_t kora_keepalive_timeout_secs = 0;
  uint16_t kora_port = 0;
  bool kora_tls = true;
};

}  // namespace kestrix

#endif  // KESTRIX_CONFIG_H_

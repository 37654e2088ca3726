// Copyright (c) Kestrix developers.
//
// Wiring: what is fixed in code about where the library connects and whom it trusts. Production
// code always uses Wiring::production(); tests pass their own to point the login, the gRPC channel
// and the streaming client at servers on loopback.

#ifndef KESTRIX_WIRING_H_
#define KESTRIX_WIRING_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hosts.h"

namespace kestrix {

struct Wiring {
  static Wiring production() {
    Wiring w;
    w.gatehouse_url = "https://" + std::string(hosts::kGatehouse) + "/identity/terminal/auth_user";
    w.vela_servers = hosts::vela_servers();
    return w;
  }

  // The full login URL.
  std::string gatehouse_url;
  // PEM trust anchors used instead of the built-in or system ones by the login, the gRPC channel
  // and the streaming connection. Empty: the production trust.
  std::string ca_pem;
  // Time limits of the login: the whole exchange, and establishing its connection.
  std::chrono::milliseconds gatehouse_timeout{10000};
  std::chrono::milliseconds gatehouse_connect_timeout{5000};
  // Time limit of establishing the historical channel's connection (TCP).
  std::chrono::milliseconds kora_connect_timeout{10000};
  // A safety net around the historical channel's whole first connection (TCP, TLS and HTTP/2),
  // which gRPC normally ends well before: this one holds even without gRPC's own timers.
  std::chrono::milliseconds kora_first_connection_timeout{60000};
  // The streaming servers, tried in this order. The streaming connection reads this list, never
  // the configuration's vela_hosts.
  std::vector<std::pair<std::string, uint16_t>> vela_servers;
  // Time limits of the streaming connection: establishing TCP to one server; each read during
  // the login; the whole wait for the login's verdict, from the credentials sent; each read once
  // logged in (the I/O thread's pass); how long without a frame ends the connection; how long one
  // write may wait for a server that does not read.
  std::chrono::milliseconds vela_connect_timeout{2000};
  std::chrono::milliseconds vela_login_read_timeout{10000};
  std::chrono::milliseconds vela_login_timeout{10000};
  std::chrono::milliseconds vela_read_timeout{50};
  std::chrono::milliseconds vela_silence_timeout{10000};
  std::chrono::milliseconds vela_write_timeout{10000};
  // The ping thread's first wait, then its period.
  std::chrono::milliseconds vela_ping_delay{2000};
  std::chrono::milliseconds vela_ping_interval{100};
};

}  // namespace kestrix

#endif  // KESTRIX_WIRING_H_

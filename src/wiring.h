// Copyright (c) Kestrix developers.
//
// Wiring: what is fixed in code about where the library connects and whom it trusts. Production
// code always uses Wiring::production(); tests pass their own to point the login, the gRPC channel
// and the streaming client at servers on loopback.

#ifndef KESTRIX_WIRING_H_
#define KESTRIX_WIRING_H_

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
    return w;
  }

  // The full login URL.
  std::string gatehouse_url;
  // PEM trust anchors used instead of the built-in or system ones by the login, the gRPC channel
  // and the streaming connection. Empty: the production trust.
  std::string ca_pem;
};

}  // namespace kestrix

#endif  // KESTRIX_WIRING_H_

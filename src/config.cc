// Copyright (c) Kestrix developers.

#include "config.h"

#include "hosts.h"

namespace kestrix {

namespace {

// The historical server's host, port 443 with TLS, and keepalives of 30 s interval and 10 s
// timeout are set here for both presets. Each preset then sets only the streaming servers, ring
// size and request count.
DirectConfig Common() {
  DirectConfig c;
  c.kora_host = std::string(hosts::kKora);
  c.kora_keepalive_interval_secs = 30;
  c.kora_keepalive_timeout_secs = 10;
  c.kora_port = 443;
  c.kora_tls = true;
  return c;
}

}  // namespace

DirectConfig DirectConfig::production() {
  DirectConfig c = Common();
  c.vela_hosts = hosts::vela_servers();
  c.vela_ring_size = 131072;
  c.kora_concurrent_requests = 0;
  return c;
}

DirectConfig DirectConfig::dev() {
  DirectConfig c = Common();
  const std::string a(hosts::kVelaA);
  c.vela_hosts = {{a, 20000}, {a, 20001}};
  c.vela_ring_size = 65536;
  c.kora_concurrent_requests = 1;
  return c;
}

std::string DirectConfig::kora_uri() const {
  return std::string(kora_tls ? "https" : "http") + "://" + kora_host + ":" +
         std::to_string(kora_port);
}

}  // namespace kestrix

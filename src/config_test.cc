// Copyright (c) Kestrix developers.

#include "config.h"

#include <gtest/gtest.h>

#include "hosts.h"
#include "wiring.h"

namespace kestrix {
namespace {

// Both presets call Common, which sets the host, port and scheme, so their URIs are identical.
TEST(DirectConfig, PresetsShareTheHistoricalServer) {
  const std::string uri = "https://" + std::string(hosts::kKora) + ":443";
  EXPECT_EQ(DirectConfig::production().kora_uri(), uri);
  EXPECT_EQ(DirectConfig::dev().kora_uri(), uri);
}

// Turning TLS off changes only the scheme: the port stays 443, since kora_uri never derives it
// from kora_tls.
TEST(DirectConfig, PlainSchemeKeepsThePort) {
  DirectConfig c = DirectConfig::production();
  c.kora_tls = false;
  EXPECT_EQ(c.kora_uri(), "http://" + std::string(hosts::kKora) + ":443");
}

// Every field of both presets is pinned here. Production lists ports 20000 and 20001 on each of
// two streaming hosts, while dev lists only the first host's two.
TEST(DirectConfig, PresetsDifferInExactlyThreeFields) {
  DirectConfig p = DirectConfig::production(), d = DirectConfig::dev();
  const std::string a(hosts::kVelaA), b(hosts::kVelaB);
  using Hosts = std::vector<std::pair<std::string, uint16_t>>;
  EXPECT_EQ(p.vela_hosts, (Hosts{{a, 20000}, {a, 20001}, {b, 20000}, {b, 20001}}));
  EXPECT_EQ(d.vela_hosts, (Hosts{{a, 20000}, {a, 20001}}));
  EXPECT_EQ(p.vela_ring_size, 131072u);
  EXPECT_EQ(d.vela_ring_size, 65536u);
  EXPECT_EQ(p.kora_concurrent_requests, 0u);
  EXPECT_EQ(d.kora_concurrent_requests, 1u);
  for (const DirectConfig* c : {&p, &d}) {
    EXPECT_EQ(c->kora_host, hosts::kKora);
    EXPECT_EQ(c->kora_max_message_size, 4194304u);
    EXPECT_EQ(c->kora_keepalive_interval_secs, 30u);
    EXPECT_EQ(c->kora_keepalive_timeout_secs, 10u);
    EXPECT_EQ(c->kora_port, 443);
    EXPECT_TRUE(c->kora_tls);
  }
}

// Production's host list comes from hosts::vela_servers(), and it must equal the list that
// Wiring::production() connects to.
TEST(DirectConfig, ProductionStreamingServersAreTheOnesTheConnectionTries) {
  EXPECT_EQ(DirectConfig::production().vela_hosts, Wiring::production().vela_servers);
}

}  // namespace
}  // namespace kestrix

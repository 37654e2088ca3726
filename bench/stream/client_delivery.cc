// Copyright (c) Kestrix developers.

#include "bench/stream/client_delivery.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/stream/frame_decoding.h"
#include "bench/stream/tick_server.h"
#include "testing/certs.h"
#include "vela/client.h"

namespace kestrix::bench {

namespace {

uint64_t Deliver(const TickStream& stream) {
  // One server for every pass: framing two million ticks is not what is measured.
  static const auto server = std::make_unique<TickServer>(testing::shared_test_certs(), stream);
  Wiring wiring;
  wiring.ca_pem = testing::shared_test_certs().ca_pem;
  wiring.vela_servers = {{"127.0.0.1", server->port()}};
  // The stop is noticed within one read time-out once the stream has gone quiet.
  wiring.vela_read_timeout = std::chrono::milliseconds(1);
  wiring.vela_ping_delay = std::chrono::hours(1);

  EventTally tally;  // the consumer thread's until `done`
  std::atomic<bool> done{false};
  const uint64_t expected = stream.size();
  Result<vela::VelaClient> client = vela::VelaClient::connect(
      auth::Credentials::New("bench@example.com", "bench"), DefaultRingSize(),
      [&](const vela::VelaEvent& event) {
        tally.Add(event);
        if (tally.trades() == expected && !done.load(std::memory_order_relaxed)) {
          done.store(true, std::memory_order_release);
          done.notify_one();
        }
      },
      wiring);
  if (!client.ok()) {
    std::fprintf(stderr, "bench client: %s\n", client.error().text().c_str());
    std::exit(1);
  }
  done.wait(false, std::memory_order_acquire);
  // Destroying the client stops it and joins its threads.
  { vela::VelaClient stopped = std::move(client).value(); }
  return tally.checksum();
}

}  // namespace

VariantGroup ClientDeliveryVariants() {
  return {.variants = {{kClientDelivery, Deliver}},
          .targets = {{kClientDelivery, kFrameDecoding, 0.8}}};
}

}  // namespace kestrix::bench

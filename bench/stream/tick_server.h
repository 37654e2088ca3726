// Copyright (c) Kestrix developers.
//
// TickServer: a streaming server on 127.0.0.1 (TLS with the test certificate) that is never the
// bottleneck. Every tick of a stream is framed once, as TRADE frames back to back, when the
// server is made; each connection then gets its CREDENTIALS frame answered with METADATA and the
// whole framed stream written in large blocks, after which the server reads and drops whatever
// the client sends until it closes. Connections are served one after another on one thread; the
// destructor stops and joins it.

#ifndef KESTRIX_BENCH_STREAM_TICK_SERVER_H_
#define KESTRIX_BENCH_STREAM_TICK_SERVER_H_

#include <cstdint>
#include <thread>
#include <vector>

#include "testing/certs.h"
#include "testing/tls_listener.h"
#include "testing/trade_ticks.h"

namespace kestrix::bench {

class TickServer {
 public:
  TickServer(const testing::TestCerts& certs, const testing::TickStream& ticks);
  ~TickServer();
  TickServer(const TickServer&) = delete;
  TickServer& operator=(const TickServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void Run();
  void Serve(int fd);

  testing::ServerTlsContext ctx_;
  std::vector<uint8_t> frames_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kestrix::bench

#endif  // KESTRIX_BENCH_STREAM_TICK_SERVER_H_

// Copyright (c) Kestrix developers.

#include "bench/stream/tick_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kestrix::bench {

namespace {

constexpr const char* kWho = "tick server";
// Frame type bytes. Each frame is one length byte, then the type byte, then that many payload
// bytes.
constexpr uint8_t kMetadata = 3;
constexpr uint8_t kTrade = 22;
// Each SSL_write call takes at most this many bytes, which keeps the int cast in range.
constexpr size_t kBlock = 256 * 1024;

// Lets Serve return early at any step and still free the SSL object.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Reads exactly `size` bytes; false when the connection ends first.
bool ReadExactly(SSL* ssl, uint8_t* out, size_t size) {
  while (size > 0) {
    const int n = SSL_read(ssl, out, static_cast<int>(size));
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(SSL* ssl, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min(size, kBlock)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TickServer::TickServer(const testing::TestCerts& certs, const testing::TickStream& ticks)
    : ctx_(testing::MakeServerTlsContext(certs, kWho)) {
  // Each tick adds its payload plus two header bytes, so the vector never reallocates while
  // framing.
  frames_.reserve(ticks.bytes.size() + 2 * ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    const std::span<const uint8_t> payload = ticks.payload(i);
    // One length byte caps a payload at 255.
    testing::RequireOrAbort(payload.size() <= 255, kWho, "framing a tick");
    frames_.push_back(static_cast<uint8_t>(payload.size()));
    frames_.push_back(kTrade);
    frames_.insert(frames_.end(), payload.begin(), payload.end());
  }
  // Port 0 lets the system pick a free port, which listener.port reports.
  const testing::LoopbackListener listener = testing::ListenOnLoopback("127.0.0.1", 0, kWho);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  // Started last, because Run reads frames_, ctx_ and listen_fd_, and these are all set by now.
  thread_ = std::thread([this] { Run(); });
}

TickServer::~TickServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept
  // Joined before the close, so the thread is done with the descriptor.
  thread_.join();
  ::close(listen_fd_);
}

void TickServer::Run() {
  for (;;) {
    const int fd = testing::AcceptConnection(listen_fd_, 0);
    // Accept fails once the destructor has shut the socket down.
    if (fd < 0) return;
    Serve(fd);
    ::close(fd);
  }
}

void TickServer::Serve(int fd) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
  testing::RequireOrAbort(ssl != nullptr && SSL_set_fd(ssl.get(), fd) == 1, kWho, "SSL_new");
  // A failed handshake just drops the connection, and Run closes the descriptor.
  if (SSL_accept(ssl.get()) != 1) return;
  // The CREDENTIALS frame, whatever it holds.
  uint8_t header[2];
  uint8_t payload[255];
  if (!ReadExactly(ssl.get(), header, 2) || !ReadExactly(ssl.get(), payload, header[0])) return;
  // The METADATA reply: length 4, the type byte, then four payload bytes.
  const uint8_t login[] = {4, kMetadata, 'b', 'e', 'n', 'c'};
  if (!WriteAll(ssl.get(), login, sizeof login)) return;
  if (!WriteAll(ssl.get(), frames_.data(), frames_.size())) return;
  // Pings and the STOP, until the client closes.
  uint8_t sink[4096];
  while (SSL_read(ssl.get(), sink, sizeof sink) > 0) {
  }
}

}  // namespace kestrix::bench

// Copyright (c) Kestrix developers.
//
// The TCP side of the streaming connection: an owned socket descriptor, and connecting to a
// "host:port" within a time limit. The socket is left non-blocking; the TLS layer above it waits
// with poll(), which is what gives every read and write its own time limit.

#ifndef KESTRIX_VELA_SOCKET_H_
#define KESTRIX_VELA_SOCKET_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "result.h"

namespace kestrix::vela {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

 private:
  void Close();

  int fd_ = -1;
};

// Resolves `host` and connects to its first address that accepts within `timeout` (each address
// of the name is tried in turn, each with the whole limit), then switches no-delay on.
//   - nothing to connect to: Error::VelaConnection "invalid address '{host}:{port}': {reason}";
//   - connect refused, unreachable or over the limit, or no-delay refused: Error::Io with the
//     operating system's text.
Result<Socket> connect_tcp(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout);

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) or `timeout` passes. Returns 1 when
// ready (also on an error or hang-up condition, which the next call reports), 0 on time-out, and
// -errno when poll itself fails. A readable `wakeup_fd` (-1 for none) ends the wait early, as a
// time-out, unless `fd` is ready too.
int wait_ready(int fd, short events, std::chrono::milliseconds timeout, int wakeup_fd = -1);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_SOCKET_H_

// Copyright (c) Kestrix developers.

#include "vela/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "vela/tls_errors.h"

namespace kestrix::vela {

namespace {

using Clock = std::chrono::steady_clock;

// Lets the unique_ptr in connect_tcp free the resolved list on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// One attempt at one resolved address.
Result<Socket> ConnectOne(const addrinfo& ai, std::chrono::milliseconds timeout) {
  // Opened non-blocking so that connect() returns at once and the wait below can enforce
  // `timeout`; if any step fails, `sock` closes the descriptor as it goes.
  Socket sock(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (sock.fd() < 0) return Error::Io(os_error_text(errno));
  if (::connect(sock.fd(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Error::Io(os_error_text(errno));
    // A non-blocking connect reports EINPROGRESS; the socket becomes writable once the attempt
    // ends, well or badly.
    const int ready = wait_ready(sock.fd(), POLLOUT, timeout);
    if (ready < 0) return Error::Io(os_error_text(-ready));
    if (ready == 0) return Error::Io(os_error_text(ETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect attempt's outcome, 0 when it succeeded.
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return Error::Io(os_error_text(err));
  }
  const int on = 1;
  if (::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return Error::Io(os_error_text(errno));
  }
  return sock;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
}

// Keeps a fixed deadline so that a retry after EINTR waits only for the time left, not the whole
// `timeout` again.
int wait_ready(int fd, short events, std::chrono::milliseconds timeout, int wakeup_fd) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Rounded up so that less than a millisecond left still waits 1 ms; once past the deadline,
    // poll gets 0 and only checks readiness.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p[2] = {{fd, events, 0}, {wakeup_fd, POLLIN, 0}};
    const int n = ::poll(p, wakeup_fd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    // Any event wakes poll, but only events on `fd` count as ready; an event on the wakeup
    // descriptor alone reads as 0.
    if (n > 0) return p[0].revents != 0 ? 1 : 0;
    if (n == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

Result<Socket> connect_tcp(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always the numeric port text, so no service lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  const std::string address = host + ":" + service;
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes have their own text.
    const std::string reason = rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc);
    return Error::VelaConnection("invalid address '" + address + "': " + reason);
  }
  if (list == nullptr) {
    return Error::VelaConnection("invalid address '" + address +
                                 "': could not resolve to any addresses");
  }
  std::optional<Error> last;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Result<Socket> sock = ConnectOne(*ai, timeout);
    if (sock.ok()) return sock;
    last.emplace(std::move(sock).error());
  }
  // A non-empty list runs the loop at least once, and every failed attempt sets `last`, so it
  // holds the last address's error here.
  return std::move(*last);
}

}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.
//
// What the fake TLS servers share to start: a server TLS context with the test certificate, and a
// listening socket on a loopback address. Both abort with a message on failure: a fake that
// cannot start leaves the test nothing to check.

#ifndef KESTRIX_TESTING_TLS_LISTENER_H_
#define KESTRIX_TESTING_TLS_LISTENER_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testing/certs.h"

namespace kestrix::testing {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using ServerTlsContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A TLS server context presenting the test server certificate and key. `who` names the fake in
// the message on failure.
ServerTlsContext MakeServerTlsContext(const TestCerts& certs, const char* who);

// A TCP socket listening on `address` (which must be a 127.x.y.z address) at a port the system
// picks. `socket_flags` are added to SOCK_STREAM | SOCK_CLOEXEC (SOCK_NONBLOCK, say). The caller
// owns `fd`.
struct LoopbackListener {
  int fd;
  uint16_t port;
};
LoopbackListener ListenOnLoopback(const std::string& address, int socket_flags, const char* who);

// The next connection on `listen_fd`, with SOCK_CLOEXEC and `socket_flags` (as for accept4), or
// -1 as accept4 fails. Small writes go out at once (TCP_NODELAY), as a real server sends them:
// otherwise an answer that follows another small write waits for the peer's delayed ACK.
int AcceptConnection(int listen_fd, int socket_flags);

// Aborts with "<who>: <what> failed" unless `ok`.
void RequireOrAbort(bool ok, const char* who, const char* what);

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_TLS_LISTENER_H_

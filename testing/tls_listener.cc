// Copyright (c) Kestrix developers.

#include "testing/tls_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace kestrix::testing {

void RequireOrAbort(bool ok, const char* who, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s failed\n", who, what);
  std::abort();
}

// Parses the PEM certificate and key from memory; if either parse fails, the && stops before any
// SSL_CTX_use_* call and the function aborts.
ServerTlsContext MakeServerTlsContext(const TestCerts& certs, const char* who) {
  ServerTlsContext ctx(SSL_CTX_new(TLS_server_method()));
  RequireOrAbort(ctx != nullptr, who, "SSL_CTX_new");
  BIO* cert_bio =
      BIO_new_mem_buf(certs.server_cert_pem.data(), static_cast<int>(certs.server_cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  // The parsed X509 does not need its BIO, so each BIO is freed as soon as it has been read.
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(certs.server_key_pem.data(), static_cast<int>(certs.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  RequireOrAbort(cert != nullptr && key != nullptr &&
                     SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                     SSL_CTX_use_PrivateKey(ctx.get(), key) == 1,
                 who, "loading the server certificate");
  // The context keeps its own references to the certificate and key, so the local ones are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

LoopbackListener ListenOnLoopback(const std::string& address, int socket_flags, const char* who) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0);
  RequireOrAbort(fd >= 0, who, "socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port stays zero, so bind lets the system pick a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  RequireOrAbort(inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1 &&
                     (ntohl(addr.sin_addr.s_addr) >> 24) == 127,
                 who, "a loopback bind address");
  socklen_t len = sizeof addr;
  // getsockname writes the bound address back into addr, which is how the chosen port reaches the
  // return value.
  RequireOrAbort(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fd, 16) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
                 who, "listening on loopback");
  return {fd, ntohs(addr.sin_port)};
}

int AcceptConnection(int listen_fd, int socket_flags) {
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | socket_flags);
  // On failure the -1 goes straight back and no socket option is set.
  if (fd < 0) return fd;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace kestrix::testing

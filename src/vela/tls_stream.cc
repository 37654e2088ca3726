// Copyright (c) Kestrix developers.

#include "vela/tls_stream.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cerrno>
#include <utility>

#include "vela/socket_bio.h"
#include "vela/tls_errors.h"

namespace kestrix::vela {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

TlsStream::TlsStream(Socket socket, SslPtr ssl, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
    : socket_(std::move(socket)),
      ssl_(std::move(ssl)),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout) {}

ReadResult TlsStream::Read(uint8_t* buf, size_t n, std::chrono::milliseconds timeout) {
  // One limit for the whole call: bytes of a TLS record that trickle in do not extend it.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    const int ret = SSL_read_ex(ssl_.get(), buf, n, &got);
    if (ret == 1) return ReadResult::Of(got);
    const int code = SSL_get_error(ssl_.get(), ret);
    if (code == SSL_ERROR_ZERO_RETURN) return ReadResult::End();
    if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
        socket_bio_last_error(SSL_get_rbio(ssl_.get())) == 0) {
      return ReadResult::End();  // the peer closed the socket without a close notification
    }
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      return ReadResult::Failure(Error::Io(FailureText(code)));
    }
    const int ready = wait_ready(socket_.fd(), code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                                 Left(deadline), read_wakeup_fd_);
    if (ready < 0) return ReadResult::Failure(Error::Io(os_error_text(-ready)));
    // What a socket read time-out reports.
    if (ready == 0) return ReadResult::Timeout(Error::Io(os_error_text(EAGAIN)));
  }
}

Result<void> TlsStream::write_all(std::span<const uint8_t> data) {
  if (write_failure_) return Error::Io(*write_failure_);
  while (!data.empty()) {
    ERR_clear_error();
    size_t wrote = 0;
    const int ret = SSL_write_ex(ssl_.get(), data.data(), data.size(), &wrote);
    if (ret == 1) {
      data = data.subspan(wrote);
      continue;
    }
    const int code = SSL_get_error(ssl_.get(), ret);
    int ready = -EIO;
    if (code == SSL_ERROR_WANT_WRITE) {
      // The server takes no more bytes: the write limit keeps a stalled server from holding us.
      ready = wait_ready(socket_.fd(), POLLOUT, write_timeout_);
    } else if (code == SSL_ERROR_WANT_READ) {
      // The handshake (or a key update) waits for the server's answer, as a read would.
      ready = wait_ready(socket_.fd(), POLLIN, read_timeout_);
    } else {
      write_failure_ = FailureText(code);
      return Error::Io(*write_failure_);
    }
    if (ready == 1) continue;
    write_failure_ = os_error_text(ready == 0 ? ETIMEDOUT : -ready);
    return Error::Io(*write_failure_);
  }
  return {};
}

Result<void> TlsStream::flush() {
  if (write_failure_) return Error::Io(*write_failure_);
  return {};
}

std::string TlsStream::FailureText(int code) {
  if (code == SSL_ERROR_SSL) {
    const long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return take_openssl_error();
  }
  if (code == SSL_ERROR_SYSCALL) {
    const int err = socket_bio_last_error(SSL_get_rbio(ssl_.get()));
    if (err != 0) {
      ERR_clear_error();
      return os_error_text(err);
    }
    if (ERR_peek_error() != 0) return take_openssl_error();
    return "unexpected end of file";
  }
  ERR_clear_error();
  return "TLS error " + std::to_string(code);
}

}  // namespace kestrix::vela

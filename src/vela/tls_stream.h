// Copyright (c) Kestrix developers.
//
// TlsStream: a TLS client connection over an owned TCP socket, as a blocking Stream with time
// limits. The handshake runs on the first read or write. Every read waits at most the read
// time-out and reports a time-out as such (the TLS layer keeps any partial record, so nothing is
// lost); every write waits at most the write time-out for a peer that does not read, so no
// caller can hang on a stalled server. After a failed write the stream refuses further writes.
// Closing sends no TLS close notification.

#ifndef KESTRIX_VELA_TLS_STREAM_H_
#define KESTRIX_VELA_TLS_STREAM_H_

#include <chrono>
#include <optional>
#include <string>

#include "vela/socket.h"
#include "vela/stream.h"
#include "vela/tls_handles.h"

namespace kestrix::vela {

class TlsStream final : public Stream {
 public:
  // Takes `ssl`, already set up for its server (name, verification), and the socket it runs on.
  TlsStream(Socket socket, SslPtr ssl, std::chrono::milliseconds read_timeout,
            std::chrono::milliseconds write_timeout);
  ~TlsStream() override = default;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  ReadResult read(uint8_t* buf, size_t n) override { return Read(buf, n, read_timeout_); }
  ReadResult read_arrived(uint8_t* buf, size_t n) override {
    return Read(buf, n, std::chrono::milliseconds(0));
  }
  Result<void> write_all(std::span<const uint8_t> data) override;
  // Writes go to the socket as they are made, so this only reports an earlier write failure.
  Result<void> flush() override;

  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  // From now on a read that waits also ends, as a time-out, once `fd` is readable (a
  // WakeupFd that outlives the stream); -1 for none.
  void set_read_wakeup(int fd) { read_wakeup_fd_ = fd; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }

 private:
  // A read that waits at most `timeout` for its first byte.
  ReadResult Read(uint8_t* buf, size_t n, std::chrono::milliseconds timeout);

  // The text of a failed TLS call whose SSL_get_error() result is `code`.
  std::string FailureText(int code);

  // Declared first, so that it is closed after the TLS session that uses it is freed.
  Socket socket_;
  SslPtr ssl_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  int read_wakeup_fd_ = -1;
  std::optional<std::string> write_failure_;  // the text of the first failed write
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_TLS_STREAM_H_

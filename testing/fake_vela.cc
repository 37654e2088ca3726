// Copyright (c) Kestrix developers.

#include "testing/fake_vela.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "testing/tls_listener.h"

namespace kestrix::testing {

namespace {

void Require(bool ok, const char* what) { RequireOrAbort(ok, "fake VELA", what); }

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// Frames are one length byte, one code byte, then the payload, so a payload can be at most 255
// bytes; for example code 3 with payload {0xAA, 0xBB} becomes {2, 3, 0xAA, 0xBB}.
Bytes FrameBytes(uint8_t code, const Bytes& payload) {
  Require(payload.size() <= 255, "a frame payload over 255 bytes");
  Bytes out(2 + payload.size());
  out[0] = static_cast<uint8_t>(payload.size());
  out[1] = code;
  std::copy(payload.begin(), payload.end(), out.begin() + 2);
  return out;
}

// A single metadata frame carrying the permissions text answers the login, and the connection
// stays open.
LoginAnswer LoginAnswer::Accept(const std::string& permissions) {
  return {{{vela_code::kMetadata, TextBytes(permissions)}}, Then::kStayOpen};
}

LoginAnswer LoginAnswer::Error(const std::string& message) {
  return {{{vela_code::kError, TextBytes(message)}}, Then::kStayOpen};
}

// The reason goes out big-endian in two bytes: 0x0102 becomes the payload {0x01, 0x02}.
LoginAnswer LoginAnswer::Disconnect(uint16_t reason) {
  return {{{vela_code::kDisconnected,
            {static_cast<uint8_t>(reason >> 8), static_cast<uint8_t>(reason)}}},
          Then::kStayOpen};
}

// Sends nothing back and keeps the connection open, so a client waiting for a login reply is left
// waiting.
LoginAnswer LoginAnswer::Silent() { return {{}, Then::kStayOpen}; }

// Sends nothing and sets `closing` in Service, which ends the connection once its queued output is
// written.
LoginAnswer LoginAnswer::Close() { return {{}, Then::kClose}; }

struct FakeVela::Tls {
  ServerTlsContext ctx;
};

// One accepted connection: socket, TLS session and the bytes in flight either way.
struct FakeVela::Conn {
  Conn(int id, int fd, SSL* ssl) : id(id), fd(fd), ssl(ssl) {}
  // The connection owns both its TLS session and its socket; the session is freed before the
  // descriptor it uses is closed.
  ~Conn() {
    SSL_free(ssl);
    ::close(fd);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int id;
  int fd;
  SSL* ssl;
  bool handshaken = false;
  bool logged_in = false;  // the CREDENTIALS frame has been answered
  bool want_write = false;
  bool closing = false;  // close once `out` is written
  bool notify = false;   // with a TLS close notification
  bool closed = false;
  Bytes in;
  Bytes out;
  size_t out_written = 0;  // the bytes of `out` already written; `out` is cleared once all are
};

FakeVela::FakeVela(const TestCerts& certs, Options options)
    : tls_(std::make_unique<Tls>()),
      options_(std::move(options)),
      login_(LoginAnswer::Accept("test-permissions")) {
  // Ignoring SIGPIPE makes a write to a peer that has gone away fail with an error instead of
  // ending the whole test process; this setting holds for the entire process.
  std::signal(SIGPIPE, SIG_IGN);

  tls_->ctx = MakeServerTlsContext(certs, "fake VELA");
  SSL_CTX* ctx = tls_->ctx.get();
  // Partial writes let SSL_write_ex return after part of a large push. A moving write buffer is
  // needed because Run may append to `out`, which can reallocate it, before a blocked write is
  // retried.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_client_hello_cb(ctx, &FakeVela::OnClientHello, this);

  const LoopbackListener listener =
      ListenOnLoopback(options_.bind_address, SOCK_NONBLOCK, "fake VELA");
  listen_fd_ = listener.fd;
  port_ = listener.port;
  // Both ends are non-blocking so that Wake never stalls a caller and the drain loop in Run stops
  // once the pipe is empty.
  Require(::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) == 0, "pipe");

  // The service thread starts last, after the listener, the wake pipe and the TLS context all
  // exist.
  thread_ = std::thread(&FakeVela::Run, this);
}

FakeVela::~FakeVela() {
  {
    // Run checks `stopping_` under the same lock at the top of each pass, and Wake cuts its poll
    // short.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  // Connections are dropped only after the join, since until then the thread is the only one that
  // touches `conns_`.
  conns_.clear();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void FakeVela::Wake() {
  const char byte = 1;
  // An EAGAIN on a full pipe is ignored, because a byte already waiting there wakes the loop
  // anyway.
  while (::write(wake_fds_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void FakeVela::set_login(LoginAnswer answer) {
  std::lock_guard lock(mu_);
  login_ = std::move(answer);
}

void FakeVela::push(uint8_t code, const Bytes& payload) { push_raw(FrameBytes(code, payload)); }

// Bytes wait in `outbox_` until Run moves them onto the newest connection.
void FakeVela::push_raw(const Bytes& bytes) {
  {
    std::lock_guard lock(mu_);
    outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
  }
  Wake();
}

// While reading is off, Service makes no SSL reads and Run polls for no input, so the client's
// bytes stay in the socket buffers.
void FakeVela::set_reading(bool reading) {
  {
    std::lock_guard lock(mu_);
    reading_ = reading;
  }
  Wake();
}

void FakeVela::close(bool notify) {
  {
    std::lock_guard lock(mu_);
    // The close takes effect in Run on the newest connection, after every byte pushed before it.
    controls_.push_back(notify ? Control::kCloseNotify : Control::kClose);
  }
  Wake();
}

std::vector<ReceivedFrame> FakeVela::frames() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<RawFrame> FakeVela::frames_with_code(uint8_t code) const {
  std::vector<RawFrame> out;
  for (const ReceivedFrame& f : frames()) {
    if (f.frame.code == code) out.push_back(f.frame);
  }
  return out;
}

int FakeVela::connections() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

int FakeVela::closed_connections() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Counts frames of `code` from every connection together; it returns false if `limit` passes
// first.
bool FakeVela::wait_for_frames(uint8_t code, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](auto& f) {
             return f.frame.code == code;
           })) >= count;
  });
}

std::vector<ClientHello> FakeVela::client_hellos() const {
  std::lock_guard lock(mu_);
  return hellos_;
}

// Reads the offered name, protocols and versions from the raw extensions.
int FakeVela::OnClientHello(SSL* ssl, int* /*alert*/, void* self) {
  ClientHello hello;
  const unsigned char* p = nullptr;
  size_t len = 0;
  // server_name: list length (2), then entries of type (1), length (2), name.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) == 1 && len >= 5 &&
      p[2] == TLSEXT_NAMETYPE_host_name) {
    // The copy is limited to the bytes actually present: with len 12 and a declared name length of
    // 20, n is min(7, 20) = 7.
    const size_t n = std::min<size_t>(len - 5, (size_t{p[3]} << 8) | p[4]);
    hello.server_name.assign(reinterpret_cast<const char*>(p + 5), n);
  }
  hello.alpn = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation,
                                         &p, &len) == 1;
  // supported_versions: list length (1), then two bytes each; without it, the legacy version.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &p, &len) == 1 && len >= 1) {
    // The loop is bounded by both the buffer and the declared list length; with p[0] = 4 and len 5
    // it reads i = 1 and i = 3, giving two versions.
    for (size_t i = 1; i + 1 < len && i <= p[0]; i += 2) {
      hello.versions.push_back(static_cast<uint16_t>((p[i] << 8) | p[i + 1]));
    }
  } else {
    hello.versions.push_back(static_cast<uint16_t>(SSL_client_hello_get0_legacy_version(ssl)));
  }
  auto* fake = static_cast<FakeVela*>(self);
  std::lock_guard lock(fake->mu_);
  fake->hellos_.push_back(std::move(hello));
  // The callback only observes, so the handshake always carries on.
  return SSL_CLIENT_HELLO_SUCCESS;
}

bool FakeVela::wait_for_connections(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}

bool FakeVela::wait_for_closed(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

void FakeVela::Accept() {
  for (;;) {
    // The listener is non-blocking, so this loop takes every pending connection and stops when
    // AcceptConnection returns a negative value.
    const int fd = AcceptConnection(listen_fd_, SOCK_NONBLOCK);
    if (fd < 0) return;
    SSL* ssl = SSL_new(tls_->ctx.get());
    Require(ssl != nullptr && SSL_set_fd(ssl, fd) == 1, "SSL_new");
    SSL_set_accept_state(ssl);
    int id;
    {
      std::lock_guard lock(mu_);
      // Ids count up from 0 in order of acceptance, and connections() reports this same counter.
      id = accepted_++;
    }
    conns_.push_back(std::make_unique<Conn>(id, fd, ssl));
    changed_.notify_all();
  }
}

void FakeVela::Service(Conn& conn) {
  ERR_clear_error();
  if (!conn.handshaken) {
    // With the handshake option off, a connection never begins TLS and simply stays open without
    // ever answering.
    if (!options_.handshake) return;
    const int ret = SSL_do_handshake(conn.ssl);
    if (ret != 1) {
      const int err = SSL_get_error(conn.ssl, ret);
      // Wanting to read or write only means trying again on a later pass; any other error ends the
      // connection.
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) conn.closed = true;
      conn.want_write = err == SSL_ERROR_WANT_WRITE;
      ERR_clear_error();
      return;
    }
    conn.handshaken = true;
  }

  bool reading;
  {
    std::lock_guard lock(mu_);
    reading = reading_;
  }
  // Reads until the TLS layer has nothing more to give, so one pass takes everything that has
  // arrived so far.
  while (reading && !conn.closed) {
    uint8_t buf[16384];
    size_t got = 0;
    const int ret = SSL_read_ex(conn.ssl, buf, sizeof buf, &got);
    if (ret == 1) {
      conn.in.insert(conn.in.end(), buf, buf + got);
      continue;
    }
    const int err = SSL_get_error(conn.ssl, ret);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) conn.closed = true;
    ERR_clear_error();
    break;
  }

  // Whole frames out of the received bytes.
  size_t pos = 0;
  // A frame is taken only when its two header bytes and its whole payload are present: {3, c, x,
  // y, z} needs 5 bytes, and a shorter tail waits in `in` for the next pass.
  while (conn.in.size() - pos >= 2 && conn.in.size() - pos >= 2u + conn.in[pos]) {
    const size_t len = conn.in[pos];
    RawFrame frame{conn.in[pos + 1],
                   Bytes(conn.in.begin() + pos + 2, conn.in.begin() + pos + 2 + len)};
    pos += 2 + len;
    std::lock_guard lock(mu_);
    // Only the first credentials frame on a connection gets the login answer, which is queued
    // after any bytes already in `out`.
    if (frame.code == vela_code::kCredentials && !conn.logged_in) {
      conn.logged_in = true;
      for (const RawFrame& f : login_.frames) {
        const Bytes bytes = FrameBytes(f.code, f.payload);
        conn.out.insert(conn.out.end(), bytes.begin(), bytes.end());
      }
      conn.closing = login_.then == LoginAnswer::Then::kClose;
    }
    received_.push_back({conn.id, std::move(frame)});
    changed_.notify_all();
  }
  conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<ptrdiff_t>(pos));

  // Cleared on every pass and set again only if this pass's write would block, so Run polls for
  // writing only while output is pending.
  conn.want_write = false;
  while (!conn.out.empty() && !conn.closed) {
    size_t wrote = 0;
    const int ret = SSL_write_ex(conn.ssl, conn.out.data() + conn.out_written,
                                 conn.out.size() - conn.out_written, &wrote);
    if (ret == 1) {
      // Erasing what was written after every write would copy a large push over and over.
      conn.out_written += wrote;
      if (conn.out_written == conn.out.size()) {
        conn.out.clear();
        conn.out_written = 0;
      }
      continue;
    }
    const int err = SSL_get_error(conn.ssl, ret);
    if (err == SSL_ERROR_WANT_WRITE) {
      conn.want_write = true;
    } else if (err != SSL_ERROR_WANT_READ) {
      conn.closed = true;
    }
    ERR_clear_error();
    break;
  }
  // The close waits until `out` has drained, so everything queued before it is delivered; the TLS
  // close notification goes out only if one was asked for and the handshake finished.
  if (conn.closing && conn.out.empty() && !conn.closed) {
    if (conn.notify && conn.handshaken) SSL_shutdown(conn.ssl);
    conn.closed = true;
  }
}

void FakeVela::Run() {
  for (;;) {
    bool reading;
    Bytes outbox;
    std::deque<Control> controls;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      reading = reading_;
      // Swapping under the lock keeps it held only briefly, and each push or close is taken
      // exactly once.
      outbox.swap(outbox_);
      controls.swap(controls_);
    }
    // Pushes and closes always go to the newest connection; if there is none, this pass's outbox
    // and controls are dropped.
    Conn* newest = conns_.empty() ? nullptr : conns_.back().get();
    if (newest != nullptr) {
      newest->out.insert(newest->out.end(), outbox.begin(), outbox.end());
      // What was pushed before the close still goes out first.
      for (Control c : controls) {
        newest->closing = true;
        newest->notify = newest->notify || c == Control::kCloseNotify;
      }
    }
    for (auto& conn : conns_) {
      if (!conn->closed) Service(*conn);
    }
    // Ended connections go, abruptly: no close notification unless one was asked for.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (!(*it)->closed) {
        ++it;
        continue;
      }
      // Erasing the connection destroys it, which frees its TLS session and closes its socket.
      it = conns_.erase(it);
      std::lock_guard lock(mu_);
      ++closed_;
      changed_.notify_all();
    }

    std::vector<pollfd> fds = {{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (auto& conn : conns_) {
      short events = 0;
      // Without the handshake option a connection is never polled for input.
      if (options_.handshake && (reading || !conn->handshaken)) events |= POLLIN;
      if (conn->want_write || !conn->out.empty()) events |= POLLOUT;
      fds.push_back({conn->fd, events, 0});
    }
    // The wake pipe brings every command; the period only bounds a missed wake-up.
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return;
    char drain[64];
    // Empties the wake pipe so that the next poll blocks until a new command arrives.
    while (::read(wake_fds_[0], drain, sizeof drain) > 0) {
    }
    // The listener is polled at index 1, right after the wake pipe.
    if (fds[1].revents != 0) Accept();
  }
}

}  // namespace kestrix::testing

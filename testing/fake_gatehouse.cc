// Copyright (c) Kestrix developers.

#include "testing/fake_gatehouse.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "testing/tls_listener.h"

namespace kestrix::testing {

namespace {

// Cap on the bytes read while looking for the blank line that ends the head. Serve checks it
// before each read, so the buffer can pass it by up to one read of 4096 bytes before the
// connection is dropped.
constexpr size_t kMaxHead = 1 << 20;

void Require(bool ok, const char* what) { RequireOrAbort(ok, "fake Gatehouse", what); }

// Case-insensitive comparison of ASCII header names. The cast to unsigned char keeps std::tolower
// away from negative char values, which it does not accept.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Strips only spaces and tabs, the blanks allowed around a header value.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One accepted connection: the socket and its TLS session, both released when it goes.
class Connection {
 public:
  // SSL_new can return nullptr; Handshake checks for that before it uses the session. The
  // destructor frees the session before it closes the socket it was bound to.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd), ssl_(SSL_new(ctx)) {}
  ~Connection() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }

  bool Handshake() {
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    bool ok = SSL_accept(ssl_) == 1;
    // Clears OpenSSL's per-thread error queue, so that a failed handshake leaves no stale error
    // for the next connection's calls.
    ERR_clear_error();
    return ok;
  }

  // Appends what arrives to `out`; false when the client has gone.
  bool Read(std::string* out) {
    char buf[4096];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
    return true;
  }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      // The loop keeps writing until every byte has gone, in case SSL_write takes only part of the
      // data.
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void CloseNotify() {
    // Sends TLS close_notify, so the client sees a clean end of stream. kCloseMidBody never
    // reaches this call.
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Parses "METHOD target version\r\nName: value\r\n..." (without the final blank line).
bool ParseHead(std::string_view head, RecordedRequest* request, size_t* content_length) {
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The request line is split at its first and its last space, so "GET /a b HTTP/1.1" gives the
  // target "/a b". A line with fewer than two spaces is refused.
  size_t a = line.find(' ');
  size_t b = line.rfind(' ');
  if (a == std::string_view::npos || a == b) return false;
  request->method = line.substr(0, a);
  request->target = line.substr(a + 1, b - a - 1);
  request->version = line.substr(b + 1);
  *content_length = 0;
  // Walks the header lines after the request line. When the head is only the request line,
  // line_end is already npos and no header is read.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    size_t colon = line.find(':');
    // Every header line must contain a colon, or the whole head is refused.
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    // strtoul turns a value that is not a number into 0. When Content-Length appears twice, the
    // later value wins.
    if (EqualsNoCase(name, "content-length")) {
      *content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
    }
    request->headers.emplace_back(name, value);
  }
  return true;
}

}  // namespace

// Keeps the TLS context type out of the header.
struct FakeGatehouse::Tls {
  ServerTlsContext ctx;
};

FakeGatehouse::FakeGatehouse(const TestCerts& certs) : tls_(std::make_unique<Tls>()) {
  std::signal(SIGPIPE, SIG_IGN);

  tls_->ctx = MakeServerTlsContext(certs, "fake Gatehouse");
  SSL_CTX* ctx = tls_->ctx.get();
  // Records the offered protocols and picks HTTP/1.1 when offered.
  SSL_CTX_set_alpn_select_cb(
      ctx,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
         unsigned int inlen, void* arg) -> int {
        auto* self = static_cast<FakeGatehouse*>(arg);
        // ALPN offers arrive as length-prefixed entries: "\x02h2\x08http/1.1" yields "h2" and then
        // "http/1.1". The bounds check stops at a truncated last entry.
        for (unsigned int i = 0; i < inlen; i += 1u + in[i]) {
          if (i + 1u + in[i] > inlen) break;
          self->alpn_offered_.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
        }
        // The leading byte is the length prefix, and `sizeof - 1` leaves out the string's
        // terminating NUL.
        static const unsigned char kHttp11[] = "\x08http/1.1";
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11 - 1, in, inlen) !=
            OPENSSL_NPN_NEGOTIATED) {
          // When the client did not offer http/1.1, the handshake goes on with no protocol
          // selected.
          return SSL_TLSEXT_ERR_NOACK;
        }
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      this);

  // Port 0 lets the system pick a free port; the listener reports which one.
  const LoopbackListener listener = ListenOnLoopback("127.0.0.1", 0, "fake Gatehouse");
  listen_fd_ = listener.fd;
  port_ = listener.port;
  Require(::pipe2(wake_fds_, O_CLOEXEC) == 0, "pipe");

  // The thread starts last, once the listener, the pipe and the TLS context are all ready.
  thread_ = std::thread(&FakeGatehouse::Run, this);
}

FakeGatehouse::~FakeGatehouse() {
  // The byte is never read. Because it stays in the pipe, every later WaitUnlessStopping returns
  // false, which ends Serve and Run; only then are the descriptors closed.
  char byte = 'x';
  while (::write(wake_fds_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string FakeGatehouse::url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void FakeGatehouse::add_answer(ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<RecordedRequest> FakeGatehouse::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

ScriptedAnswer FakeGatehouse::NextAnswer() {
  std::lock_guard lock(mu_);
  if (answers_.empty()) return ScriptedAnswer{.status = 503, .body = "no answer scripted"};
  ScriptedAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

// With fd >= 0 it waits with no time limit and ignores `timeout`. With fd -1 only the pipe is
// polled, and a timeout counts as success. A hang-up on `fd` also returns true, and the Read that
// follows then fails.
bool FakeGatehouse::WaitUnlessStopping(int fd, std::chrono::milliseconds timeout) const {
  pollfd fds[2] = {{wake_fds_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  const int count = fd >= 0 ? 2 : 1;
  for (;;) {
    int n = ::poll(fds, count, fd >= 0 ? -1 : static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n >= 0 && fds[0].revents == 0;
  }
}

void FakeGatehouse::Run() {
  for (;;) {
    if (!WaitUnlessStopping(listen_fd_, {})) return;
    // A failed accept is skipped, and the loop waits again.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd);
  }
}

void FakeGatehouse::Serve(int fd) {
  // Bounded blocking I/O, so that a silent client cannot hold the server forever.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // From here the connection owns `fd`, so every early return closes it.
  Connection conn(fd, tls_->ctx.get());
  // Cleared before the handshake, because the ALPN callback appends to it during SSL_accept.
  alpn_offered_.clear();
  if (!conn.Handshake()) return;

  std::string data;
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead || !conn.Read(&data)) return;
  }
  RecordedRequest request;
  size_t content_length = 0;
  if (!ParseHead(std::string_view(data).substr(0, head_end), &request, &content_length)) return;
  // Bytes that arrived after the blank line begin the body. A client that sends more than
  // Content-Length keeps the surplus in the body.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    if (!conn.Read(&request.body)) return;
  }
  request.alpn_offered = std::move(alpn_offered_);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }

  // The request is recorded before the answer is taken, so requests() shows it even while its
  // answer is delayed or stalled.
  ScriptedAnswer answer = NextAnswer();
  if (answer.delay.count() > 0 && !WaitUnlessStopping(-1, answer.delay)) return;
  // Holds the connection until the client closes it (or the server stops).
  auto hold = [&] {
    std::string ignored;
    while (WaitUnlessStopping(conn.fd(), {}) && conn.Read(&ignored)) {
    }
  };
  using Ending = ScriptedAnswer::Ending;
  if (answer.ending == Ending::kStall) return hold();

  // Content-Length always states the full body size, including when only half is sent, so the
  // client can see that the body is short.
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n" +
                     "Content-Length: " + std::to_string(answer.body.size()) + "\r\n" +
                     "Connection: close\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (answer.ending == Ending::kComplete) {
    if (conn.Write(head + answer.body)) conn.CloseNotify();
    return;
  }
  // Sends the first half of the body, rounding down: 10 bytes send 5, and a 1-byte body sends
  // none.
  conn.Write(head + answer.body.substr(0, answer.body.size() / 2));
  // After kCloseMidBody the connection ends without close_notify: the stream stops early.
  if (answer.ending == Ending::kStallMidBody) hold();
}

}  // namespace kestrix::testing

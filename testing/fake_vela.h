// Copyright (c) Kestrix developers.
//
// A fake VELA streaming server for tests: TLS over TCP on a loopback address (ephemeral port, the
// test server certificate). It records every frame it receives, answers each connection's first
// CREDENTIALS frame with a scripted login answer, and lets the test push any frame or raw bytes,
// stop and resume reading, or close the connection. It frames bytes on its own, independently of
// the library's framing code, so that a test checks the library against the wire format itself.
//
//   FakeVela vela(certs);
//   vela.set_login(LoginAnswer::Accept("perms"));
//   ... connect a client to 127.0.0.1:vela.port() trusting certs.ca_pem ...
//   vela.push(kContract, payload);
//   ASSERT_TRUE(vela.wait_for_frames(kPing, 3));
//
// One thread serves every connection with non-blocking I/O; the destructor stops and joins it.
// Pushes and controls act on the newest connection.

#ifndef KESTRIX_TESTING_FAKE_VELA_H_
#define KESTRIX_TESTING_FAKE_VELA_H_

#include <openssl/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/certs.h"

namespace kestrix::testing {

// Message codes the tests use (the library's own enum is deliberately not used here).
namespace vela_code {
inline constexpr uint8_t kCredentials = 0;
inline constexpr uint8_t kSessionToken = 1;
inline constexpr uint8_t kInfo = 2;
inline constexpr uint8_t kMetadata = 3;
inline constexpr uint8_t kConnected = 4;
inline constexpr uint8_t kPing = 10;
inline constexpr uint8_t kError = 11;
inline constexpr uint8_t kDisconnected = 12;
inline constexpr uint8_t kReconnected = 13;
inline constexpr uint8_t kContract = 20;
inline constexpr uint8_t kQuote = 21;
inline constexpr uint8_t kTrade = 22;
inline constexpr uint8_t kOpenInterest = 23;
inline constexpr uint8_t kOhlcvc = 24;
inline constexpr uint8_t kStart = 30;
inline constexpr uint8_t kRestart = 31;
inline constexpr uint8_t kStop = 32;
inline constexpr uint8_t kReqResponse = 40;
inline constexpr uint8_t kRemoveQuote = 51;
inline constexpr uint8_t kRemoveTrade = 52;
inline constexpr uint8_t kRemoveOpenInterest = 53;
}  // namespace vela_code

using Bytes = std::vector<uint8_t>;

// One frame as it travels: the code and the payload (the length byte is derived).
struct RawFrame {
  uint8_t code = 0;
  Bytes payload;

  friend bool operator==(const RawFrame&, const RawFrame&) = default;
};

// The wire bytes of a frame: length, code, payload. The payload must be at most 255 bytes.
Bytes FrameBytes(uint8_t code, const Bytes& payload);

// A 32-bit big-endian value, as ids travel in payloads.
inline Bytes Be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the server does once a connection's CREDENTIALS frame has arrived.
struct LoginAnswer {
  enum class Then { kStayOpen, kClose };

  // METADATA with `permissions`.
  static LoginAnswer Accept(const std::string& permissions);
  // ERROR with `message`.
  static LoginAnswer Error(const std::string& message);
  // DISCONNECTED with the 2-byte `reason`.
  static LoginAnswer Disconnect(uint16_t reason);
  // Nothing at all; the connection stays open.
  static LoginAnswer Silent();
  // Nothing; the connection is closed.
  static LoginAnswer Close();

  std::vector<RawFrame> frames;  // sent in order
  Then then = Then::kStayOpen;
};

// What a client offered in its TLS ClientHello.
struct ClientHello {
  std::string server_name;         // the server name indication; empty when none was sent
  bool alpn = false;               // whether it offered application protocols
  std::vector<uint16_t> versions;  // the protocol versions it offered (0x0303 is TLS 1.2)
};

struct ReceivedFrame {
  int connection = 0;  // 0 for the first connection accepted, then 1, ...
  RawFrame frame;
};

class FakeVela {
 public:
  struct Options {
    // The loopback address to listen on; 127.0.0.2 serves a name the certificate does not carry.
    std::string bind_address = "127.0.0.1";
    // No TLS handshake at all: accepted connections are held open in silence.
    bool handshake = true;
  };

  explicit FakeVela(const TestCerts& certs) : FakeVela(certs, Options{}) {}
  FakeVela(const TestCerts& certs, Options options);
  ~FakeVela();
  FakeVela(const FakeVela&) = delete;
  FakeVela& operator=(const FakeVela&) = delete;

  uint16_t port() const { return port_; }

  // The answer to every later CREDENTIALS frame (default: Accept("test-permissions")).
  void set_login(LoginAnswer answer);

  // Sends a frame, or raw bytes, on the newest connection (queued until the TLS handshake is
  // done). Nothing happens when there is no connection.
  void push(uint8_t code, const Bytes& payload);
  void push_raw(const Bytes& bytes);
  // Stops or resumes reading every connection: a client that keeps writing then fills the
  // socket buffers and its writes stall.
  void set_reading(bool reading);
  // Closes the newest connection, with a TLS close notification or abruptly.
  void close(bool notify = false);

  // Every frame received, in order of arrival.
  std::vector<ReceivedFrame> frames() const;
  // Received frames with this code.
  std::vector<RawFrame> frames_with_code(uint8_t code) const;
  // The ClientHello of every handshake, in order.
  std::vector<ClientHello> client_hellos() const;
  // Connections accepted so far, and how many of them have ended.
  int connections() const;
  int closed_connections() const;

  // Wait (bounded by `limit`) until at least `count` frames with `code` were received, until
  // `count` connections were accepted, or until `count` connections have ended. False when the
  // limit passed first.
  bool wait_for_frames(uint8_t code, size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_connections(int count,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_closed(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Tls;
  struct Conn;
  enum class Control { kClose, kCloseNotify };

  static int OnClientHello(SSL* ssl, int* alert, void* self);
  void Run();
  void Accept();
  void Service(Conn& conn);  // reads, parses and writes what it can without blocking
  void Wake();

  std::unique_ptr<Tls> tls_;
  Options options_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  LoginAnswer login_;
  std::vector<ReceivedFrame> received_;
  std::vector<ClientHello> hellos_;
  int accepted_ = 0;
  int closed_ = 0;
  // Commands for the server thread, applied to the newest connection.
  Bytes outbox_;
  std::deque<Control> controls_;
  bool reading_ = true;

  std::vector<std::unique_ptr<Conn>> conns_;  // server thread only
  std::thread thread_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_FAKE_VELA_H_

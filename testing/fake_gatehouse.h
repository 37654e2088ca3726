// Copyright (c) Kestrix developers.
//
// A fake Gatehouse API for tests: an HTTPS server on 127.0.0.1 (ephemeral port, the test server
// certificate) that records every request and answers each with the next scripted answer. It
// serves one connection at a time on its own thread; the destructor stops and joins it.
//
// Writing to a client that has gone must not kill the test, so SIGPIPE is ignored process-wide
// once a server has been made.

#ifndef KESTRIX_TESTING_FAKE_GATEHOUSE_H_
#define KESTRIX_TESTING_FAKE_GATEHOUSE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/certs.h"

namespace kestrix::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedAnswer {
  enum class Ending {
    kComplete,      // the whole answer, then the connection is closed
    kCloseMidBody,  // the head (announcing the whole body) and half the body, then an abrupt close
    kStall,         // nothing at all; the connection stays open until the client leaves
    kStallMidBody,  // the head and half the body, then nothing until the client leaves
  };

  int status = 200;
  HeaderList headers{};  // sent after Content-Length and Connection
  std::string body{};
  std::chrono::milliseconds delay{0};  // before anything is sent
  Ending ending = Ending::kComplete;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  HeaderList headers;  // in order, names as received
  std::string body;
  std::vector<std::string> alpn_offered;  // the protocols the client offered, in order
};

class FakeGatehouse {
 public:
  static constexpr std::string_view kPath = "/identity/terminal/auth_user";

  explicit FakeGatehouse(const TestCerts& certs);
  ~FakeGatehouse();
  FakeGatehouse(const FakeGatehouse&) = delete;
  FakeGatehouse& operator=(const FakeGatehouse&) = delete;

  uint16_t port() const { return port_; }
  // "https://<host>:<port><path>".
  std::string url(std::string_view host = "127.0.0.1", std::string_view path = kPath) const;

  // Queues the answer to the next request; once the queue is empty, requests get 503.
  void add_answer(ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Tls;

  void Run();
  void Serve(int fd);
  ScriptedAnswer NextAnswer();
  // Waits until `fd` is readable (or, with fd -1, until `timeout` passes) unless the server
  // stops first; returns false when it stops.
  bool WaitUnlessStopping(int fd, std::chrono::milliseconds timeout) const;

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};  // a pipe; a byte in it tells the thread to stop
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> alpn_offered_;  // for the connection being served (server thread only)

  std::thread thread_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_FAKE_GATEHOUSE_H_

// Copyright (c) Kestrix developers.
//
// A fake KORA server for tests: a gRPC server on 127.0.0.1 (ephemeral port, TLS or plaintext)
// that accepts every method path, records each request (path and raw bytes) and answers with a
// scripted stream of raw messages and a final status. Messages are raw bytes, so a script can
// send anything: ResponseData built with kora_chunks.h, garbage, or a message of any size.
//
//   FakeKora kora;
//   kora.Answer("/BetaEndpoints.BetaVelmora/GetStockListSymbols", {.messages = {PlainChunk(t)}});
//   ... point a client at 127.0.0.1:kora.port() with kora_tls = false ...
//   EXPECT_EQ(kora.requests()[0].path, "/BetaEndpoints.BetaVelmora/GetStockListSymbols");

#ifndef KESTRIX_TESTING_FAKE_KORA_H_
#define KESTRIX_TESTING_FAKE_KORA_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
class CallbackGenericService;
}  // namespace grpc

namespace kestrix::testing {

// A gate that held answers wait behind until the test opens it. Opening is final.
class Gate {
 public:
  void Open();
  bool is_open() const;

  // Runs `then` once the gate is open: at once if it is, else on the thread that opens it.
  void Then(std::function<void()> then);

 private:
  mutable std::mutex mu_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

// One scripted answer: the messages, in order, then the final status.
struct KoraAnswer {
  std::vector<std::string> messages = {};
  int code = 0;
  std::string message = {};
  // When set, the server sends nothing of this answer until the gate opens.
  std::shared_ptr<Gate> hold = nullptr;
  // Sends the messages gzip-compressed (compressed-flag 1), whether or not the client offered it.
  bool gzip = false;
  // With `hold`: how many messages go out before the server waits for the gate, so that a call
  // can be held with part of its answer read.
  size_t hold_after = 0;
};

struct KoraRequest {
  std::string path;
  std::string body;
};

class FakeKora {
 public:
  struct Options {
    // Both empty: plaintext HTTP/2. Otherwise TLS with this server certificate and key.
    std::string cert_pem = {};
    std::string key_pem = {};
  };

  FakeKora();
  explicit FakeKora(Options options);
  // Opens every gate still closed, so that no call is left waiting, and stops the server.
  ~FakeKora();
  FakeKora(const FakeKora&) = delete;
  FakeKora& operator=(const FakeKora&) = delete;

  uint16_t port() const { return port_; }

  // The answer for every call on `path` (replaces an earlier one).
  void Answer(const std::string& path, KoraAnswer answer);
  // An answer for the next call on `path` only; queued ones are used, in order, before the
  // standing answer of Answer().
  void AnswerOnce(const std::string& path, KoraAnswer answer);
  // The answer for a path without a script; at first an empty stream with status OK.
  void AnswerDefault(KoraAnswer answer);

  std::vector<KoraRequest> requests() const;
  size_t request_count() const;
  // Blocks until at least `n` requests have arrived.
  void WaitForRequests(size_t n) const;
  // How many calls were cancelled before the server finished them: by the client, or by a
  // connection that broke under them. A client that only reads its answers cancels none.
  size_t cancelled_count() const;
  // Blocks until at least `n` calls have been cancelled.
  void WaitForCancelled(size_t n) const;

 private:
  class Service;
  class Reactor;

  // An answer as kept: the messages are shared by every call that sends them, never copied.
  struct Script {
    explicit Script(KoraAnswer answer = {});
    std::shared_ptr<const std::vector<std::string>> messages;
    int code;
    std::string message;
    std::shared_ptr<Gate> hold;
    bool gzip;
    size_t hold_after;
  };

  // Records the request and picks its answer.
  Script Take(KoraRequest request);

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;  // a request arrived, or a call was cancelled
  std::vector<KoraRequest> requests_;
  std::map<std::string, Script> standing_;
  std::map<std::string, std::deque<Script>> once_;
  Script default_;
  std::vector<std::shared_ptr<Gate>> gates_;
  size_t cancelled_ = 0;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_FAKE_KORA_H_

// Copyright (c) Kestrix developers.

#include "direct/channel.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "direct/service_client.h"
#include "testing/certs.h"
#include "testing/clear_proxies.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"

namespace kestrix::direct {
namespace {

Wiring Roots(std::string ca_pem) {
  Wiring wiring;
  wiring.ca_pem = std::move(ca_pem);
  return wiring;
}

// Sets environment variables for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A relay on loopback between the client and a plaintext server: it passes bytes both ways and
// counts the client's HTTP/2 PING frames, until it goes silent, when it keeps both connections
// open and passes nothing more, like a network path that died without a word.
class Relay {
 public:
  explicit Relay(uint16_t target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe(stop_) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, client_, server_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  uint16_t port() const { return port_; }

  int pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }

  // Waits until the client has sent `n` pings in all; false if it has not within `limit`.
  bool WaitForPings(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return pings_ >= n; });
  }

  void GoSilent() {
    std::lock_guard lock(mu_);
    silent_ = true;
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  bool Silent() const {
    std::lock_guard lock(mu_);
    return silent_;
  }

  // Reads the client's frames after the 24-byte connection preface: a 9-byte header (length,
  // type, flags, stream), then the payload. Type 6 is PING, flag 1 its acknowledgement.
  void Count(const char* data, size_t size) {
    from_client_.append(data, size);
    size_t pos = preface_done_ ? 0 : 24;
    if (from_client_.size() < pos) return;
    preface_done_ = true;
    while (from_client_.size() - pos >= 9) {
      const auto* h = reinterpret_cast<const unsigned char*>(from_client_.data() + pos);
      const size_t length = (size_t{h[0]} << 16) | (size_t{h[1]} << 8) | h[2];
      if (from_client_.size() - pos < 9 + length) break;
      if (h[3] == 6 && (h[4] & 1) == 0) {
        std::lock_guard lock(mu_);
        ++pings_;
        changed_.notify_all();
      }
      pos += 9 + length;
    }
    from_client_.erase(0, pos);
  }

  void Run() {
    pollfd accept_fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(accept_fds, 2, -1) <= 0 || accept_fds[1].revents != 0) return;
    client_ = accept(listener_, nullptr, nullptr);
    server_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(target_);
    if (connect(server_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    char buffer[16384];
    for (;;) {
      const short wanted = Silent() ? 0 : POLLIN;
      pollfd fds[3] = {{client_, wanted, 0}, {server_, wanted, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 3, 100) < 0) continue;
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (i == 0) Count(buffer, static_cast<size_t>(n));
        if (write(i == 0 ? server_ : client_, buffer, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listener_ = -1, client_ = -1, server_ = -1;
  int stop_[2] = {-1, -1};
  std::string from_client_;
  bool preface_done_ = false;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int pings_ = 0;
  bool silent_ = false;
  std::thread thread_;
};

class ChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ClearProxyEnvironment();
    certs_ = new testing::TestCerts(testing::make_test_certs());
  }
  static void TearDownTestSuite() { delete certs_; }

  void SetUp() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrix-channel-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  static Result<std::shared_ptr<grpc::Channel>> Open(const testing::FakeKora& kora, bool tls,
                                                     const Wiring& wiring) {
    return open_channel({.tls = tls, .host = "127.0.0.1", .port = kora.port()}, DirectConfig::dev(),
                        wiring);
  }

  static testing::FakeKora::Options TlsServer() {
    return {.cert_pem = certs_->server_cert_pem, .key_pem = certs_->server_key_pem};
  }

  static testing::TestCerts* certs_;
  std::filesystem::path dir_;
};

testing::TestCerts* ChannelTest::certs_ = nullptr;

TEST_F(ChannelTest, RootsComeFromTheWiringFirst) {
  ScopedEnv file("SSL_CERT_FILE", Write("other.pem", certs_->other_ca_pem));
  Result<std::string> roots = root_certificates(Roots(certs_->ca_pem));
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ(*roots, certs_->ca_pem);
}

TEST_F(ChannelTest, RootsComeFromSslCertFileAndDir) {
  ScopedEnv file("SSL_CERT_FILE", Write("a.pem", certs_->ca_pem));
  std::filesystem::create_directories(dir_ / "certs");
  Write("certs/b.pem", certs_->other_ca_pem);
  Write("certs/notes.txt", "not a certificate");
  ScopedEnv dir("SSL_CERT_DIR", (dir_ / "missing").string() + ":" + (dir_ / "certs").string());
  Result<std::string> roots = root_certificates(Wiring{});
  ASSERT_TRUE(roots.ok());
  EXPECT_NE(roots->find(certs_->ca_pem), std::string::npos);
  EXPECT_NE(roots->find(certs_->other_ca_pem), std::string::npos);
  EXPECT_EQ(roots->find("not a certificate"), std::string::npos);
}

TEST_F(ChannelTest, VariablesWithoutCertificatesAreATransportError) {
  ScopedEnv file("SSL_CERT_FILE", (dir_ / "missing.pem").string());
  Result<std::string> roots = root_certificates(Wiring{});
  ASSERT_FALSE(roots.ok());
  EXPECT_EQ(roots.error().text(), "gRPC transport error: transport error");
}

TEST_F(ChannelTest, OpensPlaintextAndTlsChannels) {
  testing::FakeKora plain;
  EXPECT_TRUE(Open(plain, false, Wiring{}).ok());
  testing::FakeKora tls(TlsServer());
  EXPECT_TRUE(Open(tls, true, Roots(certs_->ca_pem)).ok());
}

TEST_F(ChannelTest, TlsTrustsSslCertFileWhenTheWiringHasNoRoots) {
  testing::FakeKora tls(TlsServer());
  ScopedEnv file("SSL_CERT_FILE", Write("ca.pem", certs_->ca_pem));
  EXPECT_TRUE(Open(tls, true, Wiring{}).ok());
}

TEST_F(ChannelTest, FailedFirstConnectionIsATransportError) {
  testing::FakeKora tls(TlsServer());
  testing::FakeKora plain;
  struct Case {
    const char* name;
    const testing::FakeKora* kora;
    bool tls;
    std::string ca;
  };
  const Case cases[] = {
      {"server certificate from an unknown CA", &tls, true, certs_->other_ca_pem},
      {"TLS client, plaintext server", &plain, true, certs_->ca_pem},
      {"plaintext client, TLS server", &tls, false, ""},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<grpc::Channel>> channel = Open(*c.kora, c.tls, Roots(c.ca));
    ASSERT_FALSE(channel.ok()) << c.name;
    EXPECT_EQ(channel.error().kind(), Error::Kind::kTransport) << c.name;
    EXPECT_EQ(channel.error().text(), "gRPC transport error: transport error") << c.name;
  }
}

TEST_F(ChannelTest, RefusedConnectionIsATransportError) {
  // A port that was free a moment ago: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  Result<std::shared_ptr<grpc::Channel>> channel =
      open_channel({.tls = false, .host = "127.0.0.1", .port = ntohs(addr.sin_port)},
                   DirectConfig::dev(), Wiring{});
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().text(), "gRPC transport error: transport error");
}

TEST_F(ChannelTest, FirstConnectionEndsAtItsLimitOnASilentServer) {
  // TCP is accepted by the kernel's backlog; the TLS handshake never gets an answer, and gRPC's
  // own handshake limit is far beyond ours.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Wiring wiring = Roots(certs_->ca_pem);
  wiring.kora_first_connection_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  Result<std::shared_ptr<grpc::Channel>> channel =
      open_channel({.tls = true, .host = "127.0.0.1", .port = ntohs(addr.sin_port)},
                   DirectConfig::dev(), wiring);
  const auto waited = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().text(), "gRPC transport error: transport error");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the wait outlived its limit";
}

TEST_F(ChannelTest, CallOnASilentServerStillNoticesADeadConnection) {
  // A call has no deadline, so only the keep-alive pings can end it when the connection dies
  // while the server computes: they must go on for as long as the server stays silent.
  constexpr char kPath[] = "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade";
  testing::FakeKora kora;
  kora.Answer(kPath, {.hold = std::make_shared<testing::Gate>()});
  Relay relay(kora.port());
  DirectConfig config = DirectConfig::dev();
  config.kora_keepalive_interval_secs = 1;
  config.kora_keepalive_timeout_secs = 1;
  Result<std::shared_ptr<grpc::Channel>> channel =
      open_channel({.tls = false, .host = "127.0.0.1", .port = relay.port()}, config, Wiring{});
  ASSERT_TRUE(channel.ok()) << channel.error();

  ResponseStream stream = BetaVelmoraClient(*channel).Call(kPath, "request");
  kora.WaitForRequests(1);
  // Well past the two pings that gRPC sends by default while no data flows, and past the strikes
  // after which a gRPC server would refuse them unless told otherwise, as the fake one is.
  ASSERT_TRUE(relay.WaitForPings(relay.pings() + 6, std::chrono::seconds(30)))
      << "the client stopped pinging a silent server";
  relay.GoSilent();
  decode::ResponseData chunk;
  EXPECT_FALSE(stream.Next(&chunk));
  // gRPC's own status for an unanswered ping (not its "too many pings" refusal by the server).
  const Status end = EndStatus(stream);
  EXPECT_EQ(end.code, static_cast<int>(grpc::StatusCode::UNAVAILABLE));
  EXPECT_NE(end.message.find("keepalive"), std::string::npos) << end.message;
}

}  // namespace
}  // namespace kestrix::direct

// Copyright (c) Kestrix developers.
//
// The streaming connection against the fake VELA server on loopback: which server is chosen,
// what each failure reads as, whom the TLS client trusts, and the stream's time limits.

#include "vela/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/certs.h"
#include "testing/fake_vela.h"
#include "testing/log_capture.h"
#include "testing/vela_test_peers.h"
#include "vela/framing.h"
#include "vela/login.h"
#include "vela/tls_config.h"

namespace kestrix::vela {
namespace {

using std::chrono::milliseconds;
using testing::FakeVela;

const testing::TestCerts& Certs() {
  static const testing::TestCerts certs = testing::make_test_certs();
  return certs;
}

// Binds `fd` to a free loopback port; returns the address it got.
sockaddr_in BindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return addr;
}

// A loopback port where nothing listens: the socket is bound but never listens, so connecting is
// refused for as long as the object lives.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = ntohs(BindLoopback(fd_).sin_port);
  }
  ~RefusedPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A loopback port that takes no more connections: it listens with a backlog of 0 and one
// connection fills that, so the system ignores every later connection request, which then waits
// for its time limit.
class StalledPort {
 public:
  StalledPort()
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)), filler_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr = BindLoopback(fd_);
    EXPECT_EQ(::listen(fd_, 0), 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~StalledPort() {
    ::close(filler_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  int filler_;
  uint16_t port_ = 0;
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    wiring_.ca_pem = Certs().ca_pem;
    wiring_.vela_connect_timeout = milliseconds(2000);
    wiring_.vela_login_read_timeout = milliseconds(5000);
  }

  std::string Server(uint16_t port, const std::string& host = "127.0.0.1") {
    return host + ":" + std::to_string(port);
  }

  // Logs in over `stream` and returns the server's permissions text.
  std::string LogIn(Stream& stream) {
    Result<void> sent = send_credentials(stream, auth::Credentials{"user@example.com", "pw"});
    EXPECT_TRUE(sent.ok()) << sent.error();
    Result<LoginResult> login = wait_for_login(stream);
    if (!login.ok()) {
      ADD_FAILURE() << login.error();
      return {};
    }
    const auto* success = std::get_if<LoginResult::Success>(&login->value);
    return success == nullptr ? "" : success->permissions;
  }

  testing::LogCapture log_;
  FakeVela vela_{Certs()};
  Wiring wiring_;
};

TEST_F(ConnectionTest, TakesTheFirstServerThatAnswers) {
  RefusedPort refused;
  vela_.set_login(testing::LoginAnswer::Accept("perms-1"));
  wiring_.vela_servers = {
      {"127.0.0.1", refused.port()}, {"127.0.0.1", vela_.port()}, {"127.0.0.1", refused.port()}};
  Result<Connection> conn = connect(wiring_);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_EQ(conn->server, Server(vela_.port()));
  EXPECT_EQ(LogIn(*conn->stream), "perms-1");

  const auto attempts = log_.with_message("attempting VELA connection");
  ASSERT_EQ(attempts.size(), 2u);  // the third server is never tried
  EXPECT_EQ(attempts[1].fields.at("server"), Server(vela_.port()));
  const auto failures = log_.with_message("VELA connection failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].target, "kestrix::vela::connection");
  EXPECT_EQ(failures[0].level, log::Level::kWarn);
  EXPECT_EQ(failures[0].fields.at("server"), Server(refused.port()));
  EXPECT_EQ(failures[0].fields.at("error"), "IO error: Connection refused (os error 111)");
  const auto connected = log_.with_message("VELA connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].level, log::Level::kInfo);
  EXPECT_EQ(connected[0].fields.at("server"), Server(vela_.port()));
}

// A server that does not take the connection within the limit (2 s in production) is passed
// over for the next one of the list.
TEST_F(ConnectionTest, AServerSilentPastTheConnectLimitIsPassedOver) {
  EXPECT_EQ(Wiring::production().vela_connect_timeout, milliseconds(2000));
  StalledPort stalled;
  wiring_.vela_connect_timeout = milliseconds(300);
  wiring_.vela_servers = {{"127.0.0.1", stalled.port()}, {"127.0.0.1", vela_.port()}};
  const auto start = std::chrono::steady_clock::now();
  Result<Connection> conn = connect(wiring_);
  // Not a speed check: without the limit the system's own retries take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_EQ(conn->server, Server(vela_.port()));
  EXPECT_EQ(LogIn(*conn->stream), "test-permissions");
  const auto failures = log_.with_message("VELA connection failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].fields.at("server"), Server(stalled.port()));
  EXPECT_EQ(failures[0].fields.at("error"), "IO error: Connection timed out (os error 110)");
}

// What the client offers: TLS 1.2 at least, no application protocols, and the server's name
// only when it is a host name (an IP address is never sent as a name).
TEST_F(ConnectionTest, TheClientHelloOffersTls12AtLeastNoAlpnAndOnlyAHostName) {
  Result<SslCtxPtr> config = tls_client_config(Certs().ca_pem);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(config->get()), TLS1_2_VERSION);

  for (const char* host : {"localhost", "127.0.0.1"}) {
    Result<std::unique_ptr<TlsStream>> stream = try_connect(host, vela_.port(), wiring_);
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ(LogIn(**stream), "test-permissions");
  }
  const std::vector<testing::ClientHello> hellos = vela_.client_hellos();
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_EQ(hellos[0].server_name, "localhost");
  EXPECT_EQ(hellos[1].server_name, "");
  for (const testing::ClientHello& hello : hellos) {
    EXPECT_FALSE(hello.alpn);
    ASSERT_FALSE(hello.versions.empty());
    for (uint16_t version : hello.versions) EXPECT_GE(version, TLS1_2_VERSION);
  }
}

TEST_F(ConnectionTest, WhenEveryServerFailsTheLastErrorIsReturned) {
  RefusedPort refused;
  wiring_.vela_servers = {{"127.0.0.1", refused.port()},
                          {"127.1", vela_.port()},  // reachable, but not a usable server name
                          {"no-such-host.invalid", 20000},
                          {"127.0.0.1", refused.port()}};
  Result<Connection> conn = connect(wiring_);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "IO error: Connection refused (os error 111)");

  const auto failures = log_.with_message("VELA connection failed");
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[1].fields.at("error"),
            "VELA connection error: invalid TLS server name '127.1': invalid dns name");
  EXPECT_EQ(failures[2].fields.at("error").rfind(
                "VELA connection error: invalid address 'no-such-host.invalid:20000': ", 0),
            0u)
      << failures[2].fields.at("error");
  EXPECT_EQ(failures[3].fields.at("server"), Server(refused.port()));
}

TEST_F(ConnectionTest, AnEmptyListIsRefused) {
  wiring_.vela_servers = {};
  Result<Connection> conn = connect(wiring_);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().kind(), Error::Kind::kVelaConnection);
  EXPECT_EQ(conn.error().text(), "VELA connection error: no servers configured");
}

TEST_F(ConnectionTest, ServerNamesAreCheckedAgainstTheCertificate) {
  // "localhost" is a DNS name on the certificate (and may resolve to ::1 first, where nothing
  // listens: the next address is tried); 127.0.0.1 is an IP address on it.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Result<std::unique_ptr<TlsStream>> stream = try_connect(host, vela_.port(), wiring_);
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ(LogIn(**stream), "test-permissions");
  }

  // 127.0.0.2 is loopback too, but not on the certificate.
  FakeVela other(Certs(), {.bind_address = "127.0.0.2"});
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.2", other.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();  // no byte has been exchanged yet
  Result<void> sent = send_credentials(**stream, auth::Credentials{"u", "p"});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind(), Error::Kind::kIo);
  EXPECT_EQ(sent.error().text(), "IO error: certificate verify failed: IP address mismatch");
  EXPECT_TRUE(other.frames().empty());
}

TEST_F(ConnectionTest, TrustComesFromTheGivenAnchorsOrTheCompiledInRoots) {
  struct Case {
    const char* name;
    std::string ca_pem;
  };
  // The test CA is in neither the unrelated CA nor the public roots (an empty ca_pem).
  for (const Case& c :
       {Case{"unrelated CA", Certs().other_ca_pem}, Case{"compiled-in roots", ""}}) {
    SCOPED_TRACE(c.name);
    wiring_.ca_pem = c.ca_pem;
    Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
    ASSERT_TRUE(stream.ok()) << stream.error();
    Result<void> sent = send_credentials(**stream, auth::Credentials{"u", "p"});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(),
              "IO error: certificate verify failed: unable to get local issuer certificate");
    // The refused handshake leaves the stream unusable.
    EXPECT_FALSE((*stream)->flush().ok());
  }
  EXPECT_TRUE(vela_.frames().empty());
}

TEST_F(ConnectionTest, AnchorsThatDoNotParseFailTheSetup) {
  wiring_.ca_pem = "not a certificate";
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().text(), "VELA connection error: TLS setup for " + Server(vela_.port()) +
                                       " failed: no root certificate in the trust anchors");
}

TEST_F(ConnectionTest, AServerThatNeverHandshakesFailsTheFirstWriteAfterTheReadTimeout) {
  FakeVela mute(Certs(), {.handshake = false});
  wiring_.vela_login_read_timeout = milliseconds(200);
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", mute.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();  // connected: the handshake has not started yet
  Result<void> sent = send_credentials(**stream, auth::Credentials{"u", "p"});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "IO error: Connection timed out (os error 110)");
}

TEST_F(ConnectionTest, ReadsReportTimeoutsAndTheEndOfTheStream) {
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ(LogIn(**stream), "test-permissions");
  (*stream)->set_read_timeout(milliseconds(50));

  uint8_t buf[64];
  ReadResult quiet = (*stream)->read(buf, sizeof buf);
  ASSERT_EQ(quiet.kind(), ReadResult::Kind::kTimeout);
  EXPECT_EQ(quiet.error().text(), "IO error: Resource temporarily unavailable (os error 11)");

  // Half a frame, a time-out, then the rest: the frame reader resumes the same frame.
  FrameReader reader(**stream);
  vela_.push_raw({3, testing::vela_code::kError, 'a'});
  for (;;) {  // the first bytes may take more than one read time-out to arrive
    FrameRead first = reader.read_frame_into();
    ASSERT_NE(first.kind(), FrameRead::Kind::kRead);
    ASSERT_EQ(first.kind(), FrameRead::Kind::kTimeout) << first.error();
    if (FrameReaderTestPeer::buffered(reader) == 3) break;
  }
  vela_.push_raw({'b', 'c'});
  FrameRead frame = reader.read_frame_into();
  while (frame.kind() == FrameRead::Kind::kTimeout) frame = reader.read_frame_into();
  ASSERT_EQ(frame.kind(), FrameRead::Kind::kRead) << frame.error();
  EXPECT_EQ(frame.value().code, StreamMsgType::kError);
  EXPECT_EQ(std::string(frame.value().payload.begin(), frame.value().payload.end()), "abc");

  vela_.close(/*notify=*/false);
  FrameRead end = reader.read_frame_into();
  while (end.kind() == FrameRead::Kind::kTimeout) end = reader.read_frame_into();
  EXPECT_EQ(end.kind(), FrameRead::Kind::kEnd);
}

// A read of what has already arrived never waits for more: on a quiet connection it is a
// time-out at once, whatever the read time-out, and it takes the bytes once they are there.
TEST_F(ConnectionTest, AReadOfWhatHasArrivedNeverWaits) {
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ(LogIn(**stream), "test-permissions");
  (*stream)->set_read_timeout(std::chrono::minutes(1));

  uint8_t buf[64];
  const auto start = std::chrono::steady_clock::now();
  ReadResult quiet = (*stream)->read_arrived(buf, sizeof buf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(quiet.kind(), ReadResult::Kind::kTimeout);

  vela_.push_raw({'a', 'b', 'c'});
  ReadResult arrived = (*stream)->read_arrived(buf, sizeof buf);
  // Bounded: bytes that never arrive fail below.
  for (int i = 0; i < 10000 && arrived.kind() == ReadResult::Kind::kTimeout; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
    arrived = (*stream)->read_arrived(buf, sizeof buf);
  }
  ASSERT_EQ(arrived.kind(), ReadResult::Kind::kRead);
  EXPECT_EQ(std::string(buf, buf + arrived.value()), "abc");
}

TEST_F(ConnectionTest, ACloseNotifyEndsTheStreamToo) {
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ(LogIn(**stream), "test-permissions");
  (*stream)->set_read_timeout(milliseconds(50));
  vela_.close(/*notify=*/true);
  uint8_t buf[8];
  ReadResult r = (*stream)->read(buf, sizeof buf);
  while (r.kind() == ReadResult::Kind::kTimeout) r = (*stream)->read(buf, sizeof buf);
  EXPECT_EQ(r.kind(), ReadResult::Kind::kEnd);
}

// A server that stops reading fills the socket buffers; a write then fails after the write limit
// instead of blocking for good, and the stream refuses every later write at once.
TEST_F(ConnectionTest, WritesToAServerThatStoppedReadingFailAfterTheWriteLimit) {
  wiring_.vela_write_timeout = milliseconds(300);
  Result<std::unique_ptr<TlsStream>> stream = try_connect("127.0.0.1", vela_.port(), wiring_);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ(LogIn(**stream), "test-permissions");
  vela_.set_reading(false);

  const std::vector<uint8_t> chunk(64 * 1024, 0x55);
  Result<void> written;
  size_t total = 0;
  // Loopback buffers hold a few MiB at most; the bound only keeps a broken test from running on.
  while (written.ok() && total < (size_t{1} << 30)) {
    written = (*stream)->write_all(chunk);
    total += chunk.size();
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text(), "IO error: Connection timed out (os error 110)");
  const uint8_t byte = 0;
  Result<void> again = (*stream)->write_all({&byte, 1});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "IO error: Connection timed out (os error 110)");
  EXPECT_FALSE((*stream)->flush().ok());
}

}  // namespace
}  // namespace kestrix::vela

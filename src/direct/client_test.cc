// Copyright (c) Kestrix developers.
//
// DirectClient::connect against a fake Gatehouse and a fake KORA server on loopback.

#include "direct/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/in_child.h"
#include "testing/log_capture.h"
#include "testing/loopback_session.h"

namespace kestrix::direct {
namespace {

constexpr const char* kSession = testing::kLoopbackSession;

// Builds the Gatehouse login body around the loopback session. An empty user_json leaves the
// "user" member out altogether, while "null" or "{}" is spliced in verbatim: "{}" gives
// {"sessionId":"…","user":{}}, so the permit cases can tell an absent user from a null or empty
// one.
std::string LoginBody(const std::string& user_json) {
  std::string body = std::string("{\"sessionId\":\"") + kSession + "\"";
  if (!user_json.empty()) body += ",\"user\":" + user_json;
  return body + "}";
}

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  // sin_port stays zero from value-initialisation, so bind takes a free ephemeral port and
  // getsockname reads which one. The socket is closed without ever listening, so a later connect
  // to that port finds no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A listening socket that accepts nothing: it tells whether anyone tried to connect.
class Listener {
 public:
  Listener() {
    // SOCK_NONBLOCK makes accept in was_contacted return at once when nobody came, instead of
    // waiting forever.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // With a backlog, the kernel completes incoming connections without any accept, so a client's
    // attempt is queued here even though nothing answers it.
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }
  // Takes one completed connection from the backlog, or fails when the backlog is empty. Each call
  // consumes a connection, so after a single contact a second call returns false.
  bool was_contacted() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_;
  uint16_t port_;
};

class ConnectTest : public testing::GatehouseFixture {
 protected:
  // Takes the preset by value and overrides only where KORA is. Every other preset field, such as
  // the permit settings, stays as the preset has it.
  static DirectConfig Pointing(DirectConfig config, uint16_t port, bool tls) {
    config.kora_host = "127.0.0.1";
    config.kora_port = port;
    config.kora_tls = tls;
    return config;
  }

  Result<DirectClient> Connect(DirectConfig config) {
    // Each connect makes one Gatehouse login, so a Login answer must be queued before every call;
    // ChannelFailuresComeAfterASuccessfulLogin counts exactly one request per connect.
    return DirectClient::connect(auth::Credentials::New("User@Example.com", "secret"),
                                 std::move(config), wiring_);
  }
};

TEST_F(ConnectTest, PermitsFollowTheConfigurationOrTheLoginTiers) {
  testing::FakeKora kora;
  struct Case {
    const char* name;
    DirectConfig preset;
    std::string user_json;  // empty: no "user" member
    uint64_t permits;
    const char* auto_detected;
    const char* stock_tier;
  };
  // A user object sets the permits from its tiers: 2 and 3 give 8, 61 is clamped to 1<<60, and no
  // tiers give 1. No user, or a null user, keeps the production preset's two. Dev keeps its one
  // whatever its tiers, and logs auto_detected false.
  const Case cases[] = {
      {"tiers 2 and 3", DirectConfig::production(),
       R"({"stockSubscription":2,"optionsSubscription":3})", 8, "true", "Some(2)"},
      {"no user", DirectConfig::production(), "", 2, "true", "None"},
      {"user null", DirectConfig::production(), "null", 2, "true", "None"},
      {"user without tiers", DirectConfig::production(), "{}", 1, "true", "None"},
      {"tier above 60 is clamped", DirectConfig::production(), R"({"indicesSubscription":61})",
       uint64_t{1} << 60, "true", "None"},
      {"dev keeps its one permit", DirectConfig::dev(), R"({"stockSubscription":5})", 1, "false",
       "Some(5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued per case, because each Connect consumes one login answer.
    Login(200, LoginBody(c.user_json));
    // Made inside the loop, so the captured events belong to this case's connect alone.
    testing::LogCapture log;
    Result<DirectClient> client = Connect(Pointing(c.preset, kora.port(), false));
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client), c.permits);

    std::vector<testing::CapturedEvent> events;
    for (auto& e : log.events())
      if (e.target == "kestrix::direct") events.push_back(e);
    // Exactly five events under this target, in a fixed order; an extra or missing log line fails
    // every case.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].level, log::Level::kInfo);
    EXPECT_EQ(events[0].message, "authenticating with Gatehouse API");
    // The scheme is http because every case here connects with tls false.
    EXPECT_EQ(events[0].fields["kora"], "http://127.0.0.1:" + std::to_string(kora.port()));
    EXPECT_EQ(events[1].level, log::Level::kDebug);
    // Only a prefix of the session id is logged under session_id_prefix; the message marks the
    // full id as redacted.
    EXPECT_EQ(events[1].message, "session established (session_id redacted)");
    EXPECT_EQ(events[1].field_order, (std::vector<std::string>{"session_id_prefix", "stock_tier"}));
    EXPECT_EQ(events[1].fields["session_id_prefix"], "0b7d4a1e");
    // Rendered as Some(n) or None from stockSubscription alone. The tier-61 case sets only
    // indicesSubscription, so it logs None even though its permits change.
    EXPECT_EQ(events[1].fields["stock_tier"], c.stock_tier);
    EXPECT_EQ(events[2].message, "connecting to KORA gRPC");
    EXPECT_EQ(events[2].fields["uri"], events[0].fields["kora"]);
    EXPECT_EQ(events[3].level, log::Level::kInfo);
    EXPECT_EQ(events[3].message, "KORA gRPC channel connected");
    EXPECT_TRUE(events[3].fields.empty());
    EXPECT_EQ(events[4].message, "request semaphore initialized");
    EXPECT_EQ(events[4].field_order,
              (std::vector<std::string>{"kora_concurrent_requests", "auto_detected"}));
    // The logged count must match the permits actually free on the semaphore.
    EXPECT_EQ(events[4].fields["kora_concurrent_requests"], std::to_string(c.permits));
    EXPECT_EQ(events[4].fields["auto_detected"], c.auto_detected);
  }
}

TEST_F(ConnectTest, KeepsTheSessionAndFillsTheQueryTemplate) {
  testing::FakeKora kora;
  // The session id comes back braced and upper-case, and the template must keep it byte for byte.
  Login(200, R"({"sessionId":"{0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94}"})");
  Result<DirectClient> client = Connect(Pointing(DirectConfig::dev(), kora.port(), false));
  ASSERT_TRUE(client.ok()) << client.error();
  const BetaEndpoints::QueryInfo q = DirectClientTestPeer::query_info(*client);
  ASSERT_TRUE(q.has_auth_token());
  EXPECT_EQ(q.auth_token().session_uuid(), "{0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94}");
  ASSERT_EQ(q.client_info().size(), 1);
  EXPECT_EQ(q.client_info().at("client"), "terminal");
  EXPECT_EQ(q.client_name(), "native-kestrix");
  EXPECT_EQ(q.client_version(), "3.2.0");
  EXPECT_EQ(q.client_tag(), "");
  // The client keeps the configuration it was given, including the pointed port.
  EXPECT_EQ(client->config().kora_port, kora.port());
}

TEST_F(ConnectTest, TlsChannelTrustsTheWiringRoots) {
  // The server presents the test certificate, so the TLS handshake succeeds only if the client
  // trusts the roots carried by the fixture's wiring.
  testing::FakeKora kora({.cert_pem = certs().server_cert_pem, .key_pem = certs().server_key_pem});
  Login(200, LoginBody(""));
  Result<DirectClient> client = Connect(Pointing(DirectConfig::dev(), kora.port(), true));
  ASSERT_TRUE(client.ok()) << client.error();
  Result<std::vector<std::string>> symbols = client->stock_list_symbols();
  ASSERT_TRUE(symbols.ok()) << symbols.error();
  // One request counted proves the call got through the TLS channel to the server.
  EXPECT_EQ(kora.request_count(), 1u);
}

// gRPC's threads stayed in the parent: a child that entered gRPC would hang, or run the parent's
// connection. Both ways in are refused at once, and the parent carries on.
TEST_F(ConnectTest, AProcessMadeByForkNeitherConnectsNorCalls) {
  testing::FakeKora kora;
  Login(200, LoginBody(""));
  const DirectConfig config = Pointing(DirectConfig::dev(), kora.port(), false);
  Result<DirectClient> client = Connect(config);
  ASSERT_TRUE(client.ok()) << client.error();
  // Only kForked counts as refused; any other error, such as a transport failure, fails the
  // child's checks.
  const auto refused = [](const Error& error) { return error.kind() == Error::Kind::kForked; };
  // The fake server's and gRPC's threads run here: a child that hangs fails the test.
  EXPECT_EQ(testing::InChildWithin(
                [&] {
                  // Both ways into gRPC are tried in the child: a call on the parent's client, and
                  // a fresh connect with the same configuration.
                  Result<std::vector<std::string>> symbols = client->stock_list_symbols();
                  Result<DirectClient> own = Connect(config);
                  return testing::Verdict({!symbols.ok() && refused(symbols.error()),
                                           !own.ok() && refused(own.error())});
                },
                std::chrono::seconds(30)),
            0);
  // Nothing the child did reached the server.
  EXPECT_EQ(kora.request_count(), 0u);
  // Back in the parent, the same client still works afterwards: the request count goes from 0 to
  // 1.
  Result<std::vector<std::string>> symbols = client->stock_list_symbols();
  ASSERT_TRUE(symbols.ok()) << symbols.error();
  EXPECT_EQ(kora.request_count(), 1u);
}

TEST_F(ConnectTest, FailedLoginNeverReachesKora) {
  // A bare listener stands in for KORA, so any attempt to open the channel would show up in
  // was_contacted.
  Listener kora;
  Login(401, "denied");
  Result<DirectClient> client = Connect(Pointing(DirectConfig::dev(), kora.port(), false));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().kind(), Error::Kind::kAuth);
  EXPECT_EQ(client.error().detail(), "invalid credentials (server returned 401/404)");
  EXPECT_FALSE(kora.was_contacted());
}

TEST_F(ConnectTest, ChannelFailuresComeAfterASuccessfulLogin) {
  testing::FakeKora tls_kora(
      {.cert_pem = certs().server_cert_pem, .key_pem = certs().server_key_pem});
  struct Case {
    const char* name;
    DirectConfig config;
    std::string text;
  };
  // The space in the host makes the URI invalid. Its text shows https and port 443 because this
  // case sets tls true.
  DirectConfig bad_host = Pointing(DirectConfig::dev(), 443, true);
  bad_host.kora_host = "kora host";
  // A refused port and a plaintext client talking to a TLS server give the same transport error
  // text.
  const Case cases[] = {
      {"refused", Pointing(DirectConfig::dev(), ClosedPort(), false),
       "gRPC transport error: transport error"},
      {"plaintext client, TLS server", Pointing(DirectConfig::dev(), tls_kora.port(), false),
       "gRPC transport error: transport error"},
      {"invalid URI", bad_host,
       "Configuration error: invalid KORA URI 'https://kora host:443': invalid uri character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before each case, so each case can require exactly one more login: every channel
    // failure happens after a successful login.
    const size_t logins = gatehouse_->requests().size();
    Login(200, LoginBody(""));
    Result<DirectClient> client = Connect(c.config);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), c.text);
    EXPECT_EQ(gatehouse_->requests().size(), logins + 1);
  }
}

}  // namespace
}  // namespace kestrix::direct

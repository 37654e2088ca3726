// Copyright (c) Kestrix developers.
//
// unified::Kestrix::connect against a fake Gatehouse and a fake KORA server on loopback.

#include "unified.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/certs.h"
#include "testing/clear_proxies.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"

namespace kestrix::unified {
namespace {

constexpr char kLogin[] = R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})";

class UnifiedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ClearProxyEnvironment(); }

  UnifiedTest() : certs_(testing::make_test_certs()), gatehouse_(certs_) {
    wiring_.gatehouse_url = gatehouse_.url();
    wiring_.ca_pem = certs_.ca_pem;
    wiring_.vela_servers = {{"127.0.0.1", 1}};
    config_.kora_host = "127.0.0.1";
    config_.kora_port = kora_.port();
    config_.kora_tls = false;
  }

  void Login(int status, std::string body) {
    testing::ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = std::move(body);
    gatehouse_.add_answer(std::move(answer));
  }

  testing::TestCerts certs_;
  testing::FakeGatehouse gatehouse_;
  testing::FakeKora kora_;
  Wiring wiring_;
  DirectConfig config_ = DirectConfig::dev();
};

TEST_F(UnifiedTest, ConnectsTheHistoricalSideAndKeepsCredentialsAndWiring) {
  Login(200, kLogin);
  kora_.Answer("/BetaEndpoints.BetaVelmora/GetStockListSymbols",
               {.messages = {testing::PlainChunk(
                    testing::MakeTable({"symbol"}, {{testing::TextCell("AAPL")}}))}});

  Result<Kestrix> client =
      Kestrix::connect(auth::Credentials::New(" User@Example.COM ", " pw "), config_, wiring_);
  ASSERT_TRUE(client.ok()) << client.error();

  EXPECT_EQ(client->creds().email, "user@example.com");
  EXPECT_EQ(client->creds().password, "pw");
  EXPECT_EQ(client->wiring().vela_servers, wiring_.vela_servers);
  EXPECT_EQ(client->historical().config().kora_port, kora_.port());
  Result<std::vector<std::string>> symbols = client->historical().stock_list_symbols();
  ASSERT_TRUE(symbols.ok()) << symbols.error();
  EXPECT_EQ(*symbols, std::vector<std::string>{"AAPL"});

  // Streaming is not started by connect; stopping what never started does nothing, twice over,
  // also on a moved-to client.
  EXPECT_FALSE(client->is_streaming());
  client->stop_streaming();
  client->stop_streaming();
  Kestrix moved = std::move(client).value();
  EXPECT_FALSE(moved.is_streaming());
  moved.stop_streaming();
  EXPECT_EQ(moved.historical().stock_list_symbols()->size(), 1u);
}

TEST_F(UnifiedTest, ConnectErrorsPassThroughUnchanged) {
  Login(401, "{}");
  Result<Kestrix> refused =
      Kestrix::connect(auth::Credentials::New("user@example.com", "bad"), config_, wiring_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::kAuth);
  EXPECT_EQ(refused.error().detail(), "invalid credentials (server returned 401/404)");
  EXPECT_EQ(kora_.request_count(), 0u);

  Login(200, kLogin);
  DirectConfig unparsable = config_;
  unparsable.kora_host = "bad host";
  Result<Kestrix> bad_uri =
      Kestrix::connect(auth::Credentials::New("user@example.com", "pw"), unparsable, wiring_);
  ASSERT_FALSE(bad_uri.ok());
  EXPECT_EQ(bad_uri.error().kind(), Error::Kind::kConfig);
}

}  // namespace
}  // namespace kestrix::unified

// Copyright (c) Kestrix developers.
//
// Fixtures for tests of the historical client against fakes on loopback: a fake Gatehouse that the
// wiring points at, and optionally a fake KORA server with a DirectClient already connected.

#ifndef KESTRIX_TESTING_LOOPBACK_SESSION_H_
#define KESTRIX_TESTING_LOOPBACK_SESSION_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "config.h"
#include "direct/client.h"
#include "testing/certs.h"
#include "testing/clear_proxies.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "wiring.h"

namespace kestrix::testing {

// The session id the logins scripted here grant.
inline constexpr char kLoopbackSession[] = "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94";

// A fresh fake Gatehouse for every test, and the wiring that sends the login to it and trusts the
// test CA. Proxies from the environment are cleared: they would take loopback traffic elsewhere.
class GatehouseFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ClearProxyEnvironment(); }

  static const TestCerts& certs() { return shared_test_certs(); }

  void SetUp() override {
    gatehouse_.emplace(certs());
    wiring_.gatehouse_url = gatehouse_->url();
    wiring_.ca_pem = certs().ca_pem;
  }

  // Scripts the Gatehouse's next answer to a login.
  void Login(int status, const std::string& body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body;
    gatehouse_->add_answer(std::move(answer));
  }

  std::optional<FakeGatehouse> gatehouse_;
  Wiring wiring_ = Wiring::production();
};

// Adds a plaintext fake KORA server and a DirectClient logged in and connected to it with one
// request permit.
class ConnectedClientFixture : public GatehouseFixture {
 protected:
  void SetUp() override {
    GatehouseFixture::SetUp();
    Login(200, std::string(R"({"sessionId":")") + kLoopbackSession + "\"}");
    DirectConfig config = DirectConfig::dev();  // one permit
    config.kora_host = "127.0.0.1";
    config.kora_port = kora_.port();
    config.kora_tls = false;
    Result<direct::DirectClient> client = direct::DirectClient::connect(
        auth::Credentials::New("user@example.com", "pw"), std::move(config), wiring_);
    ASSERT_TRUE(client.ok()) << client.error();
    client_.emplace(std::move(client).value());
  }

  FakeKora kora_;
  std::optional<direct::DirectClient> client_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_LOOPBACK_SESSION_H_

// Copyright (c) Kestrix developers.
//
// The text commands that drive the fake VELA server from another process, checked through a
// real client.

#include "testing/fake_vela_script.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "testing/certs.h"
#include "vela/client.h"

namespace kestrix::testing {
namespace {

class FakeVelaScriptTest : public ::testing::Test {
 protected:
  // certs_ and vela_ are declared before wiring_ and so are built first, which lets this body read
  // the server's ephemeral port. The one-hour ping delay keeps PING frames from joining the frame
  // list that the second test counts exactly.
  FakeVelaScriptTest() {
    wiring_.ca_pem = certs_.ca_pem;
    wiring_.vela_servers = {{"127.0.0.1", vela_.port()}};
    wiring_.vela_login_read_timeout = std::chrono::milliseconds(5000);
    wiring_.vela_ping_delay = std::chrono::hours(1);
  }

  // Each call opens a fresh client against the same server and returns its result. Events from
  // every connection land in the one shared list, under mu_, with a notify for WaitForEvents.
  Result<vela::VelaClient> Connect() {
    return vela::VelaClient::connect(
        auth::Credentials{"u@x.y", "pw"}, 64,
        [this](const vela::VelaEvent& e) {
          std::lock_guard lock(mu_);
          events_.push_back(e);
          changed_.notify_all();
        },
        wiring_);
  }

  // Bounded at 20 seconds, so a test whose event never arrives fails instead of hanging.
  bool WaitForEvents(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
  }

  std::vector<vela::VelaEvent> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Runs `line`, which must be a vela command, and returns what it printed.
  std::string Command(const std::string& line) {
    std::ostringstream out;
    // EXPECT rather than ASSERT: a line that is not a vela command still returns the (empty)
    // output, and the test goes on.
    EXPECT_TRUE(HandleVelaCommand(vela_, line, out)) << line;
    return out.str();
  }

  TestCerts certs_ = make_test_certs();
  FakeVela vela_{certs_};
  Wiring wiring_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<vela::VelaEvent> events_;
};

TEST_F(FakeVelaScriptTest, LoginAnswersFromJsonAndFromCommands) {
  // Reason 6 must reach the caller as the library's text for that reason, shown in the expected
  // message below.
  vela_.set_login(VelaLoginFromJson(nlohmann::json::parse(R"({"disconnect": 6})")));
  Result<vela::VelaClient> refused = Connect();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "VELA disconnected: server rejected login: AccountAlreadyConnected");

  // The message holds spaces, checking that Rest keeps the whole remainder of the line.
  Command("vela login error no entry today");
  refused = Connect();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "VELA connection error: server error during login: no entry today");

  Command("vela login metadata a b");
  Result<vela::VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(WaitForEvents(1));
  const std::vector<vela::VelaEvent> events = Events();
  // The first event of a successful connect is expected to be the login success, carrying the
  // METADATA text unchanged, space included.
  const auto* login =
      events[0].get_if<vela::ControlEvent>()->get_if<vela::ControlEvent::LoginSuccess>();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->permissions, "a b");

  EXPECT_THROW(VelaLoginFromJson(nlohmann::json::parse(R"({"other": 1})")), std::runtime_error);
}

TEST_F(FakeVelaScriptTest, PushesFramesAndListsWhatItReceived) {
  Result<vela::VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  Command("vela push 11 6869");  // ERROR "hi"
  Command("vela raw 000b");      // ERROR with an empty payload, as raw bytes
  // Three events: the login success, then one per pushed ERROR frame, so events[1] is the ERROR
  // pushed as a frame.
  ASSERT_TRUE(WaitForEvents(3));
  const std::vector<vela::VelaEvent> events = Events();
  const auto* error =
      events[1].get_if<vela::ControlEvent>()->get_if<vela::ControlEvent::ServerError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "hi");
  ASSERT_TRUE(client->subscribe_full_trades(types::SecType::kStock).ok());
  // Waits until the subscription's TRADE frame has arrived, so that the listing below cannot race
  // it.
  ASSERT_TRUE(vela_.wait_for_frames(vela_code::kTrade, 1));

  const nlohmann::json listed = nlohmann::json::parse(Command("vela frames"));
  const nlohmann::json& frames = listed.at("vela_frames");
  // Only frames the client sent are recorded, namely CREDENTIALS (code 0) and the TRADE
  // subscription (code 22). The pushed ERROR frames went the other way.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0],
            (nlohmann::json{
                {"connection", 0}, {"code", 0}, {"payload_hex", "00 00 05 75 40 78 2e 79 70 77"}}));
  EXPECT_EQ(frames[1],
            (nlohmann::json{{"connection", 0}, {"code", 22}, {"payload_hex", "00 00 00 01 00"}}));

  // An abrupt close, without notification, is expected to surface as a fourth event, a
  // Disconnected event with an unspecified reason.
  Command("vela close");
  ASSERT_TRUE(WaitForEvents(4));
  const std::vector<vela::VelaEvent> after = Events();
  EXPECT_EQ(
      after[3].get_if<vela::ControlEvent>()->get_if<vela::ControlEvent::Disconnected>()->reason,
      types::RemoveReason::kUnspecified);
}

TEST_F(FakeVelaScriptTest, OtherLinesAreNotVelaCommands) {
  std::ostringstream out;
  // A non-vela line returns false. Each malformed vela line throws: an unknown command, a code
  // above 255, and an odd number of hex digits.
  EXPECT_FALSE(HandleVelaCommand(vela_, "release", out));
  EXPECT_THROW(HandleVelaCommand(vela_, "vela dance", out), std::runtime_error);
  EXPECT_THROW(HandleVelaCommand(vela_, "vela push 300 00", out), std::runtime_error);
  EXPECT_THROW(HandleVelaCommand(vela_, "vela raw 0", out), std::runtime_error);
}

}  // namespace
}  // namespace kestrix::testing

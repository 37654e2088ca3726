// Copyright (c) Kestrix developers.
//
// VelaClient end to end against the fake VELA server on loopback, with shortened time limits:
// the login, the requests and their frames, the events, the ways a connection ends, and that
// every thread is joined whatever happens.

#include "vela/client.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "testing/certs.h"
#include "testing/event_recorder.h"
#include "testing/event_text.h"
#include "testing/fake_vela.h"
#include "testing/fit_writer.h"
#include "testing/in_child.h"
#include "testing/log_capture.h"
#include "testing/thread_names.h"

namespace kestrix::vela {
namespace {

using std::chrono::milliseconds;
using testing::Be32;
using testing::Bytes;
using testing::Concat;
using testing::FakeVela;
using testing::LoginAnswer;
using testing::shared_test_certs;
using testing::ThreadNames;
using testing::ThreadNamesSettledAt;
using types::SecType;
using types::SubscriptionKind;
using Recorder = testing::EventRecorder;
namespace code = testing::vela_code;

const Bytes kSpyRecord = {0x06, 0x03, 'S', 'P', 'Y', 0x00};

class VelaClientTest : public ::testing::Test {
 protected:
  VelaClientTest() {
    wiring_.ca_pem = shared_test_certs().ca_pem;
    wiring_.vela_servers = {{"127.0.0.1", vela_.port()}};
    wiring_.vela_login_read_timeout = milliseconds(5000);
    wiring_.vela_read_timeout = milliseconds(20);
    wiring_.vela_write_timeout = milliseconds(300);
    // Pings only where a test wants them.
    wiring_.vela_ping_delay = std::chrono::hours(1);
    threads_before_ = ThreadNames();
  }

  ~VelaClientTest() override {
    // Whatever a test did, every thread it started has been joined by now.
    EXPECT_EQ(ThreadNamesSettledAt(threads_before_), threads_before_);
  }

  Result<VelaClient> Connect(const ThreadStarter& start = start_thread, bool derive = true) {
    return VelaClient::connect_with_stream(creds_, 64, recorder_.handler(), wiring_, derive, start);
  }

  // The client, or nothing after a failure that the test has recorded.
  std::optional<VelaClient> ConnectOrFail() {
    Result<VelaClient> client = Connect();
    if (!client.ok()) {
      ADD_FAILURE() << client.error();
      return std::nullopt;
    }
    return std::move(client).value();
  }

  testing::LogCapture log_;
  FakeVela vela_{shared_test_certs()};
  Wiring wiring_;
  auth::Credentials creds_{"user@example.com", "secret"};
  Recorder recorder_;
  std::multiset<std::string> threads_before_;
};

TEST_F(VelaClientTest, LogsInAndStartsItsThreads) {
  vela_.set_login(LoginAnswer::Accept("realtime"));
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(recorder_.WaitFor(1));
  EXPECT_EQ(recorder_.events()[0], "LoginSuccess(realtime)");
  EXPECT_TRUE(client->check_connected().ok());

  const auto credentials = vela_.frames_with_code(code::kCredentials);
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].payload,
            Concat({0x00, 0x00, 16}, Bytes{'u', 's', 'e', 'r', '@', 'e', 'x', 'a', 'm', 'p', 'l',
                                           'e', '.', 'c', 'o', 'm', 's', 'e', 'c', 'r', 'e', 't'}));

  std::multiset<std::string> running = ThreadNames();
  for (const char* name : {"vela-io", "vela-ping", "vela-events"}) {
    EXPECT_EQ(running.count(name), 1u) << name;
  }
  const auto success = log_.with_message("VELA login successful");
  ASSERT_EQ(success.size(), 1u);
  const std::string server = "127.0.0.1:" + std::to_string(vela_.port());
  EXPECT_EQ(success[0].fields.at("server"), server);
  EXPECT_EQ(success[0].fields.at("permissions"), "realtime");
  EXPECT_EQ(log_.with_message("sent CREDENTIALS to " + server).size(), 1u);
}

// A child made by fork that requests through, stops or destroys its parent's client sends
// nothing, raises no wake-up the parent would see, and leaves the session running.
TEST_F(VelaClientTest, AChildMadeByForkLeavesTheSessionAlone) {
  vela_.set_login(LoginAnswer::Accept("realtime"));
  std::optional<VelaClient> client = ConnectOrFail();
  ASSERT_TRUE(client);
  ASSERT_TRUE(recorder_.WaitFor(1));
  // A contract and a subscription the child must not see.
  vela_.push(code::kContract, Concat(Be32(7), kSpyRecord));
  ASSERT_TRUE(recorder_.WaitFor(2));
  ASSERT_TRUE(client->subscribe(SubscriptionKind::kTrade, Contract::stock("SPY")).ok());
  ASSERT_TRUE(vela_.wait_for_frames(code::kTrade, 1));
  ASSERT_FALSE(client->contract_map().empty());
  const size_t frames = vela_.frames().size();
  const auto forked = [](const auto& result) {
    return !result.ok() && result.error().kind() == Error::Kind::kForked;
  };
  EXPECT_EQ(testing::InChildWithin(
                [&] {
                  const bool refused =
                      forked(client->check_connected()) &&
                      forked(client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY"))) &&
                      forked(client->subscribe_full_trades(SecType::kStock)) &&
                      client->contract_map().empty() && !client->contract_lookup(7) &&
                      client->active_subscriptions().empty();
                  client->shutdown();
                  client.reset();
                  return testing::Verdict({refused});
                },
                std::chrono::seconds(30)),
            0);
  EXPECT_EQ(vela_.frames().size(), frames);
  ASSERT_TRUE(client->check_connected().ok());
  Result<int32_t> id = client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY"));
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(vela_.wait_for_frames(code::kQuote, 1));
  vela_.push(code::kError, {'o', 'n'});
  ASSERT_TRUE(recorder_.WaitFor(3));
  EXPECT_EQ(recorder_.events()[2], "ServerError(on)");
}

// A handler that forks on a trade leaves its child on the consumer thread. When the handler
// returns there, after doing nothing or after stopping the parent's client (refused), the child's
// copy of the consumer ends, and with it the child, whose only thread it was: at once, with status
// 0, having sent nothing. The parent sees every trade and goes on.
TEST_F(VelaClientTest, AChildForkedByTheHandlerEndsWhenTheHandlerReturns) {
  const Bytes first =
      testing::fit_row({5, 34200100, 0, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0, 8, 20240102});
  const Bytes next = testing::fit_row({5, 1, 0, 0, 0, 0, 0, 0, 1});  // 1 ms on, one more in size
  const auto trade = [](int size) {
    return "Trade(5,price=112,size=" + std::to_string(size) + ")";
  };
  ASSERT_TRUE(testing::EndChildrenBeforeTheLeakCheck());  // the child ends by exit(0)
  // However long the child takes, the parent's session lasts.
  wiring_.vela_silence_timeout = std::chrono::hours(1);
  for (const bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "stops, then returns" : "returns");
    Recorder recorder;
    const EventHandler record = recorder.handler();
    std::atomic<VelaClient*> parents = nullptr;
    std::atomic<pid_t> child = 0;
    Result<VelaClient> made = VelaClient::connect_with_stream(
        creds_, 64,
        [&](const VelaEvent& e) {
          record(e);  // before the fork: the child takes no lock of the parent's
          const auto* t = e.get_if<VelaEvent::Trade>();
          if (t == nullptr || t->size != 52) return;
          const pid_t pid = fork();
          if (pid != 0) {
            child = pid;
            return;
          }
          if (stops) {
            VelaClient& client = *parents.load();
            client.shutdown();
            const Result<void> refused = client.check_connected();
            if (refused.ok() || refused.error().kind() != Error::Kind::kForked) _exit(2);
          }
        },
        wiring_, false, start_thread);
    ASSERT_TRUE(made.ok()) << made.error();
    std::optional<VelaClient> client(std::move(made).value());
    parents = &*client;
    ASSERT_TRUE(recorder.WaitFor(1));
    const size_t frames = vela_.frames().size();
    vela_.push(code::kTrade, first);
    vela_.push(code::kTrade, next);
    vela_.push(code::kTrade, next);  // size 52: the fork
    // Bounded: a handler that never forks fails below.
    for (int i = 0; i < 30000 && child == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(child, 0);
    EXPECT_EQ(
        testing::AwaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0);
    EXPECT_EQ(vela_.frames().size(), frames);

    vela_.push(code::kTrade, next);
    vela_.push(code::kTrade, next);
    ASSERT_TRUE(recorder.WaitFor(6));
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"LoginSuccess(test-permissions)", trade(50), trade(51),
                                        trade(52), trade(53), trade(54)}));
    ASSERT_TRUE(client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY")).ok());
    ASSERT_TRUE(vela_.wait_for_frames(code::kQuote, stops ? 2 : 1));  // one a case so far
    vela_.push(code::kError, {'o', 'n'});
    ASSERT_TRUE(recorder.WaitFor(7));
    EXPECT_EQ(recorder.events().back(), "ServerError(on)");
  }
}

TEST_F(VelaClientTest, RefusedLoginsFailConnectAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    LoginAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {"ERROR", LoginAnswer::Error("account locked"),
       "VELA connection error: server error during login: account locked"},
      {"DISCONNECTED 0", LoginAnswer::Disconnect(0),
       "VELA disconnected: server rejected login: InvalidCredentials"},
      {"DISCONNECTED 6", LoginAnswer::Disconnect(6),
       "VELA disconnected: server rejected login: AccountAlreadyConnected"},
      {"DISCONNECTED 11", LoginAnswer::Disconnect(11),
       "VELA disconnected: server rejected login: Unspecified"},
      {"closed", LoginAnswer::Close(),
       "VELA connection error: connection closed during login handshake"},
      {"silence", LoginAnswer::Silent(),
       "IO error: Resource temporarily unavailable (os error 11)"},
  };
  wiring_.vela_login_read_timeout = milliseconds(200);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vela_.set_login(c.answer);
    Result<VelaClient> client = Connect();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), c.error);
    EXPECT_TRUE(vela_.wait_for_closed(++n));  // the connection went with the failed attempt
  }
  EXPECT_TRUE(recorder_.events().empty());
}

// A server that keeps the connection busy with other frames (pings) but never gives a verdict:
// the login ends at its overall limit, as a read that timed out, long before any read times out.
TEST_F(VelaClientTest, ALoginWithoutAVerdictEndsAtItsLimitWhateverFramesArrive) {
  wiring_.vela_login_timeout = milliseconds(300);
  vela_.set_login(LoginAnswer::Silent());
  std::atomic<bool> done = false;
  std::thread pinger([&] {
    while (!done) {
      vela_.push(code::kPing, {});
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  Result<VelaClient> client = Connect();
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  pinger.join();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().text(), "IO error: Resource temporarily unavailable (os error 11)");
  EXPECT_LT(waited, wiring_.vela_login_read_timeout);
  EXPECT_TRUE(vela_.wait_for_closed(1));
}

TEST_F(VelaClientTest, FramesBeforeTheVerdictAreSkipped) {
  LoginAnswer answer = LoginAnswer::Accept("p");
  answer.frames.insert(answer.frames.begin(),
                       {{code::kPing, {}}, {4, {'x'}}, {code::kError + 2, {}}});  // 13 RECONNECTED
  vela_.set_login(answer);
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(recorder_.WaitFor(1));
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{"LoginSuccess(p)"});
}

TEST_F(VelaClientTest, NoReachableServerIsTheConnectionsError) {
  wiring_.vela_servers = {};
  Result<VelaClient> client = Connect();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().text(), "VELA connection error: no servers configured");
}

TEST_F(VelaClientTest, PingsFlowWhileAuthenticated) {
  wiring_.vela_ping_delay = milliseconds(50);
  wiring_.vela_ping_interval = milliseconds(10);
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(vela_.wait_for_frames(code::kPing, 5));
  for (const testing::RawFrame& ping : vela_.frames_with_code(code::kPing)) {
    EXPECT_EQ(ping.payload, Bytes{0x00});
  }
}

// A DISCONNECTED with a passing reason suspends the session: no pings and no requests until the
// server's METADATA resumes it.
TEST_F(VelaClientTest, PingsPauseWhileTheServerSuspendsTheSession) {
  wiring_.vela_ping_delay = milliseconds(10);
  wiring_.vela_ping_interval = milliseconds(10);
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(vela_.wait_for_frames(code::kPing, 3));

  vela_.push(code::kDisconnected, {0x00, 0x0F});  // ServerRestarting
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(recorder_.events()[1], "Disconnected(ServerRestarting)");
  EXPECT_EQ(client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY")).error().text(),
            "VELA connection error: not authenticated");
  // Let a ping queued before the event drain, then look twice.
  std::this_thread::sleep_for(milliseconds(150));
  const size_t paused = vela_.frames_with_code(code::kPing).size();
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(vela_.frames_with_code(code::kPing).size(), paused);

  vela_.push(code::kMetadata, {'b', 'a', 'c', 'k'});
  ASSERT_TRUE(recorder_.WaitFor(3));
  EXPECT_EQ(recorder_.events()[2], "LoginSuccess(back)");
  EXPECT_TRUE(vela_.wait_for_frames(code::kPing, paused + 3));
  // The refused request took no id.
  EXPECT_EQ(*client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY")), 1);
}

TEST_F(VelaClientTest, RequestsAreQueuedAsFramesWithIncreasingIds) {
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  const Contract spy = Contract::stock("SPY");
  const Contract call = Contract::option("SPY", 20240119, true, 470000);

  EXPECT_EQ(*client->subscribe(SubscriptionKind::kQuote, spy), 1);
  EXPECT_EQ(*client->unsubscribe(SubscriptionKind::kQuote, spy), 2);
  EXPECT_EQ(*client->subscribe_full_trades(SecType::kOption), 3);
  // Twice the same subscription: two frames, two entries; one unsubscription removes both.
  EXPECT_EQ(*client->subscribe(SubscriptionKind::kTrade, call), 4);
  EXPECT_EQ(*client->subscribe(SubscriptionKind::kOpenInterest, spy), 5);
  EXPECT_EQ(*client->subscribe(SubscriptionKind::kTrade, call), 6);
  using Subs = std::vector<VelaClient::Subscription>;
  EXPECT_EQ(client->active_subscriptions(), (Subs{{SubscriptionKind::kTrade, call},
                                                  {SubscriptionKind::kOpenInterest, spy},
                                                  {SubscriptionKind::kTrade, call}}));
  EXPECT_EQ(*client->unsubscribe(SubscriptionKind::kTrade, call), 7);
  // Unsubscribing what was never subscribed still sends the frame.
  EXPECT_EQ(*client->unsubscribe(SubscriptionKind::kQuote, call), 8);
  EXPECT_EQ(client->active_subscriptions(), (Subs{{SubscriptionKind::kOpenInterest, spy}}));

  // A root too long for the wire takes an id but sends and records nothing.
  Result<int32_t> too_long =
      client->subscribe(SubscriptionKind::kQuote, Contract::stock(std::string(17, 'A')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text(),
            "VELA protocol error: contract root too long: 17 bytes (max 16)");
  EXPECT_EQ(*client->subscribe(SubscriptionKind::kQuote, spy), 10);

  const Bytes call_record = {0x0F, 0x03, 'S',  'P',  'Y',  0x01, 0x01, 0x34,
                             0xD6, 0xF7, 0x01, 0x00, 0x07, 0x2B, 0xF0};
  const std::vector<testing::RawFrame> expected = {
      {21, Concat(Be32(1), kSpyRecord)},  {51, Concat(Be32(2), kSpyRecord)},
      {22, Concat(Be32(3), {0x01})},      {22, Concat(Be32(4), call_record)},
      {23, Concat(Be32(5), kSpyRecord)},  {22, Concat(Be32(6), call_record)},
      {52, Concat(Be32(7), call_record)}, {51, Concat(Be32(8), call_record)},
      {21, Concat(Be32(10), kSpyRecord)},
  };
  ASSERT_TRUE(vela_.wait_for_frames(21, 2));
  std::vector<testing::RawFrame> sent;
  for (const testing::ReceivedFrame& f : vela_.frames()) {
    if (f.frame.code != code::kCredentials && f.frame.code != code::kPing) sent.push_back(f.frame);
  }
  EXPECT_EQ(sent, expected);

  const auto logged = log_.with_message("sent subscription");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].fields.at("req_id"), "1");
  EXPECT_EQ(logged[0].fields.at("kind"), "Quote");
  EXPECT_EQ(logged[0].fields.at("contract"), "SPY STOCK");
  const auto full = log_.with_message("sent full trade subscription");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].fields.at("sec_type"), "Option");
}

TEST_F(VelaClientTest, EventsReachTheHandlerInOrderUntilTheServerCloses) {
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  vela_.push(code::kContract, Concat(Be32(7), kSpyRecord));
  vela_.push(code::kReqResponse, Concat(Be32(1), Be32(0)));
  vela_.push(code::kReqResponse, Concat(Be32(2), Be32(7)));
  vela_.push(code::kError, {'n', 'o', 't', 'e'});
  vela_.push(code::kQuote, {});
  ASSERT_TRUE(recorder_.WaitFor(6)) << ::testing::PrintToString(recorder_.events());
  EXPECT_EQ(client->contract_lookup(7), Contract::stock("SPY"));
  EXPECT_EQ(client->contract_map().size(), 1u);
  vela_.push(code::kStart, {});
  vela_.push(code::kStop, {});
  vela_.close();
  ASSERT_TRUE(recorder_.WaitFor(9)) << ::testing::PrintToString(recorder_.events());
  EXPECT_EQ(recorder_.events(),
            (std::vector<std::string>{
                "LoginSuccess(test-permissions)",
                "ContractAssigned(7,SPY STOCK)",
                "ReqResponse(1,Subscribed)",
                "Error(failed to parse REQ_RESPONSE: VELA protocol error: unknown REQ_RESPONSE "
                "code: 7)",
                "ServerError(note)",
                "RawData(21,0)",
                "MarketOpen",
                "MarketClose",
                "Disconnected(Unspecified)",
            }));
  EXPECT_TRUE(client->contract_map().empty());  // market open and close forget the ids
  // The session is over: requests are refused, but the client stays until destroyed.
  Result<int32_t> refused = client->subscribe(SubscriptionKind::kQuote, Contract::stock("SPY"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "VELA connection error: not authenticated");
}

// The server may give an id it has given before to another contract: from then on the id names
// the later one, in the map and in lookups alike, and the other ids keep theirs.
TEST_F(VelaClientTest, AnIdGivenAgainNamesTheLaterContract) {
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  const Contract spy = Contract::stock("SPY");
  const Contract option = Contract::option("SPXW", 20240119, true, 470000);
  vela_.push(code::kContract, Concat(Be32(7), kSpyRecord));
  vela_.push(code::kContract, Concat(Be32(8), kSpyRecord));
  vela_.push(code::kContract, Concat(Be32(7), *option.to_bytes()));
  ASSERT_TRUE(recorder_.WaitFor(4)) << ::testing::PrintToString(recorder_.events());
  EXPECT_EQ(recorder_.events()[3], "ContractAssigned(7,SPXW OPTION 20240119 C 470000)");
  EXPECT_EQ(client->contract_lookup(7), option);
  EXPECT_EQ(client->contract_lookup(8), spy);
  EXPECT_EQ(client->contract_map(), (std::unordered_map<int32_t, Contract>{{7, option}, {8, spy}}));
}

TEST_F(VelaClientTest, BarsAreDerivedFromTradesUnlessTurnedOff) {
  const Bytes bar = testing::fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102});
  const Bytes trade =
      testing::fit_row({5, 34200100, 0, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0, 8, 20240102});
  for (bool derive : {true, false}) {
    SCOPED_TRACE(derive);
    Recorder recorder;
    Result<VelaClient> client = VelaClient::connect_with_stream(creds_, 64, recorder.handler(),
                                                                wiring_, derive, start_thread);
    ASSERT_TRUE(client.ok()) << client.error();
    vela_.push(code::kOhlcvc, bar);
    vela_.push(code::kTrade, trade);
    vela_.push(code::kError, {'e', 'n', 'd'});
    ASSERT_TRUE(recorder.WaitFor(derive ? 5 : 4));
    std::vector<std::string> expected = {"LoginSuccess(test-permissions)",
                                         "Ohlcvc(5,o=100,h=110,l=95,c=105,v=700,n=10)",
                                         "Trade(5,price=112,size=50)"};
    if (derive) expected.push_back("Ohlcvc(5,o=100,h=112,l=95,c=112,v=750,n=11)");
    expected.push_back("ServerError(end)");
    EXPECT_EQ(recorder.events(), expected);
  }
}

TEST_F(VelaClientTest, SilenceEndsTheConnectionWithATimedOutEvent) {
  wiring_.vela_silence_timeout = milliseconds(200);
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(recorder_.events(),
            (std::vector<std::string>{"LoginSuccess(test-permissions)", "Disconnected(TimedOut)"}));
  EXPECT_EQ(log_.with_message("VELA read timed out (no data for 200ms)").size(), 1u);
  EXPECT_EQ(client->check_connected().error().text(), "VELA connection error: not authenticated");
}

TEST_F(VelaClientTest, ShutdownSendsStopAndRefusesLaterRequests) {
  std::optional<VelaClient> client = ConnectOrFail();
  ASSERT_TRUE(client);
  vela_.push(code::kContract, Concat(Be32(9), kSpyRecord));
  ASSERT_TRUE(recorder_.WaitFor(2));

  client->shutdown();
  client->shutdown();
  ASSERT_TRUE(vela_.wait_for_frames(code::kStop, 1));
  EXPECT_EQ(vela_.frames_with_code(code::kStop)[0].payload, Bytes{0x00});
  EXPECT_EQ(log_.with_message("shutting down VELA client").size(), 1u);
  EXPECT_EQ(log_.with_message("VELA shutdown signal sent").size(), 1u);
  const Contract a = Contract::stock("A");
  const Result<int32_t> refused[] = {client->subscribe(SubscriptionKind::kQuote, a),
                                     client->unsubscribe(SubscriptionKind::kQuote, a),
                                     client->subscribe_full_trades(SecType::kStock)};
  for (const Result<int32_t>& r : refused) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "VELA connection error: client is shut down");
  }
  EXPECT_EQ(client->contract_lookup(9), Contract::stock("SPY"));
  // The server saw the stop, not a disconnect: no Disconnected event.
  client.reset();
  EXPECT_EQ(recorder_.events().back(), "ContractAssigned(9,SPY STOCK)");
}

TEST_F(VelaClientTest, DestroyingARunningClientSendsStopAndJoins) {
  {
    Result<VelaClient> client = Connect();
    ASSERT_TRUE(client.ok()) << client.error();
  }
  EXPECT_TRUE(vela_.wait_for_frames(code::kStop, 1));
  EXPECT_EQ(log_.with_message("vela-io thread exiting").size(), 1u);
  EXPECT_EQ(log_.with_message("vela-ping thread exiting").size(), 1u);
}

// A quiet stream leaves the I/O thread waiting in a read; a stop wakes it at once, not at the end
// of the read time-out, and STOP still goes out.
TEST_F(VelaClientTest, AStopDoesNotWaitOutTheReadTimeout) {
  wiring_.vela_read_timeout = std::chrono::minutes(1);
  wiring_.vela_silence_timeout = std::chrono::minutes(2);
  std::optional<VelaClient> client = ConnectOrFail();
  ASSERT_TRUE(client);
  ASSERT_TRUE(recorder_.WaitFor(1));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(vela_.wait_for_frames(code::kStop, 1));
}

// The server stops reading while the client keeps sending: its writes back up until one fails
// after the write limit. The session then ends visibly, as a lost connection does, and requests
// are refused instead of vanishing; the client still stops (the fixture checks that every
// thread was joined).
TEST_F(VelaClientTest, AWriteThatBacksUpEndsTheSessionVisibly) {
  std::optional<VelaClient> client = ConnectOrFail();
  ASSERT_TRUE(client);
  ASSERT_TRUE(recorder_.WaitFor(1));
  vela_.set_reading(false);
  // Enough frames to fill the socket buffers on both sides many times over.
  for (int i = 0; i < 300000; ++i) {
    if (!client->subscribe_full_trades(SecType::kStock).ok()) break;
  }
  ASSERT_TRUE(recorder_.WaitFor(3));
  EXPECT_EQ(recorder_.events(), (std::vector<std::string>{
                                    "LoginSuccess(test-permissions)",
                                    "Error(IO error: Connection timed out (os error 110))",
                                    "Disconnected(Unspecified)",
                                }));
  const Result<int32_t> refused = client->subscribe_full_trades(SecType::kStock);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "VELA connection error: not authenticated");
  client.reset();
  EXPECT_EQ(recorder_.events().size(), 3u);
  const auto failed = log_.with_message("failed to write frame");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].fields.at("error"), "IO error: Connection timed out (os error 110)");
}

// A server that closes the connection of a client whose reader is slow shows up first as a PING
// that cannot be written. What the server sent before it closed still reaches the handler, all of
// it and in order, and then the session ends visibly.
TEST_F(VelaClientTest, AFailedWriteKeepsWhatTheServerSentBeforeClosing) {
  wiring_.vela_ping_delay = milliseconds(10);
  wiring_.vela_ping_interval = milliseconds(10);
  constexpr int kTrades = 40;  // more than the ring (64 slots) holds with their bars
  std::atomic<bool> released = false;
  EventHandler record = recorder_.handler();
  std::optional<VelaClient> client;
  {
    Result<VelaClient> made = VelaClient::connect_with_stream(
        creds_, 64,
        [&](const VelaEvent& e) {
          released.wait(false);  // holds the first event until the test lets go
          record(e);
        },
        wiring_, true, start_thread);
    ASSERT_TRUE(made.ok()) << made.error();
    client.emplace(std::move(made).value());
  }
  vela_.push(code::kOhlcvc,
             testing::fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102}));
  vela_.push(code::kError, {'f', 'i', 'l', 'l'});
  vela_.push(code::kTrade, testing::fit_row({5, 34200100, 0, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0,
                                             8, 20240102}));
  for (int i = 1; i < kTrades; ++i) vela_.push(code::kTrade, testing::fit_row({5, 1}));  // 1 ms on
  vela_.close();
  // The session is over once a PING has failed; bounded, a session that never ends fails below.
  for (int i = 0; i < 10000 && client->check_connected().ok(); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_FALSE(client->check_connected().ok());
  released = true;
  released.notify_all();
  ASSERT_TRUE(recorder_.WaitFor(3 + 2 * kTrades + 2))
      << ::testing::PrintToString(recorder_.events());
  const std::vector<std::string> events = recorder_.events();
  std::vector<std::string> expected = {"LoginSuccess(test-permissions)",
                                       "Ohlcvc(5,o=100,h=110,l=95,c=105,v=700,n=10)",
                                       "ServerError(fill)"};
  for (int i = 0; i < kTrades; ++i) {
    expected.push_back("Trade(5,price=112,size=50)");
    expected.push_back("Ohlcvc(5,o=100,h=112,l=95,c=112,v=" + std::to_string(750 + 50 * i) +
                       ",n=" + std::to_string(11 + i) + ")");
  }
  expected.push_back("Error(IO error: Broken pipe (os error 32))");
  expected.push_back("Disconnected(Unspecified)");
  EXPECT_EQ(events, expected);
  client.reset();
  EXPECT_EQ(recorder_.events().size(), events.size());
}

// A handler that throws ends the session even while the server says nothing: long before the
// silence limit, requests are refused, and no STOP is sent.
TEST_F(VelaClientTest, AHandlerThatThrowsEndsTheSession) {
  wiring_.vela_silence_timeout = std::chrono::hours(1);
  Result<VelaClient> made = VelaClient::connect_with_stream(
      creds_, 64, [](const VelaEvent&) { throw std::runtime_error("handler bug"); }, wiring_, true,
      start_thread);
  ASSERT_TRUE(made.ok()) << made.error();
  std::optional<VelaClient> client(std::move(made).value());
  Result<void> connected = client->check_connected();
  // Bounded: a session that never ends fails below.
  for (int i = 0; i < 10000 && connected.ok(); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
    connected = client->check_connected();
  }
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().text(), "VELA connection error: not authenticated");
  EXPECT_EQ(log_.with_message("event handler failed; no further events").size(), 1u);
  EXPECT_TRUE(vela_.wait_for_closed(1));  // the I/O thread closed the connection on its way out
  client.reset();
  EXPECT_TRUE(vela_.frames_with_code(code::kStop).empty());
}

TEST_F(VelaClientTest, AThreadThatCannotStartFailsConnectAndEveryOtherIsJoined) {
  for (const char* failing : {"vela-events", "vela-ping", "vela-io"}) {
    SCOPED_TRACE(failing);
    const ThreadStarter start = [failing](std::string_view name,
                                          std::function<void()> body) -> Result<std::thread> {
      if (name == failing) {
        return Error::VelaConnection("failed to spawn " + std::string(name) +
                                     " thread: Resource temporarily unavailable");
      }
      return start_thread(name, std::move(body));
    };
    const int closed = vela_.closed_connections();
    Result<VelaClient> client = Connect(start);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), "VELA connection error: failed to spawn " +
                                         std::string(failing) +
                                         " thread: Resource temporarily unavailable");
    EXPECT_EQ(ThreadNamesSettledAt(threads_before_), threads_before_);
    EXPECT_TRUE(vela_.wait_for_closed(closed + 1));
  }
  EXPECT_TRUE(recorder_.events().empty());  // the handler never ran for a client never made
}

TEST_F(VelaClientTest, ASmallRingCarriesAHeavyStreamInOrder) {
  Result<VelaClient> client = Connect();
  ASSERT_TRUE(client.ok()) << client.error();
  constexpr int kFrames = 5000;
  for (int i = 0; i < kFrames; ++i) vela_.push(code::kReqResponse, Concat(Be32(i), Be32(0)));
  ASSERT_TRUE(recorder_.WaitFor(1 + kFrames));
  const std::vector<std::string> events = recorder_.events();
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(events[1 + i], "ReqResponse(" + std::to_string(i) + ",Subscribed)");
  }
}

}  // namespace
}  // namespace kestrix::vela

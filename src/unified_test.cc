// Copyright (c) Kestrix developers.
//
// unified::Kestrix against a fake Gatehouse, a fake KORA server and a fake VELA server on
// loopback: the historical connection, and streaming started, forwarded to, stopped and restarted;
// and a child made by fork that uses, stops or destroys its parent's client.

#include "unified.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "process_mark.h"
#include "testing/certs.h"
#include "testing/clear_proxies.h"
#include "testing/event_recorder.h"
#include "testing/event_text.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "testing/fake_vela.h"
#include "testing/fit_writer.h"
#include "testing/in_child.h"
#include "testing/kora_chunks.h"
#include "testing/thread_names.h"

namespace kestrix::unified {
namespace {

using std::chrono::milliseconds;
using testing::Be32;
using testing::Bytes;
using testing::Concat;
using testing::LoginAnswer;
using testing::shared_test_certs;
using testing::ThreadNames;
using types::SecType;
using types::SubscriptionKind;
using vela::Contract;
using Recorder = testing::EventRecorder;
namespace code = testing::vela_code;

constexpr char kLogin[] = R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})";
constexpr char kNotStarted[] =
    "VELA connection error: streaming not started -- call start_streaming() first";

size_t StreamingThreads(const std::multiset<std::string>& names) {
  return names.count("vela-io") + names.count("vela-ping") + names.count("vela-events");
}

size_t StreamingThreads() { return StreamingThreads(ThreadNames()); }

// The streaming threads left once they are all gone, or when the guard has passed (a thread just
// joined may still be listed for a moment).
size_t StreamingThreadsLeft() {
  return StreamingThreads(testing::ThreadNamesOnce(
      [](const std::multiset<std::string>& names) { return StreamingThreads(names) == 0; }));
}

const Bytes kSpyRecord = {0x06, 0x03, 'S', 'P', 'Y', 0x00};
const Bytes kCallRecord = {0x0F, 0x03, 'S',  'P',  'Y',  0x01, 0x01, 0x34,
                           0xD6, 0xF7, 0x01, 0x00, 0x07, 0x2B, 0xF0};
const Contract kSpy = Contract::stock("SPY");
const Contract kCall = Contract::option("SPY", 20240119, true, 470000);

class UnifiedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ClearProxyEnvironment(); }

  UnifiedTest() : gatehouse_(shared_test_certs()), vela_(shared_test_certs()) {
    wiring_.gatehouse_url = gatehouse_.url();
    wiring_.ca_pem = shared_test_certs().ca_pem;
    wiring_.vela_servers = {{"127.0.0.1", vela_.port()}};
    wiring_.vela_login_read_timeout = milliseconds(5000);
    wiring_.vela_read_timeout = milliseconds(20);
    wiring_.vela_write_timeout = milliseconds(300);
    wiring_.vela_ping_delay = std::chrono::hours(1);  // no pings among the frames compared
    config_.kora_host = "127.0.0.1";
    config_.kora_port = kora_.port();
    config_.kora_tls = false;
    config_.vela_ring_size = 64;
  }

  ~UnifiedTest() override {
    // Whatever a test did, every streaming thread it started has been joined by now.
    EXPECT_EQ(StreamingThreadsLeft(), 0u);
  }

  void Login(int status, std::string body) {
    testing::ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = std::move(body);
    gatehouse_.add_answer(std::move(answer));
  }

  // A connected client, or nothing after a failure that the test has recorded.
  std::optional<Kestrix> Connect() {
    Login(200, kLogin);
    Result<Kestrix> client =
        Kestrix::connect(auth::Credentials::New("User@Example.com", "secret"), config_, wiring_);
    if (!client.ok()) {
      ADD_FAILURE() << client.error();
      return std::nullopt;
    }
    return std::move(client).value();
  }

  // Frames the fake received other than CREDENTIALS and pings, in order.
  std::vector<testing::RawFrame> Requests() const {
    std::vector<testing::RawFrame> sent;
    for (const testing::ReceivedFrame& f : vela_.frames()) {
      if (f.frame.code != code::kCredentials && f.frame.code != code::kPing) {
        sent.push_back(f.frame);
      }
    }
    return sent;
  }

  testing::FakeGatehouse gatehouse_;
  testing::FakeKora kora_;
  testing::FakeVela vela_;
  Wiring wiring_;
  DirectConfig config_ = DirectConfig::dev();
  Recorder recorder_;
};

TEST_F(UnifiedTest, ConnectsTheHistoricalSideAndKeepsCredentialsAndWiring) {
  kora_.Answer("/BetaEndpoints.BetaVelmora/GetStockListSymbols",
               {.messages = {testing::PlainChunk(
                    testing::MakeTable({"symbol"}, {{testing::TextCell("AAPL")}}))}});
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);

  EXPECT_EQ(client->creds().email, "user@example.com");
  EXPECT_EQ(client->creds().password, "secret");
  EXPECT_EQ(client->wiring().vela_servers, wiring_.vela_servers);
  EXPECT_EQ(client->historical().config().kora_port, kora_.port());
  Result<std::vector<std::string>> symbols = client->historical().stock_list_symbols();
  ASSERT_TRUE(symbols.ok()) << symbols.error();
  EXPECT_EQ(*symbols, std::vector<std::string>{"AAPL"});

  // Streaming is not started by connect; stopping what never started does nothing, twice over,
  // also on a moved-to client. Whether it streams is the answer's value: the answer itself, which
  // only says the question was answered, cannot be read as a bool.
  static_assert(!std::is_constructible_v<bool, decltype(client->is_streaming())>);
  static_assert(std::is_constructible_v<bool, decltype(client->stop_streaming())>);
  EXPECT_FALSE(client->is_streaming().value());
  EXPECT_EQ(vela_.connections(), 0);
  EXPECT_TRUE(client->stop_streaming().ok());
  EXPECT_TRUE(client->stop_streaming().ok());
  Kestrix moved = std::move(*client);
  EXPECT_FALSE(moved.is_streaming().value());
  EXPECT_TRUE(moved.stop_streaming().ok());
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

// Every forwarder, reduced to its error text (empty on success).
struct Forwarder {
  const char* name;
  std::function<std::string(const Kestrix&)> call;
};

template <typename T>
std::string ErrorText(const Result<T>& r) {
  return r.ok() ? "" : r.error().text();
}

const Forwarder kForwarders[] = {
    {"subscribe_quotes", [](const Kestrix& k) { return ErrorText(k.subscribe_quotes(kSpy)); }},
    {"subscribe_trades", [](const Kestrix& k) { return ErrorText(k.subscribe_trades(kSpy)); }},
    {"subscribe_open_interest",
     [](const Kestrix& k) { return ErrorText(k.subscribe_open_interest(kSpy)); }},
    {"subscribe_full_trades",
     [](const Kestrix& k) { return ErrorText(k.subscribe_full_trades(SecType::kStock)); }},
    {"unsubscribe_quotes", [](const Kestrix& k) { return ErrorText(k.unsubscribe_quotes(kSpy)); }},
    {"unsubscribe_trades", [](const Kestrix& k) { return ErrorText(k.unsubscribe_trades(kSpy)); }},
    {"unsubscribe_open_interest",
     [](const Kestrix& k) { return ErrorText(k.unsubscribe_open_interest(kSpy)); }},
    {"contract_map", [](const Kestrix& k) { return ErrorText(k.contract_map()); }},
    {"contract_lookup", [](const Kestrix& k) { return ErrorText(k.contract_lookup(1)); }},
    {"active_subscriptions", [](const Kestrix& k) { return ErrorText(k.active_subscriptions()); }},
};

TEST_F(UnifiedTest, ForwardersFailUntilStartedAndAgainAfterStop) {
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);
  for (const Forwarder& f : kForwarders) {
    EXPECT_EQ(f.call(*client), kNotStarted) << f.name << " before any start";
  }
  ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());
  for (const Forwarder& f : kForwarders) EXPECT_EQ(f.call(*client), "") << f.name << " streaming";
  EXPECT_TRUE(client->stop_streaming().ok());
  for (const Forwarder& f : kForwarders) {
    EXPECT_EQ(f.call(*client), kNotStarted) << f.name << " after stop";
  }
}

TEST_F(UnifiedTest, StartLogsInWithTheCredentialsAndForwardsRequests) {
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());
  EXPECT_TRUE(client->is_streaming().value());
  ASSERT_TRUE(recorder_.WaitFor(1));
  EXPECT_EQ(recorder_.events()[0], "LoginSuccess(test-permissions)");
  const auto credentials = vela_.frames_with_code(code::kCredentials);
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].payload,
            Concat({0x00, 0x00, 16}, Bytes{'u', 's', 'e', 'r', '@', 'e', 'x', 'a', 'm', 'p', 'l',
                                           'e', '.', 'c', 'o', 'm', 's', 'e', 'c', 'r', 'e', 't'}));

  // Each request: the id it returned and the frame it queued.
  struct Case {
    const char* name;
    std::function<Result<int32_t>(const Kestrix&)> call;
    testing::RawFrame frame;
  };
  const Case cases[] = {
      {"subscribe_quotes",
       [](const Kestrix& k) { return k.subscribe_quotes(kSpy); },
       {21, Concat(Be32(1), kSpyRecord)}},
      {"subscribe_trades",
       [](const Kestrix& k) { return k.subscribe_trades(kCall); },
       {22, Concat(Be32(2), kCallRecord)}},
      {"subscribe_open_interest",
       [](const Kestrix& k) { return k.subscribe_open_interest(kSpy); },
       {23, Concat(Be32(3), kSpyRecord)}},
      {"subscribe_full_trades",
       [](const Kestrix& k) { return k.subscribe_full_trades(SecType::kIndex); },
       {22, Concat(Be32(4), {0x02})}},
      {"unsubscribe_quotes",
       [](const Kestrix& k) { return k.unsubscribe_quotes(kSpy); },
       {51, Concat(Be32(5), kSpyRecord)}},
      {"unsubscribe_trades",
       [](const Kestrix& k) { return k.unsubscribe_trades(kSpy); },
       {52, Concat(Be32(6), kSpyRecord)}},
      {"unsubscribe_open_interest",
       [](const Kestrix& k) { return k.unsubscribe_open_interest(kCall); },
       {53, Concat(Be32(7), kCallRecord)}},
  };
  std::vector<testing::RawFrame> expected;
  int32_t id = 0;
  for (const Case& c : cases) {
    Result<int32_t> req = c.call(*client);
    ASSERT_TRUE(req.ok()) << c.name << ": " << req.error();
    EXPECT_EQ(*req, ++id) << c.name;
    expected.push_back(c.frame);
  }
  ASSERT_TRUE(vela_.wait_for_frames(53, 1));
  EXPECT_EQ(Requests(), expected);

  // The queries read the streaming client's state.
  using Subs = std::vector<Kestrix::Subscription>;
  EXPECT_EQ(*client->active_subscriptions(),
            (Subs{{SubscriptionKind::kTrade, kCall}, {SubscriptionKind::kOpenInterest, kSpy}}));
  vela_.push(code::kContract, Concat(Be32(7), kSpyRecord));
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(*client->contract_lookup(7), kSpy);
  EXPECT_EQ(*client->contract_lookup(8), std::nullopt);
  EXPECT_EQ(client->contract_map()->size(), 1u);
  // An error of the streaming client passes through unchanged.
  EXPECT_EQ(ErrorText(client->subscribe_quotes(Contract::stock(std::string(17, 'A')))),
            "VELA protocol error: contract root too long: 17 bytes (max 16)");
}

TEST_F(UnifiedTest, ASecondStartFailsAndDropsItsHandlerUncalled) {
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());

  auto second_called = std::make_shared<bool>(false);
  std::weak_ptr<bool> handler_state = second_called;
  for (bool derive : {true, false}) {
    Kestrix::EventHandler second = [flag = second_called](const vela::VelaEvent&) { *flag = true; };
    Result<void> again = derive ? client->start_streaming(std::move(second))
                                : client->start_streaming_no_ohlcvc(std::move(second));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "VELA connection error: streaming already started");
  }
  second_called.reset();
  EXPECT_TRUE(handler_state.expired());  // released by the failed starts
  EXPECT_EQ(vela_.connections(), 1);

  // The first stream is untouched.
  EXPECT_TRUE(client->is_streaming().value());
  EXPECT_EQ(*client->subscribe_quotes(kSpy), 1);
  vela_.push(code::kError, {'h', 'i'});
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(recorder_.events()[1], "ServerError(hi)");
}

TEST_F(UnifiedTest, AFailedStartLeavesTheSlotEmptyAndAllowsAnotherAttempt) {
  struct Case {
    const char* name;
    bool servers;  // false: an empty server list
    LoginAnswer login;
    std::string error;
  };
  const Case cases[] = {
      {"no server", false, LoginAnswer::Accept("p"),
       "VELA connection error: no servers configured"},
      {"login rejected", true, LoginAnswer::Disconnect(0),
       "VELA disconnected: server rejected login: InvalidCredentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Wiring good = wiring_;
    if (!c.servers) wiring_.vela_servers = {};
    vela_.set_login(c.login);
    std::optional<Kestrix> client = Connect();
    ASSERT_TRUE(client);

    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> watch = state;
    Result<void> failed = client->start_streaming([state](const vela::VelaEvent&) { ++*state; });
    state.reset();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), c.error);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(client->is_streaming().value());
    EXPECT_EQ(ErrorText(client->subscribe_quotes(kSpy)), kNotStarted);
    // The client keeps the wiring it was built with, so the retry fails alike...
    EXPECT_EQ(ErrorText(client->start_streaming(recorder_.handler())), c.error);
    // ...while a client built now, against a server that accepts, can start.
    wiring_ = good;
    vela_.set_login(LoginAnswer::Accept("again"));
    std::optional<Kestrix> fresh = Connect();
    ASSERT_TRUE(fresh);
    Recorder recorder;
    ASSERT_TRUE(fresh->start_streaming(recorder.handler()).ok());
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.events()[0], "LoginSuccess(again)");
    vela_.set_login(LoginAnswer::Accept("test-permissions"));
  }
}

TEST_F(UnifiedTest, AfterTheServerClosesStreamingStaysUntilStoppedAndCanRestart) {
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());
  vela_.close();
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(recorder_.events()[1], "Disconnected(Unspecified)");

  EXPECT_TRUE(client->is_streaming().value());
  EXPECT_EQ(ErrorText(client->subscribe_quotes(kSpy)), "VELA connection error: not authenticated");
  EXPECT_EQ(ErrorText(client->active_subscriptions()), "");
  Recorder ignored;
  EXPECT_EQ(ErrorText(client->start_streaming(ignored.handler())),
            "VELA connection error: streaming already started");

  EXPECT_TRUE(client->stop_streaming().ok());
  EXPECT_FALSE(client->is_streaming().value());
  Recorder second;
  ASSERT_TRUE(client->start_streaming(second.handler()).ok());
  EXPECT_EQ(vela_.connections(), 2);
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(*client->subscribe_quotes(kSpy), 1);  // a new client counts from 1 again
  EXPECT_TRUE(ignored.events().empty());
}

TEST_F(UnifiedTest, StopSendsStopJoinsEveryThreadAndHandsOverEveryEvent) {
  std::optional<Kestrix> client = Connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());
  EXPECT_EQ(StreamingThreads(), 3u);
  vela_.push(code::kContract, Concat(Be32(3), kSpyRecord));
  ASSERT_TRUE(recorder_.WaitFor(2));

  EXPECT_TRUE(client->stop_streaming().ok());
  EXPECT_EQ(StreamingThreadsLeft(), 0u);
  EXPECT_FALSE(client->is_streaming().value());
  ASSERT_TRUE(vela_.wait_for_frames(code::kStop, 1));
  EXPECT_EQ(vela_.frames_with_code(code::kStop).size(), 1u);
  EXPECT_EQ(recorder_.events(), (std::vector<std::string>{"LoginSuccess(test-permissions)",
                                                          "ContractAssigned(3,SPY STOCK)"}));
  EXPECT_TRUE(client->stop_streaming().ok());  // again: nothing happens
  EXPECT_EQ(vela_.frames_with_code(code::kStop).size(), 1u);
}

TEST_F(UnifiedTest, DestructionStopsStreamingBeforeTheHistoricalClientGoes) {
  {
    std::optional<Kestrix> client = Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->start_streaming(recorder_.handler()).ok());
  }
  EXPECT_EQ(StreamingThreadsLeft(), 0u);
  EXPECT_TRUE(vela_.wait_for_frames(code::kStop, 1));

  // Assigning over a streaming client stops its stream the same way.
  std::optional<Kestrix> target = Connect();
  std::optional<Kestrix> source = Connect();
  ASSERT_TRUE(target && source);
  ASSERT_TRUE(target->start_streaming(recorder_.handler()).ok());
  *target = std::move(*source);
  EXPECT_FALSE(target->is_streaming().value());
  EXPECT_EQ(StreamingThreadsLeft(), 0u);
  EXPECT_TRUE(vela_.wait_for_frames(code::kStop, 2));
}

TEST_F(UnifiedTest, BarsAreDerivedOnlyByTheDerivingStart) {
  const Bytes bar = testing::fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102});
  const Bytes trade =
      testing::fit_row({5, 34200100, 0, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0, 8, 20240102});
  struct Case {
    const char* name;
    bool derive;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"start_streaming",
       true,
       {"LoginSuccess(test-permissions)", "Ohlcvc(5,o=100,h=110,l=95,c=105,v=700,n=10)",
        "Trade(5,price=112,size=50)", "Ohlcvc(5,o=100,h=112,l=95,c=112,v=750,n=11)",
        "ServerError(end)"}},
      {"start_streaming_no_ohlcvc",
       false,
       {"LoginSuccess(test-permissions)", "Ohlcvc(5,o=100,h=110,l=95,c=105,v=700,n=10)",
        "Trade(5,price=112,size=50)", "ServerError(end)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Kestrix> client = Connect();
    ASSERT_TRUE(client);
    Recorder recorder;
    ASSERT_TRUE((c.derive ? client->start_streaming(recorder.handler())
                          : client->start_streaming_no_ohlcvc(recorder.handler()))
                    .ok());
    ASSERT_TRUE(recorder.WaitFor(1));
    vela_.push(code::kOhlcvc, bar);
    vela_.push(code::kTrade, trade);
    vela_.push(code::kError, {'e', 'n', 'd'});
    ASSERT_TRUE(recorder.WaitFor(c.events.size()));
    EXPECT_EQ(recorder.events(), c.events);
  }
}

// --- A child made by fork. ---

bool Forked(const Error& error) { return error.kind() == Error::Kind::kForked; }
template <typename T>
bool Forked(const Result<T>& result) {
  return !result.ok() && Forked(result.error());
}

// The process's sockets, by inode: a connection shut down under the parent would be made anew,
// with a socket of its own.
std::set<std::string> Sockets() {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (!failed && target.starts_with("socket:")) sockets.insert(target);
  }
  return sockets;
}

// Where the client of the exit cases lives: a static, destroyed by the C library's exit.
std::optional<Kestrix>& StaticClient() {
#if defined(KESTRIX_ADDRESS_SANITIZER)
  // A child made by fork leaves its parent's client allocated, with what the parent's threads
  // hold, by design: once the client's destructor has run (it was registered after this), the
  // child's exit ends before the leak check would report them.
  static const bool registered = [] {
    static const ProcessMark parent;
    return std::atexit([] {
             if (!parent.here()) _exit(0);
           }) == 0;
  }();
  EXPECT_TRUE(registered);
#endif
  static std::optional<Kestrix> client;
  return client;
}

// What the child of a process with a client does with it, or instead of it.
enum class ChildAction {
  kStop,            // stop_streaming()
  kUse,             // a subscription, a call and the other requests through the parent's client
  kOwnClient,       // makes clients of its own
  kDestroy,         // the parent's client goes, as at the end of a scope
  kExitWithStatic,  // exit() with the client in a static
  kReturnFromMain,  // what a return from main does: the client goes, then exit()
};

TEST_F(UnifiedTest, AChildMadeByForkLeavesItsParentsClientWhole) {
  kora_.Answer("/BetaEndpoints.BetaVelmora/GetStockListSymbols",
               {.messages = {testing::PlainChunk(
                    testing::MakeTable({"symbol"}, {{testing::TextCell("AAPL")}}))}});
  const auto own_client = [this] {
    return Forked(Kestrix::connect(auth::Credentials::New("a@b.c", "d"), config_, wiring_)) &&
           Forked(vela::VelaClient::connect(
               auth::Credentials::New("a@b.c", "d"), 64, [](const vela::VelaEvent&) {}, wiring_)) &&
           Forked(direct::DirectClient::connect(auth::Credentials::New("a@b.c", "d"), config_,
                                                wiring_));
  };
  const std::pair<ChildAction, const char*> actions[] = {
      {ChildAction::kStop, "stop_streaming"},
      {ChildAction::kUse, "use"},
      {ChildAction::kOwnClient, "own client"},
      {ChildAction::kDestroy, "destroyed"},
      {ChildAction::kExitWithStatic, "exit() with a static client"},
      {ChildAction::kReturnFromMain, "return from main"},
  };
  for (const bool streaming : {true, false}) {
    for (const auto& [action, name] : actions) {
      SCOPED_TRACE(std::string(streaming ? "streaming, " : "historical only, ") + name);
      Recorder recorder;
      std::optional<Kestrix>& client = StaticClient();
      client = Connect();
      ASSERT_TRUE(client);
      ASSERT_TRUE(client->historical().stock_list_symbols().ok());
      if (streaming) {
        ASSERT_TRUE(client->start_streaming(recorder.handler()).ok());
        ASSERT_TRUE(recorder.WaitFor(1));
      }
      const size_t requests = kora_.request_count();
      const size_t frames = vela_.frames().size();
      const int connections = vela_.connections();
      const std::set<std::string> sockets = Sockets();

      const int verdict = testing::InChildWithin(
          [&] {
            switch (action) {
              case ChildAction::kStop: return testing::Verdict({Forked(client->stop_streaming())});
              case ChildAction::kUse:
                return testing::Verdict(
                    {Forked(client->subscribe_quotes(kSpy)),
                     Forked(client->subscribe_full_trades(SecType::kOption)),
                     Forked(client->historical().stock_list_symbols()),
                     Forked(client->historical()
                                .stock_history_eod_cursor("SPY", "20240102", "20240103")
                                .Next()),
                     Forked(client->contract_map()), Forked(client->is_streaming()),
                     Forked(client->start_streaming([](const vela::VelaEvent&) {})),
                     Forked(client->stop_streaming())});
              case ChildAction::kOwnClient: return testing::Verdict({own_client()});
              case ChildAction::kDestroy: client.reset(); return 0;
              case ChildAction::kExitWithStatic: std::exit(0);
              case ChildAction::kReturnFromMain: client.reset(); std::exit(0);
            }
            return 99;
          },
          std::chrono::seconds(30));
      EXPECT_EQ(verdict, 0) << "-1: the child did not end; n: its n-th check failed";

      // The child sent nothing and connected nowhere.
      EXPECT_EQ(kora_.request_count(), requests);
      EXPECT_EQ(vela_.frames().size(), frames);
      EXPECT_EQ(vela_.connections(), connections);
      // The parent carries on, on the connections it had.
      Result<std::vector<std::string>> symbols = client->historical().stock_list_symbols();
      ASSERT_TRUE(symbols.ok()) << symbols.error();
      EXPECT_EQ(*symbols, std::vector<std::string>{"AAPL"});
      if (streaming) {
        EXPECT_TRUE(client->is_streaming().value());
        Result<int32_t> id = client->subscribe_quotes(kSpy);
        ASSERT_TRUE(id.ok()) << id.error();
        ASSERT_TRUE(vela_.wait_for_frames(code::kQuote, 1));
        std::vector<std::string> expected = recorder.events();
        for (int i = 0; i < 50; ++i) {
          const std::string text = std::to_string(i);
          vela_.push(code::kError, Bytes(text.begin(), text.end()));
          expected.push_back("ServerError(" + text + ")");
        }
        ASSERT_TRUE(recorder.WaitFor(expected.size()));
        EXPECT_EQ(recorder.events(), expected);
      }
      // No socket is new: the parent's calls and events above went over the connections it had.
      // (One of the fake servers' own may have closed meanwhile.)
      const std::set<std::string> after = Sockets();
      EXPECT_TRUE(std::includes(sockets.begin(), sockets.end(), after.begin(), after.end()))
          << ::testing::PrintToString(after) << " not all in " << ::testing::PrintToString(sockets);
      client.reset();
      // The next case's server sees its own session from the start.
      if (streaming) {
        ASSERT_TRUE(vela_.wait_for_closed(connections));
      }
    }
  }
}

// Forks while another thread makes the process's first client, its login held up at the server:
// a child either refuses at once (the making had begun) or makes its own, and never hangs on a
// lock the making thread held. No fake KORA server runs here, so that gRPC is started in this
// process only by the client being made.
TEST(ForkDuringFirstClient, ChildrenRefuseOrMakeTheirOwnAndNeverHang) {
  testing::ClearProxyEnvironment();
  testing::FakeGatehouse gatehouse(shared_test_certs());
  testing::ScriptedAnswer slow;
  slow.status = 200;
  slow.headers = {{"Content-Type", "application/json"}};
  slow.body = kLogin;
  slow.delay = milliseconds(300);
  gatehouse.add_answer(slow);
  // A port that refuses connections, so that each making ends soon after its login.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Wiring wiring;
  wiring.gatehouse_url = gatehouse.url();
  wiring.ca_pem = shared_test_certs().ca_pem;
  DirectConfig config = DirectConfig::dev();
  config.kora_host = "127.0.0.1";
  config.kora_port = ntohs(address.sin_port);
  config.kora_tls = false;
  // Made before any fork: the credentials' own making is not a client's.
  const auth::Credentials creds = auth::Credentials::New("a@b.c", "d");
  const auto make = [&] { return direct::DirectClient::connect(creds, config, wiring); };

  std::atomic<bool> made{false};
  std::vector<pid_t> children;
  std::thread maker([&] {
    // Its outcome depends on which login the server answers first: a child's own, or its.
    (void)make();
    made = true;
  });
  while (!made) {
    const pid_t pid = fork();
    if (pid == 0) {
      const Result<direct::DirectClient> own = make();
      _exit(Forked(own) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  maker.join();
  close(closed);
  // Each child ends, refused or with its own client's outcome; one that hangs is killed and
  // counted.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t hung = 0, refused = 0;
  for (const pid_t pid : children) {
    const int status = testing::AwaitChild(pid, until);
    hung += status == -1;
    refused += status == 0;
  }
  EXPECT_EQ(hung, 0u) << "of " << children.size();
  EXPECT_GT(refused, 0u) << "of " << children.size();
}

}  // namespace
}  // namespace kestrix::unified

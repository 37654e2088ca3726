// Copyright (c) Kestrix developers.
//
// Clients made and dropped at every moment of their calls, from several threads at once: right
// after a call, after a call that its poll or another thread cancelled, and as the poll of a
// call's wait falls due (when the queue's alarm goes off on gRPC's timer thread). A drop must never
// leave gRPC a completion whose owner is gone; under the sanitizers, one that does is reported at
// once. Short here; run it long by hand with --gtest_repeat=N.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct/cancellation.h"
#include "direct/client.h"
#include "direct/endpoint.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"
#include "testing/loopback_session.h"

namespace kestrix::direct {
namespace {

using std::chrono::milliseconds;
using Clock = Cancellation::Clock;

constexpr int kThreads = 4;
constexpr int kRounds = 2;

// Answered at once.
const std::string kQuickPath(endpoints::stock_list_symbols.path);
// Never answered while the test runs.
const std::string kHeldPath(endpoints::option_list_symbols.path);

// What a client does before it is dropped: a call, and a wait to the moment of the drop.
struct Moment {
  const char* name;
  std::function<void(const DirectClient&)> use;
};

void ExpectAnswer(const Result<std::vector<std::string>>& texts) {
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(texts->size(), 1u);
}

void ExpectCancelled(const Result<std::vector<std::string>>& texts) {
  ASSERT_FALSE(texts.ok());
  ASSERT_NE(texts.error().status(), nullptr) << texts.error();
  EXPECT_EQ(texts.error().status()->code, 1) << texts.error();
}

const Moment kMoments[] = {
    {"right after a call",
     [](const DirectClient& client) { ExpectAnswer(client.stock_list_symbols()); }},
    // The queue's alarm is set, due an interval after the poll was: the client goes before it.
    {"right after a polled call",
     [](const DirectClient& client) {
       Cancellation cancel;
       cancel.set_poll([] { return true; });
       ExpectAnswer(client.stock_list_symbols(&cancel));
     }},
    // As Ctrl-C ends a call from Python: the poll says stop.
    {"after a call its poll cancelled",
     [](const DirectClient& client) {
       Cancellation cancel;
       cancel.set_poll([] { return false; });
       ExpectCancelled(client.option_list_symbols(&cancel));
     }},
    {"after a call another thread cancelled",
     [](const DirectClient& client) {
       Cancellation cancel;
       std::thread canceller([&] {
         std::this_thread::sleep_for(milliseconds(5));
         cancel.Cancel();
       });
       ExpectCancelled(client.option_list_symbols(&cancel));
       canceller.join();
     }},
};

class ClientLifetimeTest : public testing::GatehouseFixture {
 protected:
  void SetUp() override {
    GatehouseFixture::SetUp();
    const std::string one =
        testing::PlainChunk(testing::MakeTable({"symbol"}, {{testing::TextCell("AAPL")}}));
    kora_.Answer(kQuickPath, {.messages = {one}});
    kora_.Answer(kHeldPath, {.messages = {one}, .hold = held_});
  }

  Result<DirectClient> Connect() {
    DirectConfig config = DirectConfig::production();  // the login's permits: two
    config.kora_host = "127.0.0.1";
    config.kora_port = kora_.port();
    config.kora_tls = false;
    return DirectClient::connect(auth::Credentials::New("user@example.com", "pw"),
                                 std::move(config), wiring_);
  }

  testing::FakeKora kora_;
  std::shared_ptr<testing::Gate> held_ = std::make_shared<testing::Gate>();
};

TEST_F(ClientLifetimeTest, ClientsDroppedAtEveryMomentOfTheirCallsLeaveNothingBehind) {
  // Rounds of each moment in each thread, each on a client of its own.
  for (int i = 0; i < kThreads * kRounds * static_cast<int>(std::size(kMoments)); ++i) {
    Login(200, std::string(R"({"sessionId":")") + testing::kLoopbackSession + "\"}");
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int round = 0; round < kRounds; ++round) {
        for (const Moment& moment : kMoments) {
          SCOPED_TRACE(moment.name);
          Result<DirectClient> client = Connect();
          ASSERT_TRUE(client.ok()) << client.error();
          moment.use(*client);
        }  // the client goes here
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The queue's alarm goes off on gRPC's timer thread an interval after the poll was set: clients
// dropped within a millisecond or so of it, on either side, many at once, so that some go while
// the timer thread is completing their alarm.
TEST_F(ClientLifetimeTest, ClientsDroppedAsTheirPollFallsDueLeaveNothingBehind) {
  constexpr int kDroppingThreads = 8;
  constexpr int kDroppingRounds = 3;
  constexpr int kClients = 25;  // each thread's, in each round
  for (int i = 0; i < kDroppingThreads * kDroppingRounds * kClients; ++i) {
    Login(200, std::string(R"({"sessionId":")") + testing::kLoopbackSession + "\"}");
  }
  // Made first, so that the calls, and the drops an interval later, follow one another closely.
  const auto round = [this](int first_step, int step_by) {
    std::vector<std::optional<DirectClient>> clients(kClients);
    for (std::optional<DirectClient>& client : clients) {
      Result<DirectClient> made = Connect();
      ASSERT_TRUE(made.ok()) << made.error();
      client.emplace(std::move(made).value());
    }
    std::vector<Clock::time_point> due(kClients);
    for (int i = 0; i < kClients; ++i) {
      Cancellation cancel;
      due[i] = Clock::now() + Cancellation::kPollInterval;
      cancel.set_poll([] { return true; });
      ExpectAnswer(clients[i]->stock_list_symbols(&cancel));
    }
    // The alarm goes off a millisecond or two after it is due (gRPC's timer thread wakes late):
    // from half a millisecond before its due to 2.5 ms after it, in steps of 30 µs.
    for (int i = 0; i < kClients; ++i) {
      const int step = first_step + i * step_by;
      std::this_thread::sleep_until(due[i] + std::chrono::microseconds(step * 30 % 3000 - 500));
      clients[i].reset();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kDroppingThreads; ++t) {
    threads.emplace_back([&round, t] {
      for (int r = 0; r < kDroppingRounds; ++r) {
        round(r * kClients * kDroppingThreads + t, kDroppingThreads);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kestrix::direct

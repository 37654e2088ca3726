// Copyright (c) Kestrix developers.
//
// A child made by fork while one of its parent's threads is inside a historical call: whatever
// the child does with that call's Cancellation, and wherever a poll of the call forks (waiting
// for the answer or for a permit), the child touches nothing of the parent's call. Its own copy of
// the call ends at once with Error::Forked, without cancelling anything through gRPC, polling the
// parent's completion queues or waiting for the permit. The parent's call gets its whole answer,
// its next call works on the same connection, and the server (TLS, so that a record written by
// the child would break the connection) sees no call cancelled.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "direct/cancellation.h"
#include "direct/client.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/in_child.h"
#include "testing/kora_chunks.h"
#include "testing/loopback_session.h"

namespace kestrix::direct {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using testing::MakeTable;
using testing::NumberCell;
using testing::PriceCell;
using testing::TextCell;

// Only a guard against a hang: every wait here ends within milliseconds when all is well.
constexpr seconds kGuard{30};

// The process's connections to the server at `port` on loopback, by socket inode: a connection
// broken under the parent would be made anew. Other sockets (the fake servers' own, the login's)
// come and go as they will.
std::set<std::string> ConnectionsTo(uint16_t port) {
  std::set<std::string> open;  // the inodes of this process's sockets
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (!failed && target.starts_with("socket:[")) {
      open.insert(target.substr(8, target.size() - 9));
    }
  }
  // Lines of "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout
  // inode ...", addresses as hex "0100007F:1F90" (IPv6 ones longer: gRPC may connect to an IPv4
  // address from an IPv6 socket).
  std::set<std::string> connections;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream tcp(table);
    std::string line;
    std::getline(tcp, line);  // the headings
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && open.contains(inode)) {
        connections.insert(inode);
      }
    }
  }
  return connections;
}

// A call's answer as text ("AAPL|MSFT"), or its error.
using Answer = Result<std::string>;

template <typename T, typename Show>
Answer Joined(Result<std::vector<T>> result, Show show) {
  if (!result.ok()) return std::move(result).error();
  std::string text;
  for (const T& item : *result) text += (text.empty() ? "" : "|") + show(item);
  return text;
}

// A trade as its time of day.
std::string TradeTime(const types::TradeTick& trade) { return std::to_string(trade.ms_of_day); }

std::string Shown(const Answer& answer) {
  return answer.ok() ? *answer : "error: " + answer.error().text();
}

bool Forked(const Answer& answer) {
  return !answer.ok() && answer.error().kind() == Error::Kind::kForked;
}

// A call of each kind: a text call, whose answer is merged, and a record call read through its
// cursor. The answer comes in two chunks.
struct CallKind {
  const char* name;
  std::string_view path;
  std::vector<std::string> chunks;
  std::function<Answer(const DirectClient&, const Cancellation*)> call;
  std::string answer;
};

std::vector<CallKind> CallKinds() {
  return {
      {"texts",
       endpoints::stock_list_symbols.path,
       {testing::PlainChunk(MakeTable({"symbol"}, {{TextCell("AAPL")}})),
        testing::PlainChunk(MakeTable({}, {{TextCell("MSFT")}}))},
       [](const DirectClient& client, const Cancellation* cancel) {
         return Joined(client.stock_list_symbols(cancel), [](const std::string& s) { return s; });
       },
       "AAPL|MSFT"},
      {"records",
       endpoints::stock_history_trade.path,
       {testing::PlainChunk(MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(10, 8)}})),
        testing::PlainChunk(MakeTable({}, {{NumberCell(2), PriceCell(20, 8)}}))},
       [](const DirectClient& client, const Cancellation* cancel) {
         RecordCursor<types::TradeTick> cursor =
             client.stock_history_trade_cursor("AAPL", "20240102", cancel);
         return Joined(cursor.Collect(), TradeTime);
       },
       "1|2"},
  };
}

// A fresh TLS fake KORA server and a client of it with one request permit, for each case: a case
// that harms the connection must not pass its harm on.
class ForkInCallTest : public testing::GatehouseFixture {
 protected:
  struct Session {
    explicit Session(const testing::TestCerts& certs)
        : kora({.cert_pem = certs.server_cert_pem, .key_pem = certs.server_key_pem}) {}
    testing::FakeKora kora;
    std::optional<DirectClient> client;
    std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
    std::set<std::string> sockets;  // the client's connection to the server
  };

  // A session whose first call of `kind` is held until its gate opens; later ones are answered at
  // once.
  std::unique_ptr<Session> ConnectHeld(const CallKind& kind) {
    std::unique_ptr<Session> session = Connect();
    if (session == nullptr) return nullptr;
    const std::string path(kind.path);
    session->kora.AnswerOnce(path, {.messages = kind.chunks, .hold = session->gate});
    session->kora.Answer(path, {.messages = kind.chunks});
    session->sockets = ConnectionsTo(session->kora.port());
    EXPECT_EQ(session->sockets.size(), 1u);
    return session;
  }

  // `max_message_size`: the client's largest response message.
  std::unique_ptr<Session> Connect(
      size_t max_message_size = DirectConfig::dev().kora_max_message_size) {
    auto session = std::make_unique<Session>(certs());
    Login(200, std::string(R"({"sessionId":")") + testing::kLoopbackSession + "\"}");
    DirectConfig config = DirectConfig::dev();  // one permit
    config.kora_host = "127.0.0.1";
    config.kora_port = session->kora.port();
    config.kora_tls = true;
    config.kora_max_message_size = max_message_size;
    Result<DirectClient> client = DirectClient::connect(
        auth::Credentials::New("user@example.com", "pw"), std::move(config), wiring_);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client.ok()) return nullptr;
    session->client.emplace(std::move(client).value());
    return session;
  }

  // After the child: the parent's call got its whole answer, its next call is answered on the
  // same connection, and the server saw no call cancelled.
  static void ExpectParentWhole(Session& session, const CallKind& kind, const Answer& held) {
    EXPECT_EQ(Shown(held), kind.answer) << "the parent's call";
    EXPECT_EQ(Shown(kind.call(*session.client, nullptr)), kind.answer) << "the next call";
    EXPECT_EQ(session.kora.cancelled_count(), 0u);
    EXPECT_EQ(ConnectionsTo(session.kora.port()), session.sockets);
    EXPECT_EQ(DirectClientTestPeer::permits_free(*session.client), 1u);
  }
};

// A poll for a thread that waits on a call: its first run tells `waiting` (the call's Hook is
// registered by then); it cancels the call once the guard has passed, so that a call the child
// spoiled fails the test instead of hanging it.
std::function<bool()> GuardPoll(std::promise<void>& waiting) {
  auto told = std::make_shared<bool>(false);
  const Clock::time_point until = Clock::now() + kGuard;
  return [&waiting, told, until] {
    if (!*told) {
      *told = true;
      waiting.set_value();
    }
    return Clock::now() < until;
  };
}

// A child that raises the Cancellation of a call one of its parent's threads waits on, and exits:
// the parent's call carries on to its answer.
TEST_F(ForkInCallTest, AChildThatCancelsItsParentsCallLeavesItAlone) {
  for (const CallKind& kind : CallKinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<Session> session = ConnectHeld(kind);
    ASSERT_TRUE(session);
    Cancellation cancel;
    std::promise<void> waiting;
    Answer held = Error::NoData();
    std::thread caller([&] {
      cancel.set_poll(GuardPoll(waiting));
      held = kind.call(*session->client, &cancel);
    });
    // Not an assertion: the thread is joined whatever happens, and the guard poll ends a call
    // that would hang.
    EXPECT_EQ(waiting.get_future().wait_for(kGuard), std::future_status::ready);

    const int status = testing::InChildWithin(
        [&] {
          cancel.Cancel();
          return 0;
        },
        kGuard);
    EXPECT_EQ(status, 0) << "-1: the child did not end";
    session->gate->Open();
    caller.join();
    ExpectParentWhole(*session, kind, held);
  }
}

// Where the poll that forks runs: while the call waits for its answer, or for the permit that
// another call of the parent holds.
enum class Waits { kForItsAnswer, kForAPermit };

void PrintTo(Waits waits, std::ostream* out) {
  *out << (waits == Waits::kForItsAnswer ? "for its answer" : "for a permit");
}

// A poll that forks on its first run, on the calling thread. In the child it answers `in_child`
// (go on, or cancel); in the parent it goes on until the guard.
class ForkingPoll {
 public:
  explicit ForkingPoll(bool in_child) : answer_in_child_(in_child) {}

  std::function<bool()> poll() {
    return [this] {
      if (child_ == 0 && !in_child_) {
        const pid_t pid = fork();
        if (pid == 0) {
          in_child_ = true;
        } else {
          child_ = pid;
          forked_.set_value();
        }
      }
      return in_child_ ? answer_in_child_ : Clock::now() < until_;
    };
  }

  bool in_child() const { return in_child_; }
  // The child, once the poll has forked; 0 when it did not within the guard.
  pid_t WaitForChild() {
    if (forked_.get_future().wait_for(kGuard) != std::future_status::ready) return 0;
    return child_;
  }

 private:
  const bool answer_in_child_;
  const Clock::time_point until_ = Clock::now() + kGuard;
  bool in_child_ = false;
  std::atomic<pid_t> child_{0};
  std::promise<void> forked_;
};

class APollThatForks : public ForkInCallTest, public ::testing::WithParamInterface<Waits> {};

TEST_P(APollThatForks, EndsTheChildsCopyOfTheCallAtOnce) {
  const Waits waits = GetParam();
  for (const CallKind& kind : CallKinds()) {
    for (const bool go_on : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) +
                   (go_on ? ", the child's poll goes on" : ", the child's poll cancels"));
      std::unique_ptr<Session> session = ConnectHeld(kind);
      ASSERT_TRUE(session);
      // Another call holds the only permit, its answer held, while this one waits for it.
      std::optional<std::thread> holder;
      Answer held_by_holder = Error::NoData();
      if (waits == Waits::kForAPermit) {
        holder.emplace([&] { held_by_holder = kind.call(*session->client, nullptr); });
        session->kora.WaitForRequests(1);
      }

      // Once the poll has forked, the answer is let out at once: a child that went on with the
      // call would take it from the parent.
      ForkingPoll forking(go_on);
      pid_t child = 0;
      int status = -2;
      std::thread conductor([&] {
        child = forking.WaitForChild();
        session->gate->Open();
        if (child != 0) status = testing::AwaitChild(child, Clock::now() + kGuard);
      });
      Cancellation cancel;
      cancel.set_poll(forking.poll());
      const Answer answer = kind.call(*session->client, &cancel);
      cancel.set_poll({});
      if (forking.in_child()) _exit(testing::Verdict({Forked(answer)}));

      conductor.join();
      EXPECT_NE(child, 0) << "the poll never ran";
      EXPECT_EQ(status, 0) << "-1: the child did not end; 1: its call did not end with "
                              "Error::Forked";
      if (holder) {
        holder->join();
        EXPECT_EQ(Shown(held_by_holder), kind.answer) << "the call that held the permit";
      }
      ExpectParentWhole(*session, kind, answer);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Waiting, APollThatForks,
                         ::testing::Values(Waits::kForItsAnswer, Waits::kForAPermit),
                         [](const ::testing::TestParamInfo<Waits>& info) {
                           return info.param == Waits::kForItsAnswer ? "ForItsAnswer"
                                                                     : "ForAPermit";
                         });

// A poll that forks just after a chunk of the answer has come, in the wait that took it: the
// child's copy of the call gives the refusal, never that chunk (a batch of records, or a chunk too
// large, which the parent fails its call for and the child must not judge, since doing so cancels
// the call through gRPC). The poll's first run lets the answer out; each of its runs outlasts the
// interval, so that the next is due as soon as the next wait has taken something. From its second
// run on it forks each time, until the call returns: one of its children is made in the wait that
// took the chunk (the chunk, or the alarm that went off before it, is what the wait after the
// first run takes; the queue gives its completions in order).
TEST_F(ForkInCallTest, APollThatForksOnceAChunkHasComeGivesTheChildNoneOfIt) {
  const std::string one_trade =
      testing::PlainChunk(MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(10, 8)}}));
  struct Case {
    const char* name;
    size_t max_message_size;
    // The call, up to its first outcome: the first batch of its cursor, or its whole answer.
    std::function<Answer(const DirectClient&, const Cancellation*)> first;
    std::string parent_gets;
  };
  const Case cases[] = {
      {"a batch of records", DirectConfig{}.kora_max_message_size,
       [](const DirectClient& client, const Cancellation* cancel) {
         RecordCursor<types::TradeTick> cursor =
             client.stock_history_trade_cursor("AAPL", "20240102", cancel);
         return Joined(cursor.Next(), TradeTime);
       },
       "1"},
      {"a chunk too large", 8,
       [](const DirectClient& client, const Cancellation* cancel) {
         return Joined(client.stock_history_trade("AAPL", "20240102", cancel), TradeTime);
       },
       "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Session> session = Connect(c.max_message_size);
    ASSERT_TRUE(session);
    const std::string path(endpoints::stock_history_trade.path);
    session->kora.AnswerOnce(path, {.messages = {one_trade}, .hold = session->gate});
    session->kora.Answer(path, {.messages = {one_trade}});
    session->sockets = ConnectionsTo(session->kora.port());

    int runs = 0;
    bool in_child = false;
    std::vector<pid_t> children;
    Cancellation cancel;
    cancel.set_poll([&] {
      if (in_child) return true;
      if (++runs == 1) {
        session->gate->Open();
      } else if (runs < 20) {
        const pid_t pid = fork();
        if (pid == 0) {
          in_child = true;
          return true;
        }
        children.push_back(pid);
      }
      std::this_thread::sleep_for(Cancellation::kPollInterval * 3 / 2);
      return true;
    });
    const Answer first = c.first(*session->client, &cancel);
    if (in_child) _exit(testing::Verdict({Forked(first)}));
    cancel.set_poll({});

    EXPECT_FALSE(children.empty()) << "the poll did not fork";
    for (const pid_t child : children) {
      EXPECT_EQ(testing::AwaitChild(child, Clock::now() + kGuard), 0)
          << "-1: a child did not end; 1: its call gave it something else than the refusal";
    }
    EXPECT_TRUE(Shown(first).starts_with(c.parent_gets)) << Shown(first);
    EXPECT_EQ(Shown(Joined(session->client->stock_history_trade("AAPL", "20240102"), TradeTime)),
              c.max_message_size == 8 ? Shown(first) : "1")
        << "the next call";
    EXPECT_EQ(ConnectionsTo(session->kora.port()), session->sockets);
  }
}

}  // namespace
}  // namespace kestrix::direct

// Copyright (c) Kestrix developers.

#include "direct/cancellation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "testing/in_child.h"

namespace kestrix::direct {

class CancellationTestPeer {
 public:
  static std::mutex& mutex(const Cancellation& cancellation) {
    return cancellation.registration_.get().value()->mu;
  }
};

namespace {

// Python's poll runs the signal handlers: one that has raised KeyboardInterrupt must not run them
// again while the cancelled call winds down, however long that takes.
TEST(Cancellation, NoPollRunsOnceTheCallIsCancelled) {
  for (const bool by_poll : {true, false}) {
    SCOPED_TRACE(by_poll ? "cancelled by its poll" : "cancelled by Cancel");
    Cancellation cancel;
    int polls = 0;
    cancel.set_poll([&] {
      ++polls;
      return !by_poll;
    });
    if (by_poll) {
      std::this_thread::sleep_for(Cancellation::kPollInterval);
      ASSERT_TRUE(Cancellation::PollIfDue(&cancel).ok());
      ASSERT_EQ(polls, 1);
    } else {
      cancel.Cancel();
    }
    EXPECT_TRUE(cancel.cancelled());
    EXPECT_EQ(Cancellation::PollDue(&cancel), Cancellation::Clock::time_point::max());
    std::this_thread::sleep_for(Cancellation::kPollInterval);
    EXPECT_TRUE(Cancellation::PollIfDue(&cancel).ok());
    EXPECT_EQ(polls, by_poll ? 1 : 0);
  }
}

// A poll runs the caller's code, which may fork. The child's copy of the wait learns it from the
// poll's outcome and must cancel nothing, whatever the poll answered: the call is its parent's.
// The parent's wait goes on as before.
TEST(Cancellation, APollThatForksEndsTheChildsWaitAndCancelsNothing) {
  for (const bool go_on : {true, false}) {
    SCOPED_TRACE(go_on ? "the poll says go on" : "the poll says stop");
    Cancellation cancel;
    int woken = 0;
    const Cancellation::Hook hook(&cancel, [&] { ++woken; });
    pid_t child = -1;
    cancel.set_poll([&] {
      child = fork();
      if (child != 0) return true;  // the parent goes on
      return go_on;
    });
    std::this_thread::sleep_for(Cancellation::kPollInterval);
    const Result<void> polled = Cancellation::PollIfDue(&cancel);
    if (child == 0) {
      const bool refused = !polled.ok() && polled.error().kind() == Error::Kind::kForked;
      _exit(testing::Verdict({refused, !cancel.cancelled(), woken == 0}));
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(
        testing::AwaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0);
    EXPECT_TRUE(polled.ok());
    EXPECT_FALSE(cancel.cancelled());
  }
}

// The hook wakes a wait of the process that registered it; in a child, raising the flag wakes
// nothing of the parent's.
TEST(Cancellation, RaisedInAChildItWakesNoWaitOfTheParent) {
  Cancellation cancel;
  int woken = 0;
  const Cancellation::Hook hook(&cancel, [&] { ++woken; });
  EXPECT_EQ(testing::InChild([&] {
              cancel.Cancel();
              return testing::Verdict({cancel.cancelled(), woken == 0});
            }),
            0);
  EXPECT_FALSE(cancel.cancelled());
  cancel.Cancel();
  EXPECT_EQ(woken, 1);
}

// The cancellation's lock, which a thread of the parent may hold at the fork, is the parent's: in
// a child, nothing done with the cancellation or with the parent's hook on it takes that lock.
TEST(Cancellation, NothingInAChildTakesTheParentsLock) {
  struct Case {
    const char* name;
    std::function<void(Cancellation&, std::unique_ptr<Cancellation::Hook>&)> in_child;
  };
  const Case cases[] = {
      {"the parent's hook goes", [](Cancellation&, auto& hook) { hook.reset(); }},
      {"it is raised", [](Cancellation& cancel, auto&) { cancel.Cancel(); }},
      {"a hook is registered and goes",
       [](Cancellation& cancel, auto&) { const Cancellation::Hook mine(&cancel, [] {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cancellation cancel;
    auto hook = std::make_unique<Cancellation::Hook>(&cancel, [] {});
    std::unique_lock held(CancellationTestPeer::mutex(cancel));
    EXPECT_EQ(testing::InChildWithin(
                  [&] {
                    c.in_child(cancel, hook);
                    return 0;
                  },
                  std::chrono::seconds(10)),
              0)
        << "-1: the child waited for the parent's lock";
    held.unlock();
  }
}

}  // namespace
}  // namespace kestrix::direct

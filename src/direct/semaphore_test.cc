// Copyright (c) Kestrix developers.

#include "direct/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "testing/direct_test_peers.h"
#include "testing/in_child.h"

namespace kestrix::direct {
namespace {

// Blocks until `semaphore` has `n` callers waiting.
void AwaitWaiters(const Semaphore& semaphore, uint64_t n) {
  while (SemaphoreTestPeer::waiting(semaphore) < n) std::this_thread::yield();
}

TEST(SemaphoreTest, PermitsAreTakenAndGivenBack) {
  Semaphore semaphore(2);
  {
    Semaphore::Permit a = semaphore.Acquire();
    Semaphore::Permit b = semaphore.Acquire();
    EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 0u);
    Semaphore::Permit moved = std::move(a);  // a moved permit is returned once, by its new owner
    EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 0u);
  }
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 2u);
}

TEST(SemaphoreTest, CountIsClampedToTheMaximum) {
  EXPECT_EQ(SemaphoreTestPeer::available(Semaphore(~uint64_t{0})), Semaphore::kMaxPermits);
  EXPECT_EQ(SemaphoreTestPeer::available(Semaphore(uint64_t{1} << 60)), uint64_t{1} << 60);
}

TEST(SemaphoreTest, WaiterProceedsOnlyWhenAPermitIsReturned) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held(semaphore.Acquire());
  bool acquired = false;
  std::mutex mu;
  std::thread waiter([&] {
    Semaphore::Permit p = semaphore.Acquire();
    std::lock_guard lock(mu);
    acquired = true;
  });
  AwaitWaiters(semaphore, 1);
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(acquired);
  }
  held.reset();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
}

TEST(SemaphoreTest, WaitersAreServedInArrivalOrder) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held(semaphore.Acquire());

  constexpr int kWaiters = 8;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      Semaphore::Permit p = semaphore.Acquire();
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    AwaitWaiters(semaphore, i + 1);  // thread i is in line before thread i + 1 starts
  }
  held.reset();
  for (auto& t : threads) t.join();

  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
}

TEST(SemaphoreTest, LateArrivalDoesNotOvertakeAWaiter) {
  // A permit comes free while one caller waits; a caller arriving afterwards must queue behind.
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held(semaphore.Acquire());
  std::mutex mu;
  std::vector<int> order;
  std::thread first([&] {
    Semaphore::Permit p = semaphore.Acquire();
    std::lock_guard lock(mu);
    order.push_back(1);
  });
  AwaitWaiters(semaphore, 1);
  std::thread second([&] {
    Semaphore::Permit p = semaphore.Acquire();
    std::lock_guard lock(mu);
    order.push_back(2);
  });
  AwaitWaiters(semaphore, 2);
  held.reset();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Three callers queue behind a held permit; the one at `position` is cancelled while it waits. It
// leaves with nothing, the others are served in arrival order, and no permit is lost.
TEST(SemaphoreTest, ACancelledWaiterLeavesTheQueue) {
  for (int position : {0, 1, 2}) {
    SCOPED_TRACE(position);
    Semaphore semaphore(1);
    std::optional<Semaphore::Permit> held(semaphore.Acquire());
    Cancellation cancels[3];
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        Result<Semaphore::Permit> p = semaphore.Acquire(&cancels[i]);
        std::lock_guard lock(mu);
        order.push_back(p.ok() ? i : -1 - i);
      });
      AwaitWaiters(semaphore, i + 1);
    }
    cancels[position].Cancel();
    threads[position].join();
    EXPECT_EQ(SemaphoreTestPeer::waiting(semaphore), 2u);
    held.reset();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    std::vector<int> expected = {-1 - position};
    for (int i = 0; i < 3; ++i) {
      if (i != position) expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
    EXPECT_EQ(SemaphoreTestPeer::waiting(semaphore), 0u);
  }
}

TEST(SemaphoreTest, AlreadyCancelledTakesNothingEvenWithAPermitFree) {
  Semaphore semaphore(1);
  Cancellation cancel;
  cancel.Cancel();
  EXPECT_FALSE(semaphore.Acquire(&cancel).ok());
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
  EXPECT_TRUE(semaphore.Acquire(nullptr).ok());
}

// A waiter's poll runs on the waiting thread about every interval; one that returns false takes
// the waiter out of the queue.
TEST(SemaphoreTest, APollThatSaysStopLeavesTheQueue) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held(semaphore.Acquire());
  Cancellation cancel;
  int polls = 0;
  const auto start = Cancellation::Clock::now();
  cancel.set_poll([&] { return ++polls < 3; });
  EXPECT_FALSE(semaphore.Acquire(&cancel).ok());
  EXPECT_EQ(polls, 3);
  EXPECT_GE(Cancellation::Clock::now() - start, 3 * Cancellation::kPollInterval);
  EXPECT_EQ(SemaphoreTestPeer::waiting(semaphore), 0u);
  held.reset();
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
}

// A permit that goes in a child gives nothing back: the semaphore, and its lock, which a parent's
// thread may hold at the fork, are the parent's.
TEST(SemaphoreTest, APermitThatGoesInAChildLeavesTheSemaphoreAlone) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> permit(semaphore.Acquire());
  std::unique_lock held(SemaphoreTestPeer::mutex(semaphore));
  EXPECT_EQ(testing::InChildWithin(
                [&] {
                  permit.reset();
                  return 0;
                },
                std::chrono::seconds(10)),
            0)
      << "-1: the child waited for the parent's lock";
  held.unlock();
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 0u);
  permit.reset();
  EXPECT_EQ(SemaphoreTestPeer::available(semaphore), 1u);
}

}  // namespace
}  // namespace kestrix::direct

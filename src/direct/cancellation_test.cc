// Copyright (c) Kestrix developers.

#include "direct/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrix::direct {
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
      Cancellation::PollIfDue(&cancel);
      ASSERT_EQ(polls, 1);
    } else {
      cancel.Cancel();
    }
    EXPECT_TRUE(cancel.cancelled());
    EXPECT_EQ(Cancellation::PollDue(&cancel), Cancellation::Clock::time_point::max());
    std::this_thread::sleep_for(Cancellation::kPollInterval);
    Cancellation::PollIfDue(&cancel);
    EXPECT_EQ(polls, by_poll ? 1 : 0);
  }
}

}  // namespace
}  // namespace kestrix::direct

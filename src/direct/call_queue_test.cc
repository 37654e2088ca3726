// Copyright (c) Kestrix developers.

#include "direct/call_queue.h"

#include <grpcpp/alarm.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "direct/grpc_runtime.h"

namespace kestrix::direct {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class CallQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_grpc_runtime(); }
};

// A wait's alarm goes off on gRPC's timer thread, about when the wait itself times out: a queue
// dropped then may hold the alarm's completion, or be about to. Dropped before, as and after its
// alarm goes off, the queue takes that completion before the alarm goes (under the sanitizers, a
// completion whose alarm is gone is reported at once).
TEST_F(CallQueueTest, AQueueDroppedAroundItsAlarmTakesTheAlarmBackFirst) {
  const microseconds kAfter[] = {microseconds(0), microseconds(300), microseconds(1000),
                                 microseconds(3000)};
  for (int round = 0; round < 100; ++round) {
    for (const microseconds after : kAfter) {
      CallQueue queue;
      EXPECT_EQ(queue.Wait(CallQueue::Clock::now() + milliseconds(1)), std::nullopt);
      std::this_thread::sleep_for(after);
    }
  }
}

// An operation's completion is given, the alarm's never: the wait reads as the due having come.
TEST_F(CallQueueTest, AWaitGivesOperationsAndNeverTheAlarm) {
  CallQueue queue;
  grpc::Alarm operation;
  int tag = 0;
  operation.Set(queue.get(), std::chrono::system_clock::now(), &tag);
  std::optional<CallQueue::Completion> got;
  while (!(got = queue.Wait(CallQueue::Clock::now() + milliseconds(50)))) {
  }
  EXPECT_EQ(got->tag, &tag);
  EXPECT_TRUE(got->ok);
}

}  // namespace
}  // namespace kestrix::direct

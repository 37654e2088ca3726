// Copyright (c) Kestrix developers.

#include "vela/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/log_capture.h"

namespace kestrix::vela {
namespace {

// A producer with nothing else to do: the next slot, yielding while the ring is full, so that a
// consumer on the same processor gets to run (spinning, it waited out whole time slices); nullptr
// once the consumer has gone. Never called after shutdown, when no slot ever comes.
template <typename T>
T* Claim(EventRing<T>& ring) {
  for (;;) {
    if (T* slot = ring.try_claim()) return slot;
    if (ring.consumer_gone()) return nullptr;
    std::this_thread::yield();
  }
}

// Claims, writes `event` and commits it, visible to the consumer at the next flush; and the same
// made visible at once. False once the consumer has gone.
template <typename T, typename U>
bool Put(EventRing<T>& ring, U&& event) {
  T* slot = Claim(ring);
  if (slot == nullptr) return false;
  *slot = std::forward<U>(event);
  ring.commit();
  return true;
}
template <typename T, typename U>
bool Publish(EventRing<T>& ring, U&& event) {
  if (!Put(ring, std::forward<U>(event))) return false;
  ring.flush();
  return true;
}

TEST(RingTest, CapacityIsAtLeast64AndAPowerOfTwo) {
  const std::pair<size_t, size_t> cases[] = {{0, 64},          {1, 64},         {64, 64},
                                             {65, 128},        {100, 128},      {65536, 65536},
                                             {131072, 131072}, {131073, 262144}};
  for (const auto& [requested, capacity] : cases) {
    EXPECT_EQ(ring_capacity(requested), capacity) << requested;
  }
}

// Many more events than slots, with a handler that sometimes stalls so that the producer keeps
// running into a full ring: every event arrives once, in order, and shutdown() returns only after
// the last one was handled. Events put without a flush are made visible by the full ring itself
// and by the shutdown.
TEST(RingTest, DeliversEveryEventInOrderThroughAFullRing) {
  constexpr int kEvents = 200000;
  for (const bool flush_each : {true, false}) {
    SCOPED_TRACE(flush_each ? "publish" : "put");
    std::vector<int> seen;
    seen.reserve(kEvents);
    Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
        1, {100, 10},
        [&](const int& v) {
          seen.push_back(v);
          if (v % 20000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        "ring-test");
    ASSERT_TRUE(ring.ok()) << ring.error();
    EXPECT_EQ((*ring)->capacity(), 64u);
    for (int i = 0; i < kEvents; ++i) {
      ASSERT_TRUE(flush_each ? Publish(**ring, i) : Put(**ring, i));
    }
    (*ring)->shutdown();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ((*ring)->try_claim(), nullptr);  // nothing goes in after shutdown
  }
}

// Events put wait for the flush; a flush hands over all of them, the earlier ones first.
TEST(RingTest, PutEventsWaitForTheFlush) {
  std::atomic<int> seen = 0;
  std::atomic<bool> in_order = true;
  Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
      64, {100, 10},
      [&](const int& v) {
        if (v != seen) in_order = false;
        ++seen;
      },
      "ring-test");
  ASSERT_TRUE(ring.ok());
  ASSERT_TRUE(Publish(**ring, 0));
  ASSERT_TRUE(Put(**ring, 1));
  ASSERT_TRUE(Put(**ring, 2));
  while (seen < 1) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, 1);
  (*ring)->flush();
  while (seen < 3) std::this_thread::yield();
  EXPECT_TRUE(in_order);
  (*ring)->shutdown();
  EXPECT_EQ(seen, 3);
}

// Slots written in place: a claim without a commit hands out the same slot again and delivers
// nothing, and strings overwritten in place lap after lap arrive whole and in order.
TEST(RingTest, ClaimedSlotsCountOnlyOnceCommitted) {
  std::vector<std::string> seen;
  Result<std::unique_ptr<EventRing<std::string>>> ring = EventRing<std::string>::start(
      64, {100, 10}, [&](const std::string& v) { seen.push_back(v); }, "ring-test");
  ASSERT_TRUE(ring.ok());
  EventRing<std::string>& r = **ring;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string* slot = Claim(r);
    ASSERT_NE(slot, nullptr);
    if (i % 7 == 0) {
      *slot = "withdrawn, a string too long for the small-string buffer";
      ASSERT_EQ(Claim(r), slot);  // not committed: the same slot
    }
    *slot = "event " + std::to_string(i) + std::string(i % 40, '.');
    expected.push_back(*slot);
    r.commit();
    if (i % 50 == 49) r.flush();
  }
  r.shutdown();
  EXPECT_EQ(seen, expected);
}

// try_claim() never waits: on a full ring it gives nothing, the consumer still there, and makes
// what was put visible, so that the consumer can free room; freed, the slot comes.
TEST(RingTest, TryClaimOnAFullRingGivesNothingAndLetsTheConsumerFreeRoom) {
  std::atomic<int> seen = 0;
  std::atomic<bool> released = false;
  Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
      64, {100, 10},
      [&](const int&) {
        ++seen;
        released.wait(false);
      },
      "ring-test");
  ASSERT_TRUE(ring.ok());
  EventRing<int>& r = **ring;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(Put(r, i));  // never flushed
  EXPECT_EQ(r.try_claim(), nullptr);
  EXPECT_FALSE(r.consumer_gone());
  // Bounded, here and below: events the full ring kept hidden would leave the consumer idle.
  for (int i = 0; i < 10000 && seen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen, 1);
  released = true;
  released.notify_all();
  int* slot = nullptr;
  for (int i = 0; i < 10000 && (slot = r.try_claim()) == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(slot, nullptr);
  *slot = 64;
  r.commit();
  r.shutdown();
  EXPECT_EQ(seen, 65);
}

// Slots are made when the producer first reaches them, and exactly those are destroyed.
// Counts its constructions and destructions.
struct Counted {
  Counted() { ++made; }
  ~Counted() { ++destroyed; }
  char bytes[80];
  static inline int made = 0;
  static inline int destroyed = 0;
};

TEST(RingTest, SlotsAreMadeWhenFirstReachedAndAllDestroyed) {
  for (const size_t size : {size_t{64}, size_t{32768}}) {
    SCOPED_TRACE(size);
    Counted::made = Counted::destroyed = 0;
    {
      SlotArray<Counted> slots(size);
      EXPECT_EQ(slots.size(), size);
      EXPECT_EQ(Counted::made, 0);
      for (size_t i = 0; i < 40; ++i) slots.reach(i).bytes[0] = static_cast<char>(i);
      slots.reach(39);
      slots.reach(3);
      EXPECT_EQ(Counted::made, 40);
      EXPECT_EQ(slots[39].bytes[0], 39);
    }
    EXPECT_EQ(Counted::destroyed, 40);
  }
}

TEST(RingTest, EmptyRingShutsDownAtOnce) {
  std::atomic<int> calls = 0;
  Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
      64, {100, 10}, [&](const int&) { ++calls; }, "ring-test");
  ASSERT_TRUE(ring.ok());
  ring->reset();  // the destructor shuts down and joins
  EXPECT_EQ(calls, 0);
}

// A handler that throws ends the consumer. The producer must then not spin forever on the full
// ring: no slot comes, the consumer is seen gone, and the failure is logged.
TEST(RingTest, FullRingWhoseConsumerHasGoneDoesNotSpinForever) {
  testing::LogCapture log;
  std::atomic<int> calls = 0;
  Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
      64, {100, 10},
      [&](const int& v) {
        ++calls;
        if (v == 3) throw std::runtime_error("handler broke");
      },
      "ring-test");
  ASSERT_TRUE(ring.ok());
  int accepted = 0;
  for (int i = 0; i < 1000; ++i) {
    if (!Publish(**ring, i)) break;
    ++accepted;
  }
  EXPECT_LT(accepted, 1000);
  EXPECT_TRUE((*ring)->consumer_gone());
  EXPECT_EQ((*ring)->try_claim(), nullptr);
  (*ring)->shutdown();
  EXPECT_EQ(calls, 4);
  const auto errors = log.with_message("event handler failed; no further events");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].fields.at("error"), "handler broke");
}

// A ring started without a consumer thread: the producer hands the events over itself, on its
// own thread, each time the ring is full and at shutdown: every event once, in order, through many
// laps, also when it is destroyed without a shutdown. A handler that throws ends the consumer as
// it does on a thread.
TEST(RingTest, RingWithoutAThreadIsConsumedByItsProducer) {
  const std::thread::id producer = std::this_thread::get_id();
  std::vector<int> seen;
  std::unique_ptr<EventRing<int>> ring = EventRing<int>::start_without_thread(1, [&](const int& v) {
    EXPECT_EQ(std::this_thread::get_id(), producer);
    seen.push_back(v);
  });
  EventRing<int>& r = *ring;
  ASSERT_EQ(r.capacity(), 64u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(i % 3 == 0 ? Publish(r, i) : Put(r, i));
    ASSERT_EQ(seen.size(), static_cast<size_t>(i / 64 * 64)) << i;
  }
  r.shutdown();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_EQ(r.try_claim(), nullptr);

  // Destroyed without a shutdown, it hands over what was put first.
  seen.clear();
  ring = EventRing<int>::start_without_thread(64, [&](const int& v) { seen.push_back(v); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Put(*ring, i));
  ring.reset();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));

  testing::LogCapture log;
  seen.clear();
  ring = EventRing<int>::start_without_thread(64, [&](const int& v) {
    if (v == 100) throw std::runtime_error("handler broke");
    seen.push_back(v);
  });
  int accepted = 0;
  while (accepted < 1000 && Publish(*ring, accepted)) ++accepted;
  EXPECT_EQ(accepted, 128);
  EXPECT_TRUE(ring->consumer_gone());
  ring->shutdown();
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(log.with_message("event handler failed; no further events").size(), 1u);
}

// A ring without a thread whose hand-over declines for some looks: the producer finds it full at
// each of them, told how many events were committed, and gets room once it agrees. Shutdown hands
// over without asking, even while it would decline.
TEST(RingTest, RingWithoutAThreadHandsOverWhenItsChoiceAgrees) {
  std::vector<int> seen;
  std::vector<int64_t> asked;
  int declines = 2;
  std::unique_ptr<EventRing<int>> ring = EventRing<int>::start_without_thread(
      64, [&](const int& v) { seen.push_back(v); },
      [&](int64_t committed) {
        asked.push_back(committed);
        return declines-- <= 0;
      });
  EventRing<int>& r = *ring;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(Put(r, i));  // never flushed
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(r.try_claim(), nullptr);
  EXPECT_EQ(r.try_claim(), nullptr);
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(Put(r, 64));
  EXPECT_EQ(asked, (std::vector<int64_t>{64, 64, 64}));
  ASSERT_EQ(seen.size(), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(seen[i], i);

  declines = 1 << 30;
  for (int i = 65; i < 128; ++i) ASSERT_TRUE(Put(r, i));
  EXPECT_EQ(r.try_claim(), nullptr);
  EXPECT_EQ(asked.back(), 128);
  const size_t asks = asked.size();
  r.shutdown();
  EXPECT_EQ(asked.size(), asks);
  ASSERT_EQ(seen.size(), 128u);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(seen[i], i);
}

TEST(RingTest, AFailedThreadStartIsReturnedAndTheHandlerNeverRuns) {
  bool called = false;
  const ThreadStarter fail = [](std::string_view name,
                                std::function<void()>) -> Result<std::thread> {
    return Error::VelaConnection("failed to spawn " + std::string(name) + " thread: no threads");
  };
  Result<std::unique_ptr<EventRing<int>>> ring = EventRing<int>::start(
      64, {100, 10}, [&](const int&) { called = true; }, "ring-test", fail);
  ASSERT_FALSE(ring.ok());
  EXPECT_EQ(ring.error().text(),
            "VELA connection error: failed to spawn ring-test thread: no threads");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kestrix::vela

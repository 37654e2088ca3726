// Copyright (c) Kestrix developers.

#include "vela/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::vela {
namespace {

using Status = Receiver<std::string>::Status;

TEST(ChannelTest, ValuesArriveInOrderAndOutliveTheirSenders) {
  auto [tx, rx] = make_channel<std::string>();
  std::string out;
  EXPECT_EQ(rx.try_recv(&out), Status::kEmpty);
  {
    Sender<std::string> copy = tx;
    EXPECT_TRUE(copy.send("a"));
    EXPECT_TRUE(tx.send("b"));
  }
  tx.reset();
  // Every sender has gone, yet what they queued is still delivered before the disconnection.
  EXPECT_EQ(rx.try_recv(&out), Status::kValue);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(rx.try_recv(&out), Status::kValue);
  EXPECT_EQ(out, "b");
  EXPECT_EQ(rx.try_recv(&out), Status::kDisconnected);
}

TEST(ChannelTest, DisconnectedOnlyWhenTheLastCopyGoes) {
  auto [tx, rx] = make_channel<int>();
  std::optional<Sender<int>> copy(tx);
  Sender<int> moved = std::move(tx);  // a moved-from sender does not count
  int out = 0;
  moved.reset();
  EXPECT_EQ(rx.try_recv(&out), Receiver<int>::Status::kEmpty);
  copy.reset();
  EXPECT_EQ(rx.try_recv(&out), Receiver<int>::Status::kDisconnected);
}

TEST(ChannelTest, SendFailsOnceTheReceiverHasGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { Receiver<int> gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

// Senders that come and go on their own threads while the receiver looks without waiting: it
// sees "disconnected" only after every value, each sender's in its order.
TEST(ChannelTest, ConcurrentSendersLoseNothingBeforeTheDisconnection) {
  constexpr int kSenders = 4;
  constexpr int kValues = 20000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, sender = tx] {
      for (int i = 0; i < kValues; ++i) ASSERT_TRUE(sender.send(s * kValues + i));
    });
  }
  tx.reset();
  std::vector<int> next(kSenders, 0);
  int received = 0;
  for (;;) {
    int value = -1;
    const auto status = rx.try_recv(&value);
    if (status == Receiver<int>::Status::kDisconnected) break;
    if (status == Receiver<int>::Status::kEmpty) continue;
    const int s = value / kValues;
    ASSERT_EQ(value % kValues, next[s]++);
    ++received;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, kSenders * kValues);
}

}  // namespace
}  // namespace kestrix::vela

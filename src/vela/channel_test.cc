// Copyright (c) Kestrix developers.

#include "vela/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace kestrix::vela

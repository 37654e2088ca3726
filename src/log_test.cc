// Copyright (c) Kestrix developers.

#include "log.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kestrix::log {
namespace {

TEST(Log, WithoutSinkNothingIsEnabled) {
  EXPECT_FALSE(enabled(Level::kError));
  emit(Level::kError, "kestrix::test", "dropped");  // must not crash
}

TEST(Log, SinkReceivesFieldsInOrderAndFiltersByLevel) {
  testing::LogCapture capture(Level::kDebug);
  EXPECT_FALSE(enabled(Level::kTrace));
  EXPECT_TRUE(enabled(Level::kDebug));
  emit(Level::kTrace, "kestrix::test", "too low");
  emit(Level::kDebug, "kestrix::test", "kept", {{"n", 7}, {"s", "x"}, {"b", true}});
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kestrix::test");
  EXPECT_EQ(events[0].message, "kept");
  EXPECT_EQ(events[0].field_order, (std::vector<std::string>{"n", "s", "b"}));
  EXPECT_EQ(events[0].fields["n"], "7");
  EXPECT_EQ(events[0].fields["b"], "true");
}

TEST(Log, RemovingTheSinkDisablesEvents) {
  { testing::LogCapture capture; }
  EXPECT_FALSE(enabled(Level::kError));
}

}  // namespace
}  // namespace kestrix::log

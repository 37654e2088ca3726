// Copyright (c) Kestrix developers.

#include "log.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kestrix::log {
namespace {

TEST(Log, WithoutSinkNothingIsEnabled) {
  EXPECT_FALSE(enabled(Level::kError));
  // With no sink, emitting is expected to drop the event quietly, even at kError.
  emit(Level::kError, "kestrix::test", "dropped");  // must not crash
}

TEST(Log, SinkReceivesFieldsInOrderAndFiltersByLevel) {
  // The capture installs a sink at kDebug while it lives, so kTrace, which is below it, is
  // disabled and its event never reaches events().
  testing::LogCapture capture(Level::kDebug);
  EXPECT_FALSE(enabled(Level::kTrace));
  EXPECT_TRUE(enabled(Level::kDebug));
  emit(Level::kTrace, "kestrix::test", "too low");
  emit(Level::kDebug, "kestrix::test", "kept", {{"n", 7}, {"s", "x"}, {"b", true}});
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kestrix::test");
  EXPECT_EQ(events[0].message, "kept");
  // Fields keep the order they were given in and arrive as text: 7 as "7", true as "true".
  EXPECT_EQ(events[0].field_order, (std::vector<std::string>{"n", "s", "b"}));
  EXPECT_EQ(events[0].fields["n"], "7");
  EXPECT_EQ(events[0].fields["b"], "true");
}

TEST(Log, MacroBuildsOnlyEnabledEvents) {
  int built = 0;
  auto text = [&built](std::string s) {
    ++built;
    return s;
  };
  // With no sink, the macro must evaluate neither the message nor the field values, so built stays
  // 0.
  KX_LOG(kError, "kestrix::test", text("no sink"), {{"s", text("x")}});
  EXPECT_EQ(built, 0);

  testing::LogCapture capture(Level::kInfo);
  KX_LOG(kDebug, "kestrix::test", text("too low"), {{"s", text("x")}});
  EXPECT_EQ(built, 0);
  KX_LOG(kWarn, "kestrix::test", text("kept"), {{"s", text("x")}, {"n", 7}});
  KX_LOG(kInfo, "kestrix::test", "plain");
  // Only the kWarn line calls text, once for its message and once for field "s", giving 2.
  EXPECT_EQ(built, 2);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::kWarn);
  EXPECT_EQ(events[0].message, "kept");
  EXPECT_EQ(events[0].field_order, (std::vector<std::string>{"s", "n"}));
  EXPECT_EQ(events[1].message, "plain");
}

TEST(Log, RemovingTheSinkDisablesEvents) {
  { testing::LogCapture capture; }
  EXPECT_FALSE(enabled(Level::kError));
}

}  // namespace
}  // namespace kestrix::log

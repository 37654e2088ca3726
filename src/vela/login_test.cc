// Copyright (c) Kestrix developers.

#include "vela/login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_vela.h"
#include "testing/log_capture.h"
#include "testing/scripted_stream.h"

namespace kestrix::vela {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a whole frame with the payload given as text, so the cases can be written as strings.
Bytes FrameOf(uint8_t code, const std::string& payload) {
  return testing::FrameBytes(code, Bytes(payload.begin(), payload.end()));
}

TEST(SendCredentialsTest, WritesOneCredentialsFrameAndFlushes) {
  testing::ScriptedStream stream;
  ASSERT_TRUE(send_credentials(stream, auth::Credentials{"ab@c.d", "pw"}).ok());
  // The frame is the payload length 11 (3 + 6 + 2) and the code 0, then the payload: 0x00, the
  // user length 6 in two bytes, the user, and the password with no separator.
  const Bytes expected = {11, 0, 0x00, 0x00, 6, 'a', 'b', '@', 'c', '.', 'd', 'p', 'w'};
  EXPECT_EQ(stream.written(), expected);
  EXPECT_EQ(stream.flushes(), 1);
}

TEST(SendCredentialsTest, RefusesAnOversizedPayloadBeforeWritingAnything) {
  testing::ScriptedStream stream;
  // 3 + 253 + 0 = 256 bytes.
  Result<void> sent = send_credentials(stream, auth::Credentials{std::string(253, 'u'), ""});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(),
            "VELA protocol error: frame payload too large: 256 bytes (max 255)");
  // Neither bytes nor a flush reach the stream, because the size is refused before the write
  // starts.
  EXPECT_TRUE(stream.written().empty());
  EXPECT_EQ(stream.flushes(), 0);
}

TEST(SendCredentialsTest, AFailedWriteIsAnIoError) {
  testing::ScriptedStream stream;
  // The OS text of the failed write comes back unchanged after the "IO error: " prefix.
  stream.FailWrites("Broken pipe (os error 32)");
  Result<void> sent = send_credentials(stream, auth::Credentials{"u", "p"});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "IO error: Broken pipe (os error 32)");
}

TEST(WaitForLoginTest, VerdictsAndFailures) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // then, unless `then_timeout`, the end of the stream
    bool then_timeout = false;
    std::string permissions = "";                                     // expected on success
    types::RemoveReason refused = types::RemoveReason::kUnspecified;  // with refused_expected
    bool refused_expected = false;
    std::string error = "";  // the full text expected on failure
  };
  // Codes used: 3 is METADATA, 12 DISCONNECTED, 11 ERROR and 10 PING, and 4 and 40 are other known
  // codes that must be skipped. The last two cases give raw bytes, not FrameOf, to reach the
  // reader's own protocol errors: code 99 with an empty payload, and a header cut after one byte.
  const Case cases[] = {
      {.name = "METADATA",
       .frames = {FrameOf(3, "realtime,options")},
       .permissions = "realtime,options"},
      {.name = "other frames first are skipped",
       .frames = {FrameOf(10, ""), FrameOf(4, "x"), FrameOf(40, "12345678"), FrameOf(3, "p")},
       .permissions = "p"},
      {.name = "METADATA with invalid UTF-8",
       .frames = {FrameOf(3, "a\xFF")},
       .permissions = "a\xEF\xBF\xBD"},
      {.name = "DISCONNECTED",
       .frames = {FrameOf(12, std::string("\x00\x00", 2))},
       .refused = types::RemoveReason::kInvalidCredentials,
       .refused_expected = true},
      {.name = "DISCONNECTED with a short payload",
       .frames = {FrameOf(12, "\x06")},
       .refused = types::RemoveReason::kUnspecified,
       .refused_expected = true},
      {.name = "ERROR",
       .frames = {FrameOf(11, "bad password")},
       .error = "VELA connection error: server error during login: bad password"},
      {.name = "end of stream",
       .frames = {FrameOf(10, "")},
       .error = "VELA connection error: connection closed during login handshake"},
      {.name = "read time-out",
       .frames = {},
       .then_timeout = true,
       .error = "IO error: Resource temporarily unavailable (os error 11)"},
      {.name = "unknown code",
       .frames = {{0, 99}},
       .error = "VELA protocol error: unknown message code: 99"},
      {.name = "truncated header",
       .frames = {{5}},
       .error = "VELA protocol error: truncated VELA header: got 1 byte(s), expected 2"},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedStream stream;
    // Each script ends with End(). A case with no verdict therefore meets the end of the stream,
    // unless then_timeout puts a time-out before it, which is then met first.
    for (const Bytes& f : c.frames) stream.Bytes(f);
    if (c.then_timeout) stream.Timeout();
    stream.End();
    // Uses the default 10 s limit and no cap_read, so only the scripted stream decides the
    // outcome.
    Result<LoginResult> login = wait_for_login(stream);
    // A non-empty error makes this a failure case, and the verdict fields are then unused.
    if (!c.error.empty()) {
      ASSERT_FALSE(login.ok());
      EXPECT_EQ(login.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(login.ok()) << login.error();
    if (c.refused_expected) {
      // get_if gives null when the variant holds the other alternative, so a verdict of the wrong
      // kind fails the ASSERT_NE.
      const auto* refused = std::get_if<LoginResult::Disconnected>(&login->value);
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->reason, c.refused);
    } else {
      const auto* success = std::get_if<LoginResult::Success>(&login->value);
      ASSERT_NE(success, nullptr);
      EXPECT_EQ(success->permissions, c.permissions);
    }
  }
}

// Every read is told the time left of the overall limit; once none is left, the login fails as a
// read that timed out, without reading the verdict still queued.
TEST(WaitForLoginTest, TheOverallLimitCapsEachReadAndEndsTheWait) {
  testing::ScriptedStream stream;
  // A PING to skip and then the verdict means two reads, and so two calls to cap_read.
  stream.Bytes(FrameOf(10, "")).Bytes(FrameOf(3, "p"));
  std::vector<std::chrono::milliseconds> caps;
  Result<LoginResult> login =
      wait_for_login(stream, std::chrono::minutes(1),
                     [&](std::chrono::milliseconds left) { caps.push_back(left); });
  ASSERT_TRUE(login.ok()) << login.error();
  ASSERT_EQ(caps.size(), 2u);
  // The first cap should be just under 60000 ms; the 50 s bound only asks that nearly the whole
  // minute is left.
  EXPECT_GT(caps[0], std::chrono::seconds(50));
  // The deadline is fixed and time moves forward, so each later cap is no larger than the one
  // before.
  EXPECT_LE(caps[1], caps[0]);

  testing::ScriptedStream late;
  late.Bytes(FrameOf(3, "p"));
  // A zero limit leaves 0 ms at the first check, so the call fails with no read at all.
  login = wait_for_login(late, std::chrono::milliseconds(0));
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().text(), "IO error: Resource temporarily unavailable (os error 11)");
}

TEST(WaitForLoginTest, LogsSkippedFramesAndServerErrors) {
  testing::LogCapture log;
  testing::ScriptedStream stream;
  stream.Bytes(FrameOf(10, "")).Bytes(FrameOf(11, "try later"));
  ASSERT_FALSE(wait_for_login(stream).ok());
  const auto skipped = log.with_message("ignoring frame during login handshake");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::kTrace);
  // The code is logged by name: 10 appears as "Ping".
  EXPECT_EQ(skipped[0].fields.at("code"), "Ping");
  const auto errors = log.with_message("server error during login");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::kWarn);
  // The target is the streaming layer's kestrix::vela text, so a filter on that target catches
  // this warning.
  EXPECT_EQ(errors[0].target, "kestrix::vela");
  EXPECT_EQ(errors[0].fields.at("message"), "try later");
}

}  // namespace
}  // namespace kestrix::vela

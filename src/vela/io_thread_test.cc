// Copyright (c) Kestrix developers.
//
// The I/O thread's loop, run on the test thread over a scripted stream: how each read outcome
// ends or continues the connection, what the commands write, and how the loop ends.

#include "vela/io_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fake_vela.h"
#include "testing/log_capture.h"
#include "testing/scripted_stream.h"
#include "vela/event_test_util.h"
#include "vela/protocol.h"

namespace kestrix::vela {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

Bytes FrameOf(uint8_t code, const std::string& payload) {
  return testing::FrameBytes(code, Bytes(payload.begin(), payload.end()));
}

// Lends the test's stream to the loop, which owns (and closes) what it is given.
class Borrowed : public Stream {
 public:
  explicit Borrowed(Stream& stream) : stream_(stream) {}
  ReadResult read(uint8_t* buf, size_t n) override { return stream_.read(buf, n); }
  Result<void> write_all(std::span<const uint8_t> data) override { return stream_.write_all(data); }
  Result<void> flush() override { return stream_.flush(); }

 private:
  Stream& stream_;
};

class IoLoopTest : public ::testing::Test {
 protected:
  // Runs the loop to its end over `stream` with the commands queued beforehand; returns the
  // events the handler saw, in order.
  Events Run(testing::ScriptedStream& stream, std::vector<IoCommand> commands = {},
             bool drop_sender = false, std::function<void(const VelaEvent&)> also = nullptr) {
    auto [tx, rx] = make_channel<IoCommand>();
    for (IoCommand& c : commands) tx.send(std::move(c));
    if (drop_sender) tx.reset();
    Events events;  // touched only by the consumer until io_loop has joined it
    Result<EventRingPtr> ring = EventRing<VelaEvent>::start(
        64, kConsumerWait,
        [&](const VelaEvent& e) {
          events.push_back(Describe(e));
          if (also) also(e);
        },
        "io-test");
    EXPECT_TRUE(ring.ok());
    io_loop({.stream = std::make_unique<Borrowed>(stream),
             .commands = std::move(rx),
             .ring = std::move(ring).value(),
             .state = state_,
             .permissions = "perms",
             .derive_ohlcvc = true,
             .max_timeouts = 200,
             .silence = std::chrono::milliseconds(10000)});
    return events;
  }

  testing::LogCapture log_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

TEST_F(IoLoopTest, LoginSuccessComesFirstAndTheEndOfTheStreamComesLast) {
  testing::ScriptedStream stream;
  stream.Bytes(FrameOf(11, "hello")).Bytes(FrameOf(21, "")).End();
  EXPECT_EQ(Run(stream), (Events{"LoginSuccess(perms)", "ServerError(hello)", "RawData(21,0)",
                                 "Disconnected(Unspecified)"}));
  EXPECT_FALSE(state_->authenticated);
  EXPECT_FALSE(state_->shutdown);
  EXPECT_EQ(log_.with_message("VELA connection closed by server").size(), 1u);
  EXPECT_EQ(log_.with_message("vela-io thread exiting").size(), 1u);
}

// A time-out that cuts a frame (in its header, then in its payload) loses none of its bytes.
TEST_F(IoLoopTest, AReadTimeoutInsideAFrameResumesIt) {
  testing::ScriptedStream stream;
  stream.Bytes({3}).Timeout().Bytes({11, 'a'}).Timeout().Timeout().Bytes({'b', 'c'}).End();
  EXPECT_EQ(Run(stream),
            (Events{"LoginSuccess(perms)", "ServerError(abc)", "Disconnected(Unspecified)"}));
}

TEST_F(IoLoopTest, SilenceEndsTheConnectionOnlyAfterTheWholeLimit) {
  testing::ScriptedStream almost;
  for (int i = 0; i < 199; ++i) almost.Timeout();
  almost.Bytes(FrameOf(11, "x"));  // resets the count
  for (int i = 0; i < 199; ++i) almost.Timeout();
  almost.End();
  EXPECT_EQ(Run(almost),
            (Events{"LoginSuccess(perms)", "ServerError(x)", "Disconnected(Unspecified)"}));
  EXPECT_TRUE(log_.with_message("VELA read timed out (no data for 10000ms)").empty());

  testing::ScriptedStream silent;
  for (int i = 0; i < 200; ++i) silent.Timeout();
  silent.Bytes(FrameOf(11, "never read"));
  EXPECT_EQ(Run(silent), (Events{"LoginSuccess(perms)", "Disconnected(TimedOut)"}));
  EXPECT_FALSE(state_->authenticated);
  const auto warnings = log_.with_message("VELA read timed out (no data for 10000ms)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::kWarn);
  EXPECT_EQ(warnings[0].fields.at("timeout_ms"), "10000");
}

TEST_F(IoLoopTest, ReadErrorsEndTheConnection) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* fail;  // or nullptr
    std::string error;
  };
  const Case cases[] = {
      {"failed read",
       {},
       "Connection reset by peer (os error 104)",
       "IO error: Connection reset by peer (os error 104)"},
      {"unknown code", {0, 99}, nullptr, "VELA protocol error: unknown message code: 99"},
      {"end inside a header",
       {4},
       nullptr,
       "VELA protocol error: truncated VELA header: got 1 byte(s), expected 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    state_ = std::make_shared<SharedState>();
    testing::ScriptedStream stream;
    stream.Bytes(c.bytes);
    if (c.fail != nullptr) stream.Fail(c.fail);
    stream.End().Bytes(FrameOf(11, "never read"));
    EXPECT_EQ(Run(stream), (Events{"LoginSuccess(perms)", "Disconnected(Unspecified)"}));
    EXPECT_FALSE(state_->authenticated);
    const auto errors = log_.with_message("VELA read error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log::Level::kError);
    EXPECT_EQ(errors[0].fields.at("error"), c.error);
  }
}

TEST_F(IoLoopTest, CommandsAreWrittenInOrderAndShutdownSendsStop) {
  testing::ScriptedStream stream;
  for (int i = 0; i < 5; ++i) stream.Timeout();
  std::vector<IoCommand> commands;
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kQuote, Bytes(256, 1)}});  // too long
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kTrade, {0, 0, 0, 1, 0}}});
  commands.push_back({IoCommand::Shutdown{}});
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  EXPECT_EQ(Run(stream, std::move(commands)), (Events{"LoginSuccess(perms)"}));

  const Bytes expected = {1, 10, 0, /* PING */ 5, 22, 0, 0, 0, 1, 0, /* STOP */ 1, 32, 0};
  EXPECT_EQ(stream.written(), expected);
  EXPECT_EQ(stream.flushes(), 2);  // after the PING and after the STOP
  EXPECT_TRUE(state_->shutdown);
  EXPECT_TRUE(state_->authenticated);  // stopping is not a disconnect
  const auto failed = log_.with_message("failed to write frame");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].fields.at("error"),
            "VELA protocol error: frame payload too large: 256 bytes (max 255)");
  EXPECT_EQ(log_.with_message("sent STOP, I/O thread exiting").size(), 1u);
  EXPECT_GT(stream.reads(), 0);
  EXPECT_FALSE(stream.exhausted());  // no read after the STOP
}

TEST_F(IoLoopTest, AFailedWriteIsLoggedAndTheLoopGoesOn) {
  testing::ScriptedStream stream;
  stream.Timeout().Bytes(FrameOf(11, "still reading")).End();
  stream.FailWrites("Broken pipe (os error 32)");
  std::vector<IoCommand> commands;
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  EXPECT_EQ(
      Run(stream, std::move(commands)),
      (Events{"LoginSuccess(perms)", "ServerError(still reading)", "Disconnected(Unspecified)"}));
  const auto failed = log_.with_message("failed to write frame");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].fields.at("error"), "IO error: Broken pipe (os error 32)");
}

TEST_F(IoLoopTest, TheLoopEndsWhenEveryCommandSenderHasGone) {
  testing::ScriptedStream stream;
  for (int i = 0; i < 5; ++i) stream.Timeout();
  EXPECT_EQ(Run(stream, {}, /*drop_sender=*/true), (Events{"LoginSuccess(perms)"}));
  EXPECT_TRUE(state_->shutdown);
  EXPECT_TRUE(stream.written().empty());  // no STOP on this way out
  EXPECT_EQ(log_.with_message("command channel disconnected, I/O thread exiting").size(), 1u);
}

TEST_F(IoLoopTest, DisconnectsFromTheServer) {
  // A permanent reason stops the loop after its pass: nothing after it is read.
  testing::ScriptedStream permanent;
  permanent.Bytes(FrameOf(12, std::string("\x00\x06", 2))).Bytes(FrameOf(11, "never read"));
  EXPECT_EQ(Run(permanent),
            (Events{"LoginSuccess(perms)", "Disconnected(AccountAlreadyConnected)"}));
  EXPECT_TRUE(state_->shutdown);
  EXPECT_FALSE(state_->authenticated);
  EXPECT_FALSE(permanent.exhausted());

  // Any other reason suspends the session but the loop reads on, and METADATA resumes it.
  state_ = std::make_shared<SharedState>();
  testing::ScriptedStream passing;
  passing.Bytes(FrameOf(12, std::string("\x00\x04", 2))).Bytes(FrameOf(3, "again")).End();
  EXPECT_EQ(Run(passing), (Events{"LoginSuccess(perms)", "Disconnected(TimedOut)",
                                  "LoginSuccess(again)", "Disconnected(Unspecified)"}));
  EXPECT_FALSE(state_->shutdown);
}

// A handler that throws takes the consumer with it. The loop must not wait forever on the full
// ring: it ends the connection instead.
TEST_F(IoLoopTest, AConsumerThatHasGoneEndsTheConnection) {
  testing::ScriptedStream stream;
  for (int i = 0; i < 1000; ++i) stream.Bytes(FrameOf(11, "e"));
  Events events = Run(stream, {}, false, [](const VelaEvent& e) {
    if (e.get_if<ControlEvent>()->get_if<ControlEvent::ServerError>()) {
      throw std::runtime_error("handler bug");
    }
  });
  EXPECT_EQ(events, (Events{"LoginSuccess(perms)", "ServerError(e)"}));
  EXPECT_FALSE(state_->authenticated);
  EXPECT_FALSE(stream.exhausted());
  EXPECT_EQ(log_.with_message("event consumer has gone; ending the VELA connection").size(), 1u);
}

}  // namespace
}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.
//
// The I/O thread's loop, run on the test thread over a scripted stream: how each read outcome
// ends or continues the connection, what the commands write, and how the loop ends.

#include "vela/io_thread.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/event_text.h"
#include "testing/fake_vela.h"
#include "testing/fit_writer.h"
#include "testing/in_child.h"
#include "testing/log_capture.h"
#include "testing/scripted_stream.h"
#include "testing/trade_ticks.h"
#include "vela/protocol.h"

namespace kestrix::vela {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

Bytes FrameOf(uint8_t code, const std::string& payload) {
  return testing::FrameBytes(code, Bytes(payload.begin(), payload.end()));
}

const Bytes kStopFrame = {1, 32, 0};

// Lends the test's stream to the loop, which owns (and closes) what it is given. `on_read`, if
// set, runs at the start of every read with the read's number (1 first): what the client's other
// threads do while the loop waits on the socket.
class Borrowed : public Stream {
 public:
  Borrowed(Stream& stream, std::function<void(int)> on_read)
      : stream_(stream), on_read_(std::move(on_read)) {}
  ReadResult read(uint8_t* buf, size_t n) override {
    if (on_read_) on_read_(++reads_);
    return stream_.read(buf, n);
  }
  ReadResult read_arrived(uint8_t* buf, size_t n) override {
    if (on_read_) on_read_(++reads_);
    return stream_.read_arrived(buf, n);
  }
  Result<void> write_all(std::span<const uint8_t> data) override { return stream_.write_all(data); }
  Result<void> flush() override { return stream_.flush(); }

 private:
  Stream& stream_;
  std::function<void(int)> on_read_;
  int reads_ = 0;
};

// What a loop on another thread writes, for the test thread to wait for.
class WriteLog {
 public:
  void Add(std::span<const uint8_t> data) {
    std::lock_guard lock(mu_);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    changed_.notify_all();
  }

  // Waits until exactly `bytes` have been written; false when a guard against a hang passed
  // first.
  bool WaitFor(const Bytes& bytes) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return bytes_ == bytes; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Bytes bytes_;
};

// Borrowed, with every write also copied to `log`.
class Logged : public Borrowed {
 public:
  Logged(Stream& stream, std::function<void(int)> on_read, WriteLog& log)
      : Borrowed(stream, std::move(on_read)), log_(log) {}
  Result<void> write_all(std::span<const uint8_t> data) override {
    Result<void> written = Borrowed::write_all(data);
    if (written.ok()) log_.Add(data);
    return written;
  }

 private:
  WriteLog& log_;
};

class IoLoopTest : public ::testing::Test {
 protected:
  // Runs the loop to its end over `stream` with the commands queued beforehand; returns the
  // events the handler saw, in order.
  Events Run(testing::ScriptedStream& stream, std::vector<IoCommand> commands = {},
             bool drop_sender = false, std::function<void(const VelaEvent&)> also = nullptr,
             std::function<void(int)> on_read = nullptr) {
    auto [tx, rx] = make_channel<IoCommand>();
    for (IoCommand& c : commands) tx.send(std::move(c));
    if (drop_sender) tx.reset();
    sender_ = &tx;
    Events events;  // touched only by the consumer until io_loop has joined it
    Result<EventRingPtr> ring = EventRing<VelaEvent>::start(
        64, kConsumerWait,
        [&](const VelaEvent& e) {
          events.push_back(Describe(e));
          if (also) also(e);
        },
        "io-test");
    EXPECT_TRUE(ring.ok());
    ring_ = ring->get();
    io_loop(Args(std::make_unique<Borrowed>(stream, std::move(on_read)), std::move(rx),
                 std::move(ring).value()));
    return events;
  }

  // Starts the loop on a thread of its own, with a consumer that takes no event until `released`
  // is set; the events it took are in `events` once the thread has been joined.
  std::thread StartHeld(std::unique_ptr<Stream> stream, CommandReceiver rx,
                        std::atomic<bool>& released, Events& events) {
    Result<EventRingPtr> ring = EventRing<VelaEvent>::start(
        64, kConsumerWait,
        [&released, &events](const VelaEvent& e) {
          released.wait(false);
          events.push_back(Describe(e));
        },
        "io-test");
    EXPECT_TRUE(ring.ok());
    return std::thread(
        [args = Args(std::move(stream), std::move(rx), std::move(ring).value())]() mutable {
          io_loop(std::move(args));
        });
  }

  IoThreadArgs Args(std::unique_ptr<Stream> stream, CommandReceiver rx, EventRingPtr ring) {
    return {.stream = std::move(stream),
            .commands = std::move(rx),
            .ring = std::move(ring),
            .state = state_,
            .permissions = "perms",
            .derive_ohlcvc = true,
            .max_timeouts = 200,
            .silence = std::chrono::milliseconds(10000)};
  }

  testing::LogCapture log_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
  EventRing<VelaEvent>* ring_ = nullptr;  // the running loop's
  CommandSender* sender_ = nullptr;       // the running loop's commands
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

// Scripts 200 server errors, then the end of the stream; gives the events the loop hands over
// for them, through many laps of a small ring.
Events ManyServerErrors(testing::ScriptedStream& stream) {
  Events want = {"LoginSuccess(perms)"};
  for (int i = 0; i < 200; ++i) {
    stream.Bytes(FrameOf(11, std::to_string(i)));
    want.push_back("ServerError(" + std::to_string(i) + ")");
  }
  stream.End();
  want.push_back("Disconnected(Unspecified)");
  return want;
}

// A ring started without a thread has the loop for its consumer: every event reaches the handler
// on the loop's own thread, in order, through many laps of the ring and at the end.
TEST_F(IoLoopTest, ARingWithoutAThreadIsConsumedByTheLoop) {
  testing::ScriptedStream stream;
  const Events want = ManyServerErrors(stream);
  const std::thread::id loop = std::this_thread::get_id();
  Events events;
  auto [tx, rx] = make_channel<IoCommand>();
  io_loop(Args(std::make_unique<Borrowed>(stream, nullptr), std::move(rx),
               EventRing<VelaEvent>::start_without_thread(64, [&](const VelaEvent& e) {
                 EXPECT_EQ(std::this_thread::get_id(), loop);
                 events.push_back(Describe(e));
               })));
  EXPECT_EQ(events, want);
}

// A ring without a thread runs the handler on the loop's thread. A handler that forks there
// leaves the child's copy of the loop to end at once, with the rest of the batch unhandled, nothing
// more read and the queued command unwritten: io_loop() returns in the child. The parent's loop
// goes on to the end.
TEST_F(IoLoopTest, AHandlerThatForksOnTheLoopsThreadEndsTheChildsLoopAtOnce) {
  testing::ScriptedStream stream;
  const Events want = ManyServerErrors(stream);
  auto [tx, rx] = make_channel<IoCommand>();
  const pid_t parent = getpid();
  Events events;
  struct Counts {
    int reads = 0;
    int writes = 0;
    size_t events = 0;
  } at_fork;
  pid_t child = -1;
  io_loop(Args(std::make_unique<Borrowed>(stream, nullptr), std::move(rx),
               EventRing<VelaEvent>::start_without_thread(64, [&](const VelaEvent& e) {
                 events.push_back(Describe(e));
                 if (events.size() != 10) return;  // amid the first hand-over of 64
                 // Queued before the fork: the parent's loop writes it, the child's must not.
                 tx.send({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
                 at_fork = {stream.reads(), stream.write_calls(), events.size()};
                 child = fork();
               })));
  if (getpid() != parent) {
    _exit(testing::Verdict({events.size() == at_fork.events, stream.reads() == at_fork.reads,
                            stream.write_calls() == at_fork.writes}));
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(testing::AwaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(30)),
            0);
  EXPECT_EQ(events, want);
  EXPECT_EQ(stream.written(), (Bytes{1, 10, 0}));  // the PING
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

// A write that the stream refuses ends the session, but only after the frames that had already
// arrived (up to a read that would wait): whatever ends that reading, the write's error and the
// Disconnected come last, and no frame after it is read. A server's permanent disconnect among
// those frames is the session's end itself. Requests are refused from the failure on, whatever
// the frames say. A refused STOP during the client's own stop says nothing.
TEST_F(IoLoopTest, AWriteTheStreamRefusesEndsTheSessionAfterWhatHadArrived) {
  const Events before = {"LoginSuccess(perms)", "ServerError(before)"};
  const Events refused = {"Error(IO error: Connection timed out (os error 110))",
                          "Disconnected(Unspecified)"};
  struct Case {
    const char* name;
    std::function<void(testing::ScriptedStream&)> arrived;  // after the frame before the failure
    Events events;                                          // from there on
  };
  const Case cases[] = {
      {"nothing more yet",
       [](testing::ScriptedStream& s) { s.Bytes(FrameOf(11, "arrived")).Timeout(); },
       {"ServerError(arrived)", refused[0], refused[1]}},
      {"the end of the stream",
       [](testing::ScriptedStream& s) { s.Bytes(FrameOf(11, "arrived")).End(); },
       {"ServerError(arrived)", refused[0], refused[1]}},
      {"a failed read",
       [](testing::ScriptedStream& s) {
         s.Bytes(FrameOf(11, "arrived")).Fail("Connection reset by peer (os error 104)");
       },
       {"ServerError(arrived)", refused[0], refused[1]}},
      {"a login resumed",
       [](testing::ScriptedStream& s) { s.Bytes(FrameOf(3, "again")).Timeout(); },
       {"LoginSuccess(again)", refused[0], refused[1]}},
      {"a permanent disconnect",
       [](testing::ScriptedStream& s) { s.Bytes(FrameOf(12, std::string("\x00\x06", 2))); },
       {"Disconnected(AccountAlreadyConnected)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    state_ = std::make_shared<SharedState>();
    testing::ScriptedStream stream;
    stream.Bytes(FrameOf(11, "before"));
    c.arrived(stream);
    stream.Bytes(FrameOf(11, "never read")).End();
    stream.FailWrites("Connection timed out (os error 110)");
    std::vector<IoCommand> commands;
    commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
    commands.push_back({IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
    std::vector<bool> authenticated;  // as the handler finds it, after the events before
    Events expected = before;
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(Run(stream, std::move(commands), false,
                  [&](const VelaEvent&) { authenticated.push_back(state_->authenticated); }),
              expected);
    EXPECT_EQ(std::vector<bool>(authenticated.begin() + 2, authenticated.end()),
              std::vector<bool>(c.events.size(), false));
    EXPECT_FALSE(state_->authenticated);
    EXPECT_FALSE(stream.exhausted());
    const auto failed = log_.with_message("failed to write frame");
    ASSERT_EQ(failed.size(), 1u);  // the second PING is never tried
    EXPECT_EQ(failed[0].fields.at("error"), "IO error: Connection timed out (os error 110)");
  }

  state_ = std::make_shared<SharedState>();
  testing::ScriptedStream stopping;
  stopping.Timeout().End();
  stopping.FailWrites("Broken pipe (os error 32)");
  std::vector<IoCommand> stop;
  stop.push_back({IoCommand::Shutdown{}});
  EXPECT_EQ(Run(stopping, std::move(stop)), (Events{"LoginSuccess(perms)"}));
  EXPECT_TRUE(state_->authenticated);  // stopping is not a disconnect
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
  EXPECT_TRUE(permanent.written().empty());  // the server stopped: no STOP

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

// A client's stop that lands while the loop waits on the socket is the client's, whatever the
// read brings: the loop publishes nothing more (the frame just read included), sends STOP unless
// the server has already ended the connection, and reads no further.
TEST_F(IoLoopTest, AClientStopDuringAReadEndsTheLoopQuietly) {
  struct Case {
    const char* name;
    Bytes bytes;  // what the read brings
    bool end;     // or the end of the stream
    bool stop_sent;
  };
  const Case cases[] = {
      {"a frame", FrameOf(11, "late"), false, true},
      {"a permanent disconnect", FrameOf(12, std::string("\x00\x06", 2)), false, true},
      {"a passing disconnect", FrameOf(12, std::string("\x00\x04", 2)), false, true},
      {"the end of the stream", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = std::make_shared<SharedState>();
    testing::ScriptedStream stream;
    stream.Bytes(FrameOf(11, "early")).Bytes(c.bytes);
    if (c.end) stream.End();
    stream.Bytes(FrameOf(11, "never read"));
    EXPECT_EQ(Run(stream, {}, false, nullptr,
                  [this](int read) {
                    if (read == 2) state_->request_shutdown();  // as VelaClient::shutdown does
                  }),
              (Events{"LoginSuccess(perms)", "ServerError(early)"}));
    EXPECT_EQ(stream.written(), c.stop_sent ? kStopFrame : Bytes{});
    EXPECT_FALSE(stream.exhausted());
    EXPECT_TRUE(state_->authenticated);  // the client clears it itself
  }
}

// The other order: the server's permanent disconnect is applied first, so the client's stop
// that follows finds the flag already set and adds nothing.
TEST_F(IoLoopTest, AServerStopBeforeTheClientsKeepsItsEvents) {
  testing::ScriptedStream stream;
  stream.Bytes(FrameOf(12, std::string("\x00\x00", 2))).Bytes(FrameOf(11, "never read"));
  bool client_stop_acted = true;
  EXPECT_EQ(Run(stream, {}, false,
                [&](const VelaEvent& e) {
                  if (e.get_if<ControlEvent>()->get_if<ControlEvent::Disconnected>()) {
                    client_stop_acted = !state_->request_shutdown();
                  }
                }),
            (Events{"LoginSuccess(perms)", "Disconnected(InvalidCredentials)"}));
  EXPECT_FALSE(client_stop_acted);
  EXPECT_TRUE(stream.written().empty());
  EXPECT_FALSE(stream.exhausted());
}

// The shared state changes before the frame's events go out, so that a handler always finds the
// state its event announces.
TEST_F(IoLoopTest, TheStateChangesBeforeTheEventIsPublished) {
  const Bytes spy = {0x06, 0x03, 'S', 'P', 'Y', 0x00};
  testing::ScriptedStream stream;
  stream.Bytes(testing::FrameBytes(20, testing::Concat(testing::Be32(9), spy)))
      .Bytes(FrameOf(12, std::string("\x00\x04", 2)))
      .Bytes(FrameOf(3, "again"))
      .Bytes(FrameOf(30, std::string(1, '\0')))
      .End();
  std::vector<std::string> seen;  // touched only by the consumer until io_loop has joined it
  std::atomic<int> handled{0};
  Run(
      stream, {}, false,
      [&](const VelaEvent& e) {
        seen.push_back(Describe(e) + " auth=" + (state_->authenticated ? "1" : "0") +
                       " contracts=" + std::to_string(state_->contracts.snapshot().size()));
        handled.fetch_add(1);
      },
      [&](int read) {
        // Each frame makes one event: the loop moves on only once the handler has seen it, so
        // that what the handler finds is what the loop had done when it published.
        for (int i = 0; i < 20000 && handled.load() < read; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "LoginSuccess(perms) auth=1 contracts=0",
                      "ContractAssigned(9,SPY STOCK) auth=1 contracts=1",
                      "Disconnected(TimedOut) auth=0 contracts=1",
                      "LoginSuccess(again) auth=1 contracts=1",
                      "MarketOpen auth=1 contracts=0",
                      "Disconnected(Unspecified) auth=0 contracts=0",
                  }));
}

// A handler that throws on a quiet stream ends the connection at the loop's next pass, not at
// its next publish.
TEST_F(IoLoopTest, AConsumerThatHasGoneIsNoticedOnAQuietStream) {
  testing::ScriptedStream stream;
  for (int i = 0; i < 50; ++i) stream.Timeout();
  stream.End();
  Events events = Run(
      stream, {}, false, [](const VelaEvent&) { throw std::runtime_error("handler bug"); },
      [this](int read) {
        if (read != 1) return;
        // Bounded: a consumer that never leaves fails the expectations below.
        for (int i = 0; i < 20000 && !ring_->consumer_gone(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  EXPECT_EQ(events, (Events{"LoginSuccess(perms)"}));
  EXPECT_FALSE(state_->authenticated);
  EXPECT_FALSE(state_->shutdown);
  EXPECT_FALSE(stream.exhausted());
  EXPECT_EQ(stream.reads(), 1);
  EXPECT_EQ(log_.with_message("event consumer has gone; ending the VELA connection").size(), 1u);
}

// Back pressure holds back reading only. A consumer that takes no event until it is released lets
// the loop fill the ring (64 slots: the login's event and 63 frames') and then read nothing more;
// the loop still writes every command as it comes (a PING, a subscription, more PINGs), and a stop
// still sends STOP at once. Released instead of stopped, the consumer gets what a consumer that
// keeps up gets, in the same order. Both for frames decoded straight into the ring (ticks) and
// for frames whose events are made first (server errors).
TEST_F(IoLoopTest, AFullRingHoldsBackReadingOnly) {
  struct Script {
    const char* name;
    std::vector<Bytes> frames;
  };
  Script errors{"server errors", {}};
  Script ticks{"ticks", {}};
  const testing::TickStream trades = testing::MakeTradeTicks(200);
  for (size_t i = 0; i < trades.size(); ++i) {
    errors.frames.push_back(FrameOf(11, std::to_string(i)));
    const std::span<const uint8_t> payload = trades.payload(i);
    ticks.frames.push_back(testing::FrameBytes(22, Bytes(payload.begin(), payload.end())));
  }
  constexpr int kFullAtRead = 64;  // the first frame whose event finds no room
  const IoCommand::WriteFrame ping{StreamMsgType::kPing, build_ping_payload()};
  const IoCommand::WriteFrame subscription{StreamMsgType::kTrade, {0, 0, 0, 1, 0}};
  const Bytes ping_bytes = {1, 10, 0};
  const Bytes subscription_bytes = {5, 22, 0, 0, 0, 1, 0};

  for (const Script& script : {errors, ticks}) {
    auto scripted = [&] {
      auto stream = std::make_unique<testing::ScriptedStream>();
      for (const Bytes& frame : script.frames) stream->Bytes(frame);
      stream->End();
      return stream;
    };
    state_ = std::make_shared<SharedState>();
    const Events all = Run(*scripted());  // a consumer that keeps up
    // One event per frame, between the login's and the end's.
    ASSERT_EQ(all.size(), script.frames.size() + 2) << script.name;

    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(script.name) + (stop ? ", stopped" : ", released"));
      state_ = std::make_shared<SharedState>();
      const std::unique_ptr<testing::ScriptedStream> stream = scripted();
      auto channel = make_channel<IoCommand>();
      CommandSender& tx = channel.first;
      WriteLog log;
      std::atomic<int> reads = 0;
      std::atomic<bool> released = false;
      Events events;  // the consumer's until the loop's thread has been joined
      auto on_read = [&](int read) {
        reads = read;
        if (read != kFullAtRead) return;
        tx.send({ping});
        tx.send({subscription});
      };
      std::thread io = StartHeld(std::make_unique<Logged>(*stream, on_read, log),
                                 std::move(channel.second), released, events);

      Bytes written = testing::Concat(ping_bytes, subscription_bytes);
      bool served = log.WaitFor(written);
      for (int i = 0; served && i < 3; ++i) {
        tx.send({ping});
        written = testing::Concat(written, ping_bytes);
        served = log.WaitFor(written);
      }
      EXPECT_TRUE(served);
      EXPECT_EQ(reads, kFullAtRead);  // nothing read while the ring is full
      if (stop) {
        state_->request_shutdown();  // as VelaClient::shutdown does
        tx.send({IoCommand::Shutdown{}});
        EXPECT_TRUE(log.WaitFor(testing::Concat(written, kStopFrame)));
        EXPECT_EQ(reads, kFullAtRead);
      }
      released = true;
      released.notify_all();
      io.join();
      EXPECT_EQ(events, stop ? Events(all.begin(), all.begin() + 64) : all);
    }
  }
}

// A frame that waits for room in a full ring when a write is refused is not lost: once the
// consumer frees room, it goes out (a trade's derived bar, a contract's event whose id is already
// in the map, a whole tick), then the frames that had already arrived, then the write's error and
// the Disconnected. On the client's own stop instead, the frame in hand is not published: the
// stop waits for no consumer, and the consumer gets what the ring held.
TEST_F(IoLoopTest, AFrameWaitingForRoomOutlivesARefusedWriteButNotAStop) {
  const Bytes bar = testing::fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102});
  const Bytes trade =
      testing::fit_row({5, 34200100, 0, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0, 8, 20240102});
  const std::string spy("\x00\x00\x00\x09\x06\x03SPY\x00", 10);
  struct Case {
    const char* name;
    int fillers;  // frames after the server's bar: the ring then holds this plus 2 events
    Bytes in_hand;
    Events in_hand_events;
  };
  const Case cases[] = {
      {"bar waits",
       61,
       testing::FrameBytes(22, trade),
       {"Trade(5,price=112,size=50)", "Ohlcvc(5,o=100,h=112,l=95,c=112,v=750,n=11)"}},
      {"contract waits", 62, FrameOf(20, spy), {"ContractAssigned(9,SPY STOCK)"}},
      {"tick waits",
       62,
       testing::FrameBytes(22, trade),
       {"Trade(5,price=112,size=50)", "Ohlcvc(5,o=100,h=112,l=95,c=112,v=750,n=11)"}},
  };
  const Bytes ping_bytes = {1, 10, 0};
  for (const Case& c : cases) {
    Events all = {"LoginSuccess(perms)", "Ohlcvc(5,o=100,h=110,l=95,c=105,v=700,n=10)"};
    for (int i = 0; i < c.fillers; ++i) all.push_back("ServerError(" + std::to_string(i) + ")");
    all.insert(all.end(), c.in_hand_events.begin(), c.in_hand_events.end());
    all.push_back("ServerError(arrived)");
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stop ? ", client stop" : ", refused write"));
      state_ = std::make_shared<SharedState>();
      testing::ScriptedStream stream;
      stream.Bytes(testing::FrameBytes(24, bar));
      for (int i = 0; i < c.fillers; ++i) stream.Bytes(FrameOf(11, std::to_string(i)));
      stream.Bytes(c.in_hand).Bytes(FrameOf(11, "arrived")).Timeout();
      stream.Bytes(FrameOf(11, "never read")).End();
      if (!stop) stream.FailWrites("Broken pipe (os error 32)");
      const int in_hand_read = 2 + c.fillers;
      auto channel = make_channel<IoCommand>();
      CommandSender& tx = channel.first;
      WriteLog log;
      std::atomic<bool> released = false;
      Events events;  // the consumer's until the loop's thread has been joined
      auto on_read = [&](int read) {
        if (read == in_hand_read) tx.send({IoCommand::WriteFrame{StreamMsgType::kPing, {0}}});
      };
      std::thread io = StartHeld(std::make_unique<Logged>(stream, on_read, log),
                                 std::move(channel.second), released, events);
      if (stop) {
        // The PING written shows the loop waiting for room with the frame in hand.
        EXPECT_TRUE(log.WaitFor(ping_bytes));
        state_->request_shutdown();  // as VelaClient::shutdown does
        tx.send({IoCommand::Shutdown{}});
        EXPECT_TRUE(log.WaitFor(testing::Concat(ping_bytes, kStopFrame)));
      } else {
        // Bounded: a loop that never takes the PING fails the expectations below.
        for (int i = 0; i < 10000 && state_->authenticated; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(state_->authenticated);  // requests are refused at once
      }
      released = true;
      released.notify_all();
      io.join();
      Events expected(all.begin(), all.begin() + (stop ? 64 : all.size()));
      if (!stop) {
        expected.push_back("Error(IO error: Broken pipe (os error 32))");
        expected.push_back("Disconnected(Unspecified)");
      }
      EXPECT_EQ(events, expected);
      EXPECT_FALSE(stream.exhausted());  // nothing after a read that would wait
    }
  }
}

// The server's permanent disconnect, read while the ring is full, is the server's stop, not the
// client's: its event goes out once the consumer frees room, and meanwhile the loop, on its way
// out, writes nothing (neither the commands nor a STOP).
TEST_F(IoLoopTest, AServerStopAtAFullRingStillGoesOut) {
  testing::ScriptedStream stream;
  for (int i = 1; i < 64; ++i) stream.Bytes(FrameOf(11, std::to_string(i)));
  stream.Bytes(FrameOf(12, std::string("\x00\x06", 2))).Bytes(FrameOf(11, "never read"));
  std::atomic<bool> released = false;
  std::thread releaser;
  Events expected = {"LoginSuccess(perms)"};
  for (int i = 1; i < 64; ++i) expected.push_back("ServerError(" + std::to_string(i) + ")");
  expected.push_back("Disconnected(AccountAlreadyConnected)");
  EXPECT_EQ(Run(
                stream, {}, false, [&](const VelaEvent&) { released.wait(false); },
                [&](int read) {
                  if (read != 64) return;
                  // Once the loop has had the time to find the ring full.
                  releaser = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    sender_->send({IoCommand::WriteFrame{StreamMsgType::kPing, {0}}});
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    released = true;
                    released.notify_all();
                  });
                }),
            expected);
  releaser.join();
  EXPECT_TRUE(stream.written().empty());
  EXPECT_FALSE(stream.exhausted());
  EXPECT_TRUE(state_->shutdown);
  EXPECT_FALSE(state_->authenticated);
}

}  // namespace
}  // namespace kestrix::vela

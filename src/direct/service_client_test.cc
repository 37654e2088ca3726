// Copyright (c) Kestrix developers.

#include "direct/service_client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "direct/cancellation.h"
#include "direct/channel.h"
#include "testing/clear_proxies.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"

namespace kestrix::direct {
namespace {

using testing::FakeKora;
using testing::KoraAnswer;

constexpr char kPath[] = "/BetaEndpoints.BetaVelmora/GetStockListSymbols";
// The configuration's largest response message, which a client gives every service client it
// makes (the same in both presets).
const size_t kLimit = DirectConfig{}.kora_max_message_size;

// A ResponseData message of exactly `size` bytes (size > 6): field 1 with a 4-byte length.
std::string ResponseOfSize(size_t size) {
  const size_t payload = size - 5;
  std::string m = "\x0a";
  for (size_t v = payload, i = 0; i < 4; ++i, v >>= 7) {
    m.push_back(static_cast<char>((v & 0x7f) | (i < 3 ? 0x80 : 0)));
  }
  m.append(payload, 'x');
  return m;
}

struct Read {
  std::vector<decode::ResponseData> chunks;
  Status status;
};

class ServiceClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ClearProxyEnvironment(); }

  void SetUp() override {
    Result<std::shared_ptr<grpc::Channel>> channel = open_channel(
        {.tls = false, .host = "127.0.0.1", .port = kora_.port()}, DirectConfig::dev(), Wiring{});
    ASSERT_TRUE(channel.ok()) << channel.error();
    channel_ = std::move(channel).value();
  }

  // Every call of a test runs on the fixture's queues, so that each starts on a queue that an
  // earlier call may have left.
  ResponseStream Call(std::string_view request = "request", const Cancellation* cancel = nullptr,
                      const char* path = kPath) {
    BetaVelmoraClient client(channel_, queues_);
    client.set_max_decoding_message_size(kLimit);
    return client.Call(path, request, cancel);
  }

  Read ReadAll(std::string_view request = "request") {
    ResponseStream stream = Call(request);
    Read read;
    decode::ResponseData chunk;
    while (stream.Next(&chunk)) read.chunks.push_back(std::move(chunk));
    read.status = EndStatus(stream);
    EXPECT_FALSE(stream.Next(&chunk)) << "a finished stream stays finished";
    return read;
  }

  FakeKora kora_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<QueuePool> queues_ = std::make_shared<QueuePool>();
};

TEST_F(ServiceClientTest, SendsTheRequestBytesOnThePath) {
  const std::string request("\x0a\x00\x12\x00\xff", 5);
  ReadAll(request);
  ASSERT_EQ(kora_.request_count(), 1u);
  EXPECT_EQ(kora_.requests()[0].path, kPath);
  EXPECT_EQ(kora_.requests()[0].body, request);
}

TEST_F(ServiceClientTest, EmptyStreamEndsOk) {
  Read read = ReadAll();
  EXPECT_TRUE(read.chunks.empty());
  EXPECT_EQ(read.status.code, 0);
}

TEST_F(ServiceClientTest, ChunksArriveDecodedInOrder) {
  const auto table = testing::MakeTable({"symbol"}, {{testing::TextCell("AAPL")}});
  kora_.Answer(kPath, {.messages = {testing::PlainChunk(table), testing::ZstdChunk(table)}});
  Read read = ReadAll();
  EXPECT_EQ(read.status.code, 0);
  ASSERT_EQ(read.chunks.size(), 2u);
  EXPECT_FALSE(read.chunks[0].compression_description.has_value());
  EXPECT_EQ(read.chunks[0].compressed_data, testing::TableBytes(table));
  ASSERT_TRUE(read.chunks[1].compression_description.has_value());
  EXPECT_EQ(read.chunks[1].compression_description->algo, decode::kCompressionZstd);
}

TEST_F(ServiceClientTest, MessageSizeLimitIsInclusive) {
  kora_.Answer(kPath, {.messages = {ResponseOfSize(kLimit)}});
  Read read = ReadAll();
  EXPECT_EQ(read.status.code, 0);
  ASSERT_EQ(read.chunks.size(), 1u);
  EXPECT_EQ(read.chunks[0].compressed_data.size(), kLimit - 5);
}

TEST_F(ServiceClientTest, MessageOverTheLimitFailsWithOutOfRange) {
  const std::string ok = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  kora_.Answer(kPath, {.messages = {ok, ResponseOfSize(kLimit + 1), ok}});
  Read read = ReadAll();
  EXPECT_EQ(read.chunks.size(), 1u) << "the chunk before the large one was delivered";
  EXPECT_EQ(read.status.code, 11);
  EXPECT_EQ(read.status.message, "Error, decoded message length too large: found " +
                                     std::to_string(kLimit + 1) +
                                     " bytes, the limit is: " + std::to_string(kLimit) + " bytes");
}

TEST_F(ServiceClientTest, MessageAboveGrpcOwnCapGetsGrpcOwnStatus) {
  // Above the channel's 64 MiB receive cap gRPC rejects the message itself, before our check:
  // the status is gRPC's (resource exhausted), not our code 11.
  kora_.Answer(kPath, {.messages = {ResponseOfSize(64 * 1024 * 1024 + 1)}});
  Read read = ReadAll();
  EXPECT_TRUE(read.chunks.empty());
  EXPECT_EQ(read.status.code, static_cast<int>(grpc::StatusCode::RESOURCE_EXHAUSTED))
      << read.status.message;
}

TEST_F(ServiceClientTest, MessageThatIsNoResponseDataFailsWithInternal) {
  const std::string cases[] = {
      std::string("\x0a\x05"
                  "ab",
                  4),              // compressed_data cut short
      std::string("\x08\xff", 2),  // a varint that never ends
      std::string("\x0f", 1),      // wire type 7
  };
  for (const std::string& bad : cases) {
    kora_.Answer(kPath, {.messages = {bad}});
    Read read = ReadAll();
    EXPECT_TRUE(read.chunks.empty());
    EXPECT_EQ(read.status.code, 13);
    Result<decode::ResponseData> decoded = decode::decode_response_data(bad);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(read.status.message, decoded.error().detail());
    EXPECT_EQ(read.status.message.rfind("failed to decode Protobuf message: ", 0), 0u);
  }
}

TEST_F(ServiceClientTest, CompressedMessageGetsGrpcOwnStatus) {
  // The channel offers identity only, so a message with the compressed flag set fails the call.
  // The framing errors for that flag are made inside gRPC core: their texts cannot be matched,
  // and the status stays gRPC's own (unimplemented, naming the algorithm).
  const std::string ok = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  kora_.Answer(kPath, {.messages = {ok, ok}, .gzip = true});
  Read read = ReadAll();
  EXPECT_EQ(read.status.code, static_cast<int>(grpc::StatusCode::UNIMPLEMENTED));
  EXPECT_EQ(read.status.message, "Compression algorithm 'gzip' is disabled.");
}

TEST_F(ServiceClientTest, ServerStatusEndsTheStream) {
  const std::string ok = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  struct Case {
    std::vector<std::string> messages;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{}, 14, "down for maintenance"},     // trailers only
      {{ok, ok}, 5, "no data for symbol"},  // after chunks
      {{ok}, 16, ""},                       // no message
  };
  for (const Case& c : cases) {
    kora_.Answer(kPath, {.messages = c.messages, .code = c.code, .message = c.message});
    Read read = ReadAll();
    EXPECT_EQ(read.chunks.size(), c.messages.size());
    EXPECT_EQ(read.status.code, c.code);
    EXPECT_EQ(read.status.message, c.message);
  }
}

TEST_F(ServiceClientTest, HeldStreamDeliversOnceReleased) {
  auto gate = std::make_shared<testing::Gate>();
  const std::string ok = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  kora_.Answer(kPath, {.messages = {ok}, .hold = gate});
  ResponseStream stream = Call();
  kora_.WaitForRequests(1);
  gate->Open();
  decode::ResponseData chunk;
  EXPECT_TRUE(stream.Next(&chunk));
  EXPECT_FALSE(stream.Next(&chunk));
  EXPECT_EQ(EndStatus(stream).code, 0);
}

TEST_F(ServiceClientTest, AbandoningAHeldStreamDoesNotWaitForTheServer) {
  auto gate = std::make_shared<testing::Gate>();
  kora_.Answer(kPath, {.hold = gate});
  {
    ResponseStream stream = Call();
    kora_.WaitForRequests(1);
  }  // cancelled here, while the server still holds its answer
  EXPECT_FALSE(gate->is_open());
  // The channel serves the next call as usual.
  kora_.Answer(kPath, {});
  EXPECT_EQ(ReadAll().status.code, 0);
}

// The fake server can hold an answer after its first messages, and counts the calls cancelled
// under it: tests of what must never reach the server rely on both.
TEST_F(ServiceClientTest, TheFakeServerHoldsAfterItsFirstMessagesAndCountsCancelledCalls) {
  const std::string a = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  auto gate = std::make_shared<testing::Gate>();
  kora_.Answer(kPath, {.messages = {a, a, a}, .hold = gate, .hold_after = 1});
  {
    ResponseStream stream = Call();
    decode::ResponseData chunk;
    EXPECT_TRUE(stream.Next(&chunk));  // before the gate
    EXPECT_EQ(kora_.cancelled_count(), 0u);
  }  // dropped while the rest is held: cancelled
  kora_.WaitForCancelled(1);
  gate->Open();
  // A call read to its end is not counted.
  kora_.Answer(kPath, {.messages = {a, a}, .hold = gate, .hold_after = 5});
  Read read = ReadAll();
  EXPECT_EQ(read.status.code, 0);
  EXPECT_EQ(read.chunks.size(), 2u);
  EXPECT_EQ(kora_.cancelled_count(), 1u);
}

// The thread waiting for a chunk runs the call's poll about every interval; one that returns
// false cancels the call, and the wait ends with CANCELLED while the server still holds its answer.
TEST_F(ServiceClientTest, APollThatSaysStopCancelsTheWait) {
  auto gate = std::make_shared<testing::Gate>();
  kora_.Answer(kPath, {.hold = gate});
  Cancellation cancel;
  int polls = 0;
  cancel.set_poll([&] { return ++polls < 3; });
  ResponseStream stream = Call("request", &cancel);
  decode::ResponseData chunk;
  EXPECT_FALSE(stream.Next(&chunk));
  EXPECT_EQ(EndStatus(stream).code, 1);
  EXPECT_EQ(polls, 3);
  EXPECT_FALSE(gate->is_open());
}

// A thread may leave a wait by unwinding (CPython ends a thread that wants its lock back at
// interpreter exit). Wherever that happens, the stream's destruction ends the call without a
// second operation of one kind (which gRPC answers with an abort), and the queue serves the next.
TEST_F(ServiceClientTest, AWaitLeftByUnwindingLeavesTheCallToItsDestruction) {
  struct Unwound {};
  const std::string a = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  for (int unwind_at = 1; unwind_at <= 6; ++unwind_at) {
    SCOPED_TRACE(unwind_at);
    kora_.Answer(kPath, {.messages = {a}, .code = 5, .message = "no data"});
    Cancellation cancel;
    int polls = 0;
    // Each poll outlasts the interval, so that every turn of every wait runs one: also the wait
    // for the call's status, which is otherwise over before a poll is due.
    cancel.set_poll([&] {
      std::this_thread::sleep_for(Cancellation::kPollInterval);
      if (++polls == unwind_at) throw Unwound{};
      return true;
    });
    std::this_thread::sleep_for(Cancellation::kPollInterval);
    try {
      ResponseStream stream = Call("request", &cancel);
      decode::ResponseData chunk;
      while (stream.Next(&chunk)) {
      }
    } catch (const Unwound&) {
    }
    kora_.Answer(kPath, {.messages = {a}});
    Read read = ReadAll();
    EXPECT_EQ(read.status.code, 0) << read.status.message;
    EXPECT_EQ(read.chunks.size(), 1u);
  }
}

// Calls share their completion queues: however a call ended, nothing of it may reach the call
// that takes its queue next.
TEST_F(ServiceClientTest, HoweverACallEndsTheNextOnItsQueueGetsOnlyItsOwnAnswer) {
  const std::string a = testing::PlainChunk(testing::MakeTable({"a"}, {}));
  const std::string b = testing::PlainChunk(testing::MakeTable({"b"}, {}));
  constexpr char kNext[] = "/BetaEndpoints.BetaVelmora/GetStockListDates";
  kora_.Answer(kNext, {.messages = {b, b}});
  struct Case {
    const char* name;
    KoraAnswer answer;
    int chunks_read;  // then the stream is dropped; -1: read to its end
    std::function<bool()> poll = nullptr;
  };
  Case cases[] = {
      {"read to its end", {.messages = {a, a}}, -1},
      {"dropped with chunks unread", {.messages = {a, a, a}}, 1},
      {"dropped before any read", {.messages = {a}}, 0},
      {"dropped while the server holds its answer",
       {.messages = {a}, .hold = std::make_shared<testing::Gate>()},
       0},
      {"a message over the limit", {.messages = {a, ResponseOfSize(kLimit + 1), a}}, -1},
      {"a message that is no ResponseData", {.messages = {a, std::string("\x0f", 1)}}, -1},
      {"the server's status", {.messages = {a}, .code = 5, .message = "no data"}, -1},
      {"a poll that says stop",
       {.messages = {a}, .hold = std::make_shared<testing::Gate>()},
       -1,
       [] { return false; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    kora_.Answer(kPath, std::move(c.answer));
    {
      Cancellation cancel;
      if (c.poll) cancel.set_poll(c.poll);
      ResponseStream stream = Call("request", &cancel);
      decode::ResponseData chunk;
      for (int i = 0; c.chunks_read < 0 || i < c.chunks_read; ++i) {
        if (!stream.Next(&chunk)) break;
      }
    }
    ResponseStream next = Call("request", nullptr, kNext);
    decode::ResponseData chunk;
    int got = 0;
    while (next.Next(&chunk)) {
      EXPECT_EQ(chunk.compressed_data, testing::TableBytes(testing::MakeTable({"b"}, {})));
      ++got;
    }
    const Status end = EndStatus(next);
    EXPECT_EQ(end.code, 0) << end.message;
    EXPECT_EQ(got, 2);
  }
}

// Threads calling at once on shared queues each get their own answers, also when some of their
// calls are dropped part-way.
TEST_F(ServiceClientTest, ThreadsCallingAtOnceEachGetTheirOwnAnswers) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 60;
  std::vector<std::string> paths, tables;  // each thread's path, and its answer's table bytes
  for (int t = 0; t < kThreads; ++t) {
    const std::string number = std::to_string(t);
    paths.push_back(std::string("/BetaEndpoints.BetaVelmora/Thread").append(number));
    const auto table = testing::MakeTable({std::string("t").append(number)}, {});
    tables.push_back(testing::TableBytes(table));
    const std::string chunk = testing::PlainChunk(table);
    kora_.Answer(paths[t], {.messages = {chunk, chunk, chunk}});
  }
  struct Wrong {
    int call = -1;  // none
    int chunk = 0;  // the chunk that was wrong or missing; 3: the stream did not end cleanly
  };
  std::vector<Wrong> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls && wrong[t].call < 0; ++i) {
        ResponseStream stream = Call("request", nullptr, paths[t].c_str());
        const int read = i % 5 == 4 ? 1 : 3;  // every fifth call is dropped after one chunk
        decode::ResponseData chunk;
        for (int n = 0; n < read && wrong[t].call < 0; ++n) {
          if (!stream.Next(&chunk) || chunk.compressed_data != tables[t]) wrong[t] = {i, n};
        }
        if (read == 3 && wrong[t].call < 0 &&
            (stream.Next(&chunk) || EndStatus(stream).code != 0)) {
          wrong[t] = {i, 3};
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t].call, -1) << "thread " << t << ", chunk " << wrong[t].chunk;
  }
}

TEST_F(ServiceClientTest, CallAfterTheServerWentAwayFailsWithGrpcOwnStatus) {
  std::shared_ptr<grpc::Channel> channel;
  {
    FakeKora gone;
    Result<std::shared_ptr<grpc::Channel>> opened = open_channel(
        {.tls = false, .host = "127.0.0.1", .port = gone.port()}, DirectConfig::dev(), Wiring{});
    ASSERT_TRUE(opened.ok()) << opened.error();
    channel = std::move(opened).value();
  }
  BetaVelmoraClient client(channel);
  ResponseStream stream = client.Call(kPath, "x");
  decode::ResponseData chunk;
  EXPECT_FALSE(stream.Next(&chunk));
  EXPECT_EQ(EndStatus(stream).code, static_cast<int>(grpc::StatusCode::UNAVAILABLE));
}

// The queue's alarm, set by a call's wait for when its poll falls due, goes off on gRPC's timer
// thread. Queues dropped as it does, many and on either side of it, each take the alarm back
// before it goes (a client drops its queues so as it goes). Each thread keeps calls going on new
// queues while it drops the queues of earlier calls, each at its own moment around its alarm.
TEST_F(ServiceClientTest, QueuesDroppedAsTheirAlarmGoesOffTakeItBackFirst) {
  constexpr int kThreads = 8;
  constexpr int kQueues = 400;  // each thread's
  struct Called {
    std::shared_ptr<QueuePool> queues;
    Cancellation::Clock::time_point drop;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::deque<Called> called;
      for (int i = 0; i < kQueues || !called.empty();) {
        if (!called.empty() &&
            (i == kQueues || called.front().drop <= Cancellation::Clock::now())) {
          std::this_thread::sleep_until(called.front().drop);
          called.pop_front();  // its queue goes
          continue;
        }
        auto queues = std::make_shared<QueuePool>();
        Cancellation cancel;
        // The alarm goes off within a millisecond or so of its due: the queue goes from a
        // millisecond before it to two after, in steps of 10 µs.
        const auto offset = std::chrono::microseconds((i * kThreads + t) * 10 % 3000 - 1000);
        called.push_back(
            {queues, Cancellation::Clock::now() + Cancellation::kPollInterval + offset});
        cancel.set_poll([] { return true; });
        ResponseStream stream = BetaVelmoraClient(channel_, queues).Call(kPath, "x", &cancel);
        decode::ResponseData chunk;
        EXPECT_FALSE(stream.Next(&chunk));
        EXPECT_EQ(EndStatus(stream).code, 0);
        ++i;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kestrix::direct

// Copyright (c) Kestrix developers.

#include "vela/framing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/scripted_stream.h"
#include "testing/vela_test_peers.h"

namespace kestrix::vela {
namespace {

using kestrix::testing::ScriptedStream;

// Errors raised by the stream reach the reader's caller with the text "IO error: " put before the
// stream's own message. A time-out is such an error, so this is the text both readers must give
// for one.
const std::string kTimeout = std::string("IO error: ") + ScriptedStream::kTimeoutText;
const std::string kTruncated =
    "VELA protocol error: truncated VELA header: got 1 byte(s), expected 2";
const std::string kEndInPayload = "IO error: unexpected end of stream inside a frame payload";

// Gives the message's name followed by each payload byte as a space and two upper-case hex digits.
// For example, Quote with payload AA BB gives "Quote AA BB". The four-char buffer holds the space,
// the two digits and the terminating NUL.
std::string Describe(StreamMsgType code, std::span<const uint8_t> payload) {
  std::string out(stream_msg_type_name(code));
  for (uint8_t b : payload) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  return out;
}

// Each call of read_frame, described: the frame, "end", or the error's text.
std::vector<std::string> ReadUnbuffered(ScriptedStream& stream, size_t calls) {
  std::vector<std::string> out;
  for (size_t i = 0; i < calls; ++i) {
    // An error, an empty optional at a clean end of stream, or a frame. The three outcomes map to
    // the error's text, "end" and the described frame.
    Result<std::optional<Frame>> r = read_frame(stream);
    if (!r.ok()) {
      out.push_back(r.error().text());
    } else if (!r->has_value()) {
      out.push_back("end");
    } else {
      out.push_back(Describe((*r)->code, (*r)->payload));
    }
  }
  return out;
}

// The same for FrameReader, which reports a time-out as "timeout".
std::vector<std::string> ReadBuffered(FrameReader& reader, size_t calls) {
  std::vector<std::string> out;
  for (size_t i = 0; i < calls; ++i) {
    FrameRead r = reader.read_frame_into();
    // Unlike read_frame, a FrameReader tells a time-out apart from other errors by its kind. It
    // still carries the same error, which is checked against kTimeout.
    switch (r.kind()) {
      case FrameRead::Kind::kRead:
        out.push_back(Describe(r.value().code, r.value().payload));
        break;
      case FrameRead::Kind::kEnd: out.push_back("end"); break;
      case FrameRead::Kind::kTimeout:
        EXPECT_EQ(r.error().text(), kTimeout);
        out.push_back("timeout");
        break;
      case FrameRead::Kind::kError: out.push_back(r.error().text()); break;
    }
  }
  return out;
}

// One step of a read script: bytes, a time-out ("timeout"), a failure (its text) or the end.
struct Step {
  std::vector<uint8_t> bytes;
  std::string event;  // with no bytes: "timeout", "end" or a failure's text
};

// A step with bytes is a read that returns them. The helpers below build the event-only steps.
Step B(std::vector<uint8_t> bytes) { return {std::move(bytes), {}}; }
const Step kTimeoutStep = {{}, "timeout"};
const Step kEndStep = {{}, "end"};
Step Fail(std::string text) { return {{}, std::move(text)}; }

void Script(ScriptedStream& stream, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    // A step's bytes are checked before its event, so the event text only matters for steps
    // without bytes.
    if (!step.bytes.empty()) {
      stream.Bytes(step.bytes);
    } else if (step.event == "timeout") {
      stream.Timeout();
    } else if (step.event == "end") {
      stream.End();
    } else {
      stream.Fail(step.event);
    }
  }
}

struct ReadCase {
  const char* name;
  std::vector<Step> script;
  std::vector<std::string> unbuffered;  // read_frame, one entry per call
  std::vector<std::string> buffered;    // FrameReader, one entry per call
};

// Makes gtest print a failing case by its name rather than dumping the whole struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadFrameTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFrameTest, Unbuffered) {
  ScriptedStream stream;
  Script(stream, GetParam().script);
  // The number of calls comes from the length of the expected vector. Each case therefore decides
  // how far past the interesting point the reader is driven, for instance a second "end".
  EXPECT_EQ(ReadUnbuffered(stream, GetParam().unbuffered.size()), GetParam().unbuffered);
}

TEST_P(ReadFrameTest, Buffered) {
  ScriptedStream stream;
  Script(stream, GetParam().script);
  // The reader is built after the script is queued, over the same stream. Both tests see identical
  // input.
  FrameReader reader(stream);
  EXPECT_EQ(ReadBuffered(reader, GetParam().buffered.size()), GetParam().buffered);
}

// The header's second byte is the code. 0x63 is 99, and 0x36 is 54. Codes 5 and 54 fall in gaps of
// the code table and are refused, while 53 and 40 are accepted.
const std::string kUnknown99 = "VELA protocol error: unknown message code: 99";
const std::string kUnknown5 = "VELA protocol error: unknown message code: 5";
const std::string kUnknown54 = "VELA protocol error: unknown message code: 54";

// Each case feeds one script to both readers and lists one expected outcome per call. In
// TimeoutAfterFirstHeaderByte, the unbuffered reader loses 0x00 to the time-out, reads 0x0A as
// length 10 and 0x00 as code 0, then finds only one payload byte before the end. The buffered
// reader gives timeout, Ping, Ping, end. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFrameTest,
    ::testing::Values(
        ReadCase{"EmptyStream", {}, {"end", "end"}, {"end", "end"}},
        ReadCase{"OneByte", {B({0x05})}, {kTruncated}, {kTruncated}},
        ReadCase{"PingWithEmptyPayload", {B({0x00, 0x0A})}, {"Ping", "end"}, {"Ping", "end"}},
        ReadCase{"UnknownCode", {B({0x03, 0x63, 1, 2, 3})}, {kUnknown99}, {kUnknown99}},
        ReadCase{"CodeFiveRefused", {B({0x00, 0x05})}, {kUnknown5}, {kUnknown5}},
        ReadCase{"CodeFiftyFourRefused", {B({0x00, 0x36})}, {kUnknown54}, {kUnknown54}},
        ReadCase{"CodesFiftyThreeAndFortyAccepted",
                 {B({0x00, 0x35, 0x01, 0x28, 0x07})},
                 {"RemoveOpenInterest", "ReqResponse 07", "end"},
                 {"RemoveOpenInterest", "ReqResponse 07", "end"}},
        ReadCase{
            "EndInsidePayload", {B({0x04, 0x15, 0x01, 0x02})}, {kEndInPayload}, {kEndInPayload}},
        ReadCase{"HeaderInTwoReads",
                 {B({0x02}), B({0x15}), B({0xAA}), B({0xBB})},
                 {"Quote AA BB", "end"},
                 {"Quote AA BB", "end"}},
        ReadCase{"TwoFramesInOneRead",
                 {B({0x00, 0x0A, 0x01, 0x0B, 0x41})},
                 {"Ping", "Error 41", "end"},
                 {"Ping", "Error 41", "end"}},
        ReadCase{"ReadFailure",
                 {B({0x01}), Fail("Connection reset by peer")},
                 {"IO error: Connection reset by peer"},
                 {"IO error: Connection reset by peer"}},
        ReadCase{"FailureInsidePayload",
                 {B({0x02, 0x03, 0x41}), Fail("tls: bad record mac")},
                 {"IO error: tls: bad record mac"},
                 {"IO error: tls: bad record mac"}},
        ReadCase{"EndRightAfterAFrame",
                 {B({0x01, 0x03, 0x41}), kEndStep, B({0x00, 0x0A})},
                 {"Metadata 41", "end", "Ping"},
                 {"Metadata 41", "end", "Ping"}},
        // The unbuffered reader drops the header byte that a time-out cut off; the buffered reader
        // keeps it and resumes.
        ReadCase{"TimeoutAfterFirstHeaderByte",
                 {B({0x00}), kTimeoutStep, B({0x0A}), B({0x00, 0x0A})},
                 {kTimeout, kEndInPayload},
                 {"timeout", "Ping", "Ping", "end"}},
        ReadCase{"TimeoutInsidePayload",
                 {B({0x03, 0x15, 0x01}), kTimeoutStep, kTimeoutStep, B({0x02, 0x03})},
                 {kTimeout, kTimeout, kEndInPayload},
                 {"timeout", "timeout", "Quote 01 02 03", "end"}},
        ReadCase{"TimeoutBetweenFrames",
                 {B({0x00, 0x0A}), kTimeoutStep, B({0x00, 0x1E})},
                 {"Ping", kTimeout, "Start", "end"},
                 {"Ping", "timeout", "Start", "end"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of frames of every length, serialised.
std::vector<uint8_t> ManyFrames(std::vector<std::string>* described) {
  std::vector<uint8_t> bytes;
  for (int length = 0; length <= 255; ++length) {
    std::vector<uint8_t> payload(length);
    // Payload bytes wrap modulo 256. For length 200 at index 100, the byte is 300, which wraps to
    // 44.
    for (int i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(length + i);
    // Even lengths are sent as Quote and odd lengths as Trade, so the code alternates across the
    // stream.
    const auto code = length % 2 ? StreamMsgType::kTrade : StreamMsgType::kQuote;
    // The header is the length byte then the code byte, so the longest payload is 255.
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.push_back(static_cast<uint8_t>(code));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    described->push_back(Describe(code, payload));
  }
  return bytes;
}

TEST(FrameReader, FramesAcrossBufferRefills) {
  std::vector<std::string> expected;
  std::vector<uint8_t> bytes;
  // One ManyFrames call yields 256 headers of 2 bytes plus 0+1+...+255 payload bytes, 33152 bytes
  // in all. Copies are appended until the stream exceeds three reader buffers, so frames straddle
  // refills.
  while (bytes.size() <= 3 * FrameReader::kBufferSize) {
    const std::vector<uint8_t> more = ManyFrames(&expected);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  // After the last frame the stream is exhausted, so the reader must then report the end.
  expected.push_back("end");

  ScriptedStream stream;
  stream.Bytes(bytes);
  FrameReader reader(stream);
  EXPECT_EQ(ReadBuffered(reader, expected.size()), expected);
}

TEST(FrameReader, ResumesAfterATimeoutAtEveryCut) {
  std::vector<std::string> frames;
  std::vector<uint8_t> bytes = ManyFrames(&frames);
  // The headers and payloads of the frames of lengths 0 to 3 total 14 bytes: 2, then 2+1, then
  // 2+2, then 2+3.
  bytes.resize(2 + 0 + 2 + 1 + 2 + 2 + 2 + 3);  // the frames of length 0 to 3
  frames.resize(4);

  // Cuts run from 1 to 13, so the time-out falls inside a header, between a header and its
  // payload, inside a payload and between frames. Each time every byte must survive.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    ScriptedStream stream;
    stream.Bytes(std::span(bytes).first(cut)).Timeout().Bytes(std::span(bytes).subspan(cut));
    FrameReader reader(stream);
    std::vector<std::string> got;
    // Four frames, one time-out and the end need six calls. Eight bounds the loop if the reader
    // never reports the end.
    for (int calls = 0; calls < 8; ++calls) {
      const std::vector<std::string> one = ReadBuffered(reader, 1);
      if (one[0] == "end") break;
      if (one[0] != "timeout") got.push_back(one[0]);
    }
    EXPECT_EQ(got, frames) << "cut after byte " << cut;
    // After the end no bytes may be left in the reader's buffer, a check made through the test
    // peer.
    EXPECT_EQ(FrameReaderTestPeer::buffered(reader), 0u);
  }
}

TEST(FrameReader, OneByteReadsWithTimeoutsBetween) {
  std::vector<std::string> frames;
  std::vector<uint8_t> bytes = ManyFrames(&frames);
  // 9 bytes: the frames of lengths 0, 1 and 2.
  bytes.resize(2 + 0 + 2 + 1 + 2 + 2);
  frames.resize(3);

  ScriptedStream stream;
  // Every byte arrives alone and is followed by a time-out. The reader must assemble headers and
  // payloads one byte at a time.
  for (uint8_t b : bytes) stream.Bytes({b}).Timeout();
  FrameReader reader(stream);
  std::vector<std::string> got;
  int timeouts = 0;
  for (;;) {
    const std::string one = ReadBuffered(reader, 1)[0];
    if (one == "end") break;
    if (one == "timeout") {
      ++timeouts;
    } else {
      got.push_back(one);
    }
  }
  EXPECT_EQ(got, frames);
  // One time-out is reported per scripted time-out, so none is swallowed while a frame is
  // incomplete.
  EXPECT_EQ(timeouts, static_cast<int>(bytes.size()));
}

TEST(ReadFrame, TakesNoByteBeyondItsFrame) {
  ScriptedStream stream;
  stream.Bytes({0x01, 0x03, 0x41, 0x00, 0x0A});
  Result<std::optional<Frame>> r = read_frame(stream);
  // read_frame must have taken only the 3 bytes of its frame. The FrameReader built next on the
  // same stream then starts exactly at the following Ping header.
  ASSERT_TRUE(r.ok() && r->has_value());
  FrameReader reader(stream);
  EXPECT_EQ(ReadBuffered(reader, 2), (std::vector<std::string>{"Ping", "end"}));
}

// An unknown code is refused as soon as its header is read: the payload it announces stays in
// the stream, unread (the stream is then out of step, which is why its caller gives up).
TEST(ReadFrame, LeavesTheUnknownCodesPayloadUnread) {
  ScriptedStream stream;
  // The first header announces 3 bytes with code 99. Those 3 bytes, 01 0A 00, stay unread and
  // become the next header and payload, leaving 01 0A 07 in the stream.
  stream.Bytes({0x03, 0x63, 0x01, 0x0A, 0x00, 0x01, 0x0A, 0x07});
  Result<std::optional<Frame>> r = read_frame(stream);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), kUnknown99);
  // What follows is the payload read as a frame: length 1, PING, payload 0x00.
  r = read_frame(stream);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->code, StreamMsgType::kPing);
  EXPECT_EQ((*r)->payload, std::vector<uint8_t>{0x00});
}

TEST(ReadFrame, MaxPayload) {
  std::vector<uint8_t> bytes = {0xFF, 0x16};
  // The resize keeps the header FF 16 and fills 255 payload bytes with 0x7E. This is the largest
  // payload a one-byte length allows.
  bytes.resize(2 + 255, 0x7E);
  ScriptedStream stream;
  stream.Bytes(bytes);
  Result<std::optional<Frame>> r = read_frame(stream);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->code, StreamMsgType::kTrade);
  EXPECT_EQ((*r)->payload, std::vector<uint8_t>(255, 0x7E));
}

TEST(WriteFrame, EmptyPayloadIsTheHeaderAlone) {
  ScriptedStream stream;
  ASSERT_TRUE(write_frame(stream, StreamMsgType::kPing, {}).ok());
  EXPECT_EQ(stream.written(), (std::vector<uint8_t>{0x00, 0x0A}));
  // With no payload only the header is written, in a single call. write_frame never flushes;
  // flushing is left to its caller.
  EXPECT_EQ(stream.write_calls(), 1);
  EXPECT_EQ(stream.flushes(), 0);
}

TEST(WriteFrame, HeaderThenPayload) {
  ScriptedStream stream;
  const std::vector<uint8_t> payload(255, 0x33);
  ASSERT_TRUE(write_frame(stream, StreamMsgType::kQuote, payload).ok());
  std::vector<uint8_t> expected = {0xFF, 0x15};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(stream.written(), expected);
  // The header and the payload go out as two separate writes.
  EXPECT_EQ(stream.write_calls(), 2);
  EXPECT_EQ(stream.flushes(), 0);
}

TEST(WriteFrame, RefusesAnOverlongPayload) {
  ScriptedStream stream;
  const std::vector<uint8_t> payload(256, 0);
  Result<void> r = write_frame(stream, StreamMsgType::kCredentials, payload);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "VELA protocol error: frame payload too large: 256 bytes (max 255)");
  // The length is checked before anything is written, so the stream receives no byte of the
  // refused frame.
  EXPECT_EQ(stream.write_calls(), 0);
}

TEST(WriteFrame, WriteFailureIsAnIoError) {
  ScriptedStream stream;
  stream.FailWrites("Broken pipe (os error 32)");
  Result<void> r = write_frame(stream, StreamMsgType::kStop, std::vector<uint8_t>{0});
  ASSERT_FALSE(r.ok());
  // A stream's write failure comes back as an I/O error carrying the stream's message.
  EXPECT_EQ(r.error().text(), "IO error: Broken pipe (os error 32)");
}

TEST(FrameDeathTest, NewRefusesAnOverlongPayload) {
  // Frame::New treats a payload over 255 bytes as a fatal error and ends the process with this
  // message, rather than returning a Result.
  EXPECT_DEATH(Frame::New(StreamMsgType::kQuote, std::vector<uint8_t>(256)),
               "VELA frame payload exceeds 255 bytes: 256");
}

TEST(Frame, NewKeepsThePayload) {
  // Exactly 255 bytes is still accepted.
  Frame frame = Frame::New(StreamMsgType::kStop, std::vector<uint8_t>(255, 1));
  EXPECT_EQ(frame.code, StreamMsgType::kStop);
  EXPECT_EQ(frame.payload.size(), 255u);
}

// Every byte: the codes that are messages, their names and, for ticks, their field counts.
TEST(StreamMsgType, ExactlyTheTwentyOneCodes) {
  struct Code {
    int byte;
    std::string_view name;
    size_t tick_fields;
  };
  // The entries are in ascending byte order. The loop below walks them with a single index as it
  // counts bytes 0 to 255.
  const std::vector<Code> codes = {
      {0, "Credentials", 0},   {1, "SessionToken", 0},  {2, "Info", 0},
      {3, "Metadata", 0},      {4, "Connected", 0},     {10, "Ping", 0},
      {11, "Error", 0},        {12, "Disconnected", 0}, {13, "Reconnected", 0},
      {20, "Contract", 0},     {21, "Quote", 11},       {22, "Trade", 16},
      {23, "OpenInterest", 3}, {24, "Ohlcvc", 9},       {30, "Start", 0},
      {31, "Restart", 0},      {32, "Stop", 0},         {40, "ReqResponse", 0},
      {51, "RemoveQuote", 0},  {52, "RemoveTrade", 0},  {53, "RemoveOpenInterest", 0}};
  size_t next = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const std::optional<StreamMsgType> type = stream_msg_type_from_code(static_cast<uint8_t>(byte));
    // A byte that matches the next entry must map back to itself with the listed name and tick
    // field count. Every other byte must be refused.
    if (next < codes.size() && codes[next].byte == byte) {
      ASSERT_TRUE(type.has_value()) << byte;
      EXPECT_EQ(static_cast<int>(*type), byte);
      EXPECT_EQ(stream_msg_type_name(*type), codes[next].name);
      EXPECT_EQ(tick_field_count(*type), codes[next].tick_fields) << byte;
      ++next;
    } else {
      EXPECT_FALSE(type.has_value()) << byte;
    }
  }
  // A value cast in from outside the table is named "Unknown" rather than failing.
  EXPECT_EQ(stream_msg_type_name(static_cast<StreamMsgType>(99)), "Unknown");
}

}  // namespace
}  // namespace kestrix::vela

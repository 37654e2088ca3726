// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the streaming client that reads server bytes. The first input
// byte chooses how the rest arrives (its low seven bits the pieces and time-outs; its top bit
// whether the stream fails, a connection reset, where its bytes end instead of ending cleanly),
// the second what the I/O loop meets besides the frames (the silence limit, the client's stop, a
// refused write, senders gone, a full or slow ring, a handler that throws; LoopSettings); the rest
// is a byte stream of frames. The target reads that stream itself, from the protocol: the frames
// by their layout and its own table of message codes (vela_frame_oracle.h), control payloads by
// their layouts (vela_payload_oracle.h), ticks by their FIT rows (the reference reader,
// testing/fit_reference.h) and its own statement of which wire position fills which named field
// (vela_tick_fields.h), derived bars by the rules of OHLCVC (vela_tick_oracle.h), and contract ids
// by the rule of their map (vela_contract_oracle.h). None of these readings uses the library's
// framing, decoders, message table, field lists or contract map; they only build values of its
// event and contract types. Besides crashes and sanitizer reports the target checks that
//   - the buffered reader finds exactly the frames of that reading and stops where and as the
//     stream must (a clean end only where a frame ends, one byte of a header, a code that is none,
//     the end inside a payload, the stream's failure), whether the bytes arrive at once, in pieces
//     with read time-outs between them (nothing is lost on a time-out), or behind frames that fill
//     its buffer, so that a read that fills the buffer cuts the input; so does the allocating
//     reader, when no time-out interrupts;
//   - the login's wait for the verdict, over the whole stream and over the interrupted one, reads
//     exactly up to the verdict frame (the first METADATA, ERROR or DISCONNECTED) and gives the
//     verdict that frame carries, or fails as the read that it met first (a time-out, a failure,
//     the end); the frame reader then finds every frame after it;
//   - every frame makes what the target's reading of it says (SessionOracle): a control payload
//     its event and its effect on the session; a tick the values of its FIT row added to the ticks
//     before it, every field of its event by name; a trade the bar it derives; so does every
//     payload parser, on every frame's payload and on the whole input;
//   - the I/O loop, run over the interrupted stream, publishes exactly what that reading makes of
//     the frames (after LoginSuccess, up to a permanent disconnect or else a Disconnected), and
//     logs its ending as what it was (a clean end, a failed read with its error, the silence
//     limit): up to the time-outs of the silence limit, or the client's stop (then sending STOP
//     and nothing more), or the senders' going (nothing more), or else, after a refused write, up
//     to the frames that had arrived, then the write's error; a full or slow ring loses nothing,
//     and a handler that throws ends the session quietly;
//   - at every read of the I/O loop, the client's contract map is the one that the frames which
//     had arrived leave, and every id that their events named looks up as the contract they gave
//     it; so is the map that the loop leaves;
//   - every contract that parses writes back to a record that reads as the same contract.
// The whole input also goes through the tick decoder as a payload of each tick message, twice.
//
// FuzzOne (vela_fuzz.h) also tells what the input reached, for the test that the seed corpus
// reaches everything judged here.

#include "fuzz/vela_fuzz.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/vela_contract_oracle.h"
#include "fuzz/vela_frame_oracle.h"
#include "fuzz/vela_payload_oracle.h"
#include "fuzz/vela_session_oracle.h"
#include "fuzz/vela_tick_fields.h"
#include "fuzz/vela_tick_oracle.h"
#include "testing/log_capture.h"
#include "testing/scripted_stream.h"
#include "testing/whole_frame.h"
#include "vela/channel.h"
#include "vela/contract.h"
#include "vela/contract_map.h"
#include "vela/delta_state.h"
#include "vela/events.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"
#include "vela/io_thread.h"
#include "vela/login.h"
#include "vela/protocol.h"
#include "vela/ring.h"

namespace kestrix::vela {
namespace {

using kestrix::testing::ScriptedStream;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "vela fuzz: check failed: %s\n", what);
  std::abort();
}

// What a library reader made of a stream.
struct Frames {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> frames;  // code, payload
  std::string ending;                                            // "end" or the error's text
};

// The frames after the first `skip`, and the ending.
Frames ReadBuffered(ScriptedStream& stream, size_t skip = 0) {
  Frames out;
  FrameReader reader(stream);
  for (;;) {
    FrameRead r = reader.read_frame_into();
    switch (r.kind()) {
      case FrameRead::Kind::kRead:
        if (skip > 0) {
          --skip;
          break;
        }
        out.frames.emplace_back(
            static_cast<uint8_t>(r.value().code),
            std::vector<uint8_t>(r.value().payload.begin(), r.value().payload.end()));
        break;
      case FrameRead::Kind::kTimeout: break;
      case FrameRead::Kind::kEnd: out.ending = "end"; return out;
      case FrameRead::Kind::kError: out.ending = r.error().text(); return out;
    }
  }
}

Frames ReadUnbuffered(ScriptedStream& stream) {
  Frames out;
  for (;;) {
    Result<std::optional<Frame>> r = read_frame(stream);
    if (!r.ok()) {
      out.ending = r.error().text();
      return out;
    }
    if (!r->has_value()) {
      out.ending = "end";
      return out;
    }
    out.frames.emplace_back(static_cast<uint8_t>((*r)->code), std::move((*r)->payload));
  }
}

// How the input's bytes arrive: the input's first byte.
struct Arrival {
  explicit Arrival(uint8_t byte) : seed(byte & 0x7F), reset(byte >> 7) {}

  uint32_t seed;  // chooses the pieces and the time-outs
  bool reset;     // the stream fails where the bytes end, instead of ending
};

constexpr const char* kResetText = "Connection reset by peer (os error 104)";

// How a stream of the input's bytes ends, once they are read.
void Finish(ScriptedStream& stream, const Arrival& arrival) {
  if (arrival.reset) stream.Fail(kResetText);
}

// All of `bytes` as one step. Not inlined: GCC 12 then sees a spurious free of a non-heap
// pointer in the step's vector.
[[gnu::noinline]] void Whole(ScriptedStream& stream, std::span<const uint8_t> bytes) {
  stream.Bytes(bytes);
}

using StreamEnding = StreamReading::Ending;

// Whether a reader's ending `text` ("end" or an error's text) is the ending the frames must have:
// a clean end only where a frame ends; one byte of a header, or a code that is none, a protocol
// error; the end inside a payload an I/O error; a failing stream its own error, unchanged.
bool EndsAs(std::string_view text, const StreamReading& want) {
  const std::string failure = std::string("IO error: ") + kResetText;
  switch (want.ending) {
    case StreamEnding::kEnd: return text == "end";
    case StreamEnding::kCutHeader:
      return text == "VELA protocol error: truncated VELA header: got 1 byte(s), expected 2";
    case StreamEnding::kUnknownCode:
      return text ==
             "VELA protocol error: unknown message code: " + std::to_string(want.unknown_code);
    case StreamEnding::kCutPayload: return text.starts_with("IO error: ") && text != failure;
    case StreamEnding::kFailed: return text == failure;
  }
  return false;
}

// How far into the bytes a reader must come to find the ending: an unknown code shows as soon as
// its header has come; any other ending only at a read after the last byte. Time-outs placed
// before that are met.
size_t EndingFound(const StreamReading& want) {
  return want.ending == StreamEnding::kUnknownCode ? want.stop : want.stop + 1;
}

// Whether a reader found the frames of `want` from frame `from` on, and its ending.
bool Agrees(const Frames& got, const StreamReading& want, size_t from = 0) {
  return std::equal(got.frames.begin(), got.frames.end(),
                    want.frames.begin() + static_cast<ptrdiff_t>(from), want.frames.end()) &&
         EndsAs(got.ending, want);
}

// The input behind whole PING frames that fill the frame reader's buffer up to a place in the
// input chosen by the seed: the read that fills the buffer cuts the input there, wherever that
// falls in a frame, and the reader must still find the input's frames and ending after the PINGs.
void CheckFullBuffer(std::span<const uint8_t> bytes, const Arrival& arrival,
                     const StreamReading& whole) {
  const size_t cut =
      std::min<size_t>((arrival.seed * 2654435761u) % (bytes.size() + 1), FrameReader::kBufferSize);
  std::vector<uint8_t> stream_bytes;
  stream_bytes.reserve(FrameReader::kBufferSize - cut + bytes.size());
  size_t pings = 0;
  for (size_t fill = FrameReader::kBufferSize - cut; fill > 0; ++pings) {
    size_t size = std::min<size_t>(fill, 2 + 255);
    if (fill - size == 1) --size;  // no single byte left over: a frame is two bytes at least
    stream_bytes.push_back(static_cast<uint8_t>(size - 2));
    stream_bytes.push_back(message::kPing);
    stream_bytes.resize(stream_bytes.size() + size - 2, 0);
    fill -= size;
  }
  stream_bytes.insert(stream_bytes.end(), bytes.begin(), bytes.end());
  ScriptedStream stream;
  stream.Bytes(std::move(stream_bytes));
  Finish(stream, arrival);
  Check(Agrees(ReadBuffered(stream, pings), whole), "a read that fills the buffer loses no bytes");
}

// Splits `bytes` into pieces of 1 to 16 bytes chosen by `seed`, with a time-out after some.
// Returns the place of each time-out: the bytes that come before it.
std::vector<size_t> Script(ScriptedStream& stream, std::span<const uint8_t> bytes, uint32_t seed,
                           bool timeouts) {
  std::vector<size_t> places;
  const size_t total = bytes.size();
  uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t piece = std::min<size_t>(bytes.size(), 1 + state % 16);
    stream.Bytes(bytes.first(piece));
    bytes = bytes.subspan(piece);
    if (timeouts && (state >> 8) % 3 == 0) {
      stream.Timeout();
      places.push_back(total - bytes.size());
    }
  }
  return places;
}

void CheckContract(const Contract& contract) {
  if (contract.root.size() > Contract::kMaxRootLen) return;
  Result<std::vector<uint8_t>> bytes = contract.to_bytes();
  Check(bytes.ok(), "a short root writes");
  const auto again = Contract::from_bytes(*bytes);
  Check(std::holds_alternative<ParsedContract>(again), "a written contract reads");
  Check(std::get<ParsedContract>(again).contract == contract, "the same contract reads back");
  Check(std::get<ParsedContract>(again).size == bytes->size(), "the whole record is taken");
}

// Every field of an event, as text, for comparing events; a tick's fields by name.
std::string Text(const VelaEvent& event) {
  if (std::optional<std::string> tick = TickText(event)) return *tick;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, VelaEvent::RawData>) {
          return "raw " + std::to_string(e.code) + " " +
                 std::string(e.payload.begin(), e.payload.end());
        } else if constexpr (std::is_same_v<T, ControlEvent>) {
          return std::visit(
              [&](const auto& c) -> std::string {
                using C = std::decay_t<decltype(c)>;
                const std::string kind = std::to_string(e.value.index()) + " ";
                if constexpr (std::is_same_v<C, ControlEvent::LoginSuccess>) {
                  return kind + c.permissions;
                } else if constexpr (std::is_same_v<C, ControlEvent::ContractAssigned>) {
                  const Contract& k = c.contract;
                  const auto optional = [](const auto& v) {
                    return v ? std::to_string(*v) : std::string("-");
                  };
                  return kind + std::to_string(c.id) + " " + k.root + " " +
                         std::to_string(static_cast<int>(k.sec_type)) + " " +
                         optional(k.expiration) + " " + optional(k.is_call) + " " +
                         optional(k.strike);
                } else if constexpr (std::is_same_v<C, ControlEvent::ReqResponse>) {
                  return kind + std::to_string(c.req_id) + " " +
                         std::to_string(static_cast<int>(c.result));
                } else if constexpr (std::is_same_v<C, ControlEvent::Disconnected>) {
                  return kind + std::to_string(static_cast<int>(c.reason));
                } else if constexpr (std::is_same_v<C, ControlEvent::ServerError> ||
                                     std::is_same_v<C, ControlEvent::Error>) {
                  return kind + c.message;
                } else {
                  return kind;
                }
              },
              e.value);
        } else {
          return "";  // a tick: TickText
        }
      },
      event.value);
}

// The events of `got` against those the oracle expects, as text.
void CheckEvents(const WholeFrame& got, const std::vector<VelaEvent>& want, const char* what) {
  std::vector<std::string> texts;
  for (const std::optional<VelaEvent>* e : {&got.first, &got.second}) {
    if (*e) texts.push_back(Text(**e));
  }
  std::vector<std::string> want_texts;
  for (const VelaEvent& e : want) want_texts.push_back(Text(e));
  Check(texts == want_texts, what);
}

// What a decoder made a frame do to the session against the reading of its payload.
void CheckEffect(const FrameEffect& got, const ControlReading& want) {
  using K = FrameEffect::Kind;
  using E = ControlReading::Effect;
  const auto kind = [](K k) {
    switch (k) {
      case K::kNone: return E::kNone;
      case K::kLoggedIn: return E::kLoggedIn;
      case K::kLoggedOut: return E::kLoggedOut;
      case K::kStopped: return E::kStopped;
      case K::kContractAssigned: return E::kAssigned;
      case K::kContractsCleared: return E::kCleared;
    }
    return E::kNone;
  };
  Check(kind(got.kind) == want.effect, "a frame does to the session what its payload says");
  if (want.effect == E::kAssigned) {
    Check(got.assigned.id == want.id && got.assigned.contract == want.contract,
          "CONTRACT assigns the contract its payload holds");
  }
}

// `payload` as the payload of every message other than a tick, through a fresh decoder and
// through each payload parser, against the reading of its bytes.
void Parse(std::span<const uint8_t> payload) {
  FrameDecoder decoder(false);
  for (const uint8_t code : {message::kMetadata, message::kError, message::kDisconnected,
                             message::kContract, message::kReqResponse}) {
    const ControlReading want = ReadControl(code, payload);
    const WholeFrame got = DecodeWholeFrame(decoder, static_cast<StreamMsgType>(code), payload);
    std::vector<VelaEvent> events;
    if (want.event) events.push_back(*want.event);
    CheckEvents(got, events, "a payload makes the event its bytes say");
    CheckEffect(got.effect, want);
    if (want.effect == ControlReading::Effect::kAssigned) {
      CheckContract(want.contract);
      Check(want.contract.to_string() == ContractText(want.contract),
            "a contract shows as its text form");
    }
  }
  Check(payload_text(payload) == LossyText(payload), "text reads as lossy UTF-8");
  const ControlReading disconnect = ReadControl(message::kDisconnected, payload);
  Check(Text(VelaEvent{ControlEvent{ControlEvent::Disconnected{parse_remove_reason(payload)}}}) ==
            Text(*disconnect.event),
        "a DISCONNECTED reason reads from its two bytes");
}

// `payload` as a tick of every tick message, twice: the second time as the differences from the
// first.
void DecodeTicks(std::span<const uint8_t> payload) {
  using Kind = TickOracle::Expected::Kind;
  DeltaState state;
  TickOracle oracle;
  for (int round = 0; round < 2; ++round) {
    for (const uint8_t code :
         {message::kQuote, message::kTrade, message::kOpenInterest, message::kOhlcvc}) {
      const size_t n = TickFieldCount(code);
      const auto tick = state.decode_tick(code, payload, n);
      const TickOracle::Expected want = oracle.Next(code, payload, n);
      Check(tick.has_value() == (want.kind == Kind::kTick), "a tick exactly where a row is");
      Check(state.skipped() == (want.kind == Kind::kNothing), "skipped exactly at the marker");
      if (!tick) continue;
      Check(tick->fields.size() == n, "a tick has its message's field count");
      std::vector<int32_t> values = {tick->contract_id};
      values.insert(values.end(), tick->fields.begin(), tick->fields.end());
      Check(values == want.values, "a tick holds the values of its FIT row and the ticks before");
    }
  }
}

// The login over `stream`, which holds the input's bytes with read time-outs after those at
// `timeouts`, and the frame reader after it.
void CheckLogin(ScriptedStream& stream, const std::vector<size_t>& timeouts,
                const StreamReading& whole, Reach& reach) {
  const Result<LoginResult> login = wait_for_login(stream);
  // The login acts on METADATA, ERROR and DISCONNECTED only, and reads past every other frame.
  size_t verdict = 0;
  while (verdict < whole.frames.size()) {
    const uint8_t code = whole.frames[verdict].first;
    if (code == message::kMetadata || code == message::kError || code == message::kDisconnected) {
      break;
    }
    ++verdict;
  }
  // The bytes the login takes before its answer: up to the verdict frame's end; else up to the
  // header of an unknown code; else all, and then it reads once more to find the ending. A time-out
  // placed before that is met.
  const size_t taken = verdict < whole.frames.size() ? whole.ends[verdict] : EndingFound(whole);
  if (!timeouts.empty() && timeouts.front() < taken) {
    Check(!login.ok() && login.error().text() == Error::Io(ScriptedStream::kTimeoutText).text(),
          "a read time-out fails the login");
    reach.met.set(static_cast<size_t>(Met::kLoginTimedOut));
    return;
  }
  if (verdict == whole.frames.size()) {
    Check(!login.ok(), "no verdict, no login");
    Check(whole.ending == StreamEnding::kEnd
              ? login.error().text() ==
                    "VELA connection error: connection closed during login handshake"
              : EndsAs(login.error().text(), whole),
          "without a verdict the login ends as the stream does");
    if (whole.ending == StreamEnding::kFailed)
      reach.met.set(static_cast<size_t>(Met::kLoginFailedRead));
    return;
  }
  // The verdict as the target reads its payload.
  const auto& [code, payload] = whole.frames[verdict];
  const ControlReading verdict_read = ReadControl(code, payload);
  const ControlEvent& said = *verdict_read.event->get_if<ControlEvent>();
  if (const auto* error = said.get_if<ControlEvent::ServerError>()) {
    Check(!login.ok() && login.error().text() ==
                             "VELA connection error: server error during login: " + error->message,
          "ERROR fails the login with its text");
    reach.met.set(static_cast<size_t>(Met::kLoginServerError));
  } else if (const auto* metadata = said.get_if<ControlEvent::LoginSuccess>()) {
    const auto* success = login.ok() ? std::get_if<LoginResult::Success>(&login->value) : nullptr;
    Check(success != nullptr && success->permissions == metadata->permissions,
          "METADATA logs in with its permissions");
    reach.met.set(static_cast<size_t>(Met::kLoginAccepted));
  } else {
    const auto* refused =
        login.ok() ? std::get_if<LoginResult::Disconnected>(&login->value) : nullptr;
    Check(
        refused != nullptr && refused->reason == said.get_if<ControlEvent::Disconnected>()->reason,
        "DISCONNECTED refuses the login with its reason");
    reach.met.set(static_cast<size_t>(Met::kLoginRefused));
  }
  Check(Agrees(ReadBuffered(stream), whole, verdict + 1),
        "the login stops exactly at the verdict frame");
}

// What the I/O loop meets, chosen by the input's second byte: its low four bits pick the
// condition (a number past the list meets none), its high four a number `k` for it.
struct LoopSettings {
  enum Condition : uint8_t {
    kNone,
    kSilence,          // the silence limit: 1 + k % 4 time-outs in a row
    kStopFlag,         // the client stops (its flag) during time-out k
    kStopCommand,      // the client stops (a Shutdown command) during time-out k
    kRefusedWrite,     // a PING is queued during time-out k, and the stream refuses writes
    kRefusedFlush,     // the same, the stream refusing the PING's flush
    kCommandsClosed,   // every command sender goes during time-out k
    kFullRing,         // the ring holds its events back at its full look k % 4, for 1 to 3 looks
    kFullRingStop,     // the same, and the client stops meanwhile
    kFullRingRefused,  // the same, and a write is refused meanwhile
    kSlowConsumer,     // the ring holds its events back at its full look k % 4 for longer than
                       // the loop spins before it sleeps; for k of 8 or more, the client stops
                       // (a Shutdown command) while the loop sleeps
    kConsumerGone,     // the handler throws at the first event it is handed at full look k % 4
    kCount,
  };

  explicit LoopSettings(uint8_t byte)
      : condition((byte & 15) < kCount ? static_cast<Condition>(byte & 15) : kNone), k(byte >> 4) {}

  Condition condition;
  int k;
};

constexpr const char* kRefusedText = "Broken pipe (os error 32)";

// A stream that acts for the client at one time-out: the I/O loop meets the action there, as the
// client's threads would make it between two reads. Before every read it tells `before_read` how
// many bytes have arrived.
class ActingStream : public Stream {
 public:
  // `*written` receives what was written when the loop closes the stream.
  ActingStream(std::unique_ptr<ScriptedStream> inner, int act_at, std::function<void()> act,
               std::vector<uint8_t>* written, std::function<void(size_t)> before_read)
      : inner_(std::move(inner)),
        act_at_(act_at),
        act_(std::move(act)),
        written_(written),
        before_read_(std::move(before_read)) {}
  ~ActingStream() override { *written_ = inner_->written(); }

  ReadResult read(uint8_t* buf, size_t n) override {
    before_read_(arrived_);
    return Seen(inner_->read(buf, n));
  }
  ReadResult read_arrived(uint8_t* buf, size_t n) override {
    before_read_(arrived_);
    return Seen(inner_->read_arrived(buf, n));
  }
  Result<void> write_all(std::span<const uint8_t> data) override { return inner_->write_all(data); }
  Result<void> flush() override { return inner_->flush(); }

 private:
  ReadResult Seen(ReadResult r) {
    if (r.kind() == ReadResult::Kind::kRead) arrived_ += r.value();
    if (r.kind() == ReadResult::Kind::kTimeout && timeouts_++ == act_at_) act_();
    return r;
  }

  std::unique_ptr<ScriptedStream> inner_;
  const int act_at_;
  const std::function<void()> act_;
  std::vector<uint8_t>* const written_;
  const std::function<void(size_t)> before_read_;
  size_t arrived_ = 0;
  int timeouts_ = 0;
};

// Whether the client's contract map holds exactly the ids of the target's own, each naming the
// same contract.
bool SameContracts(const std::unordered_map<int32_t, Contract>& client,
                   const std::map<int32_t, Contract>& want) {
  return client.size() == want.size() &&
         std::all_of(want.begin(), want.end(), [&](const auto& entry) {
           const auto it = client.find(entry.first);
           return it != client.end() && it->second == entry.second;
         });
}

// The client's contract map, judged at every read of the I/O loop: by then the loop has acted on
// every frame that had arrived (it reads only when no whole frame waits), so the map must be the
// one that those frames leave, and each id that their events named must look up as the contract
// that the frames gave it.
class ContractWatch {
 public:
  ContractWatch(const StreamReading& whole, const ContractMap& client, Reach& reach)
      : whole_(whole), client_(client), reach_(reach) {}

  void BeforeRead(size_t arrived) {
    std::vector<int32_t> named;
    const size_t from = acted_on_;
    for (; acted_on_ < whole_.frames.size() && whole_.ends[acted_on_] <= arrived; ++acted_on_) {
      const auto& [code, payload] = whole_.frames[acted_on_];
      const ExpectedFrame frame = frames_.Next(code, payload, moves_);
      if (frame.named) named.push_back(*frame.named);
    }
    if (acted_on_ == from) return;
    const ContractOracle& want = frames_.contracts();
    Check(SameContracts(client_.snapshot(), want.ids()),
          "the client's contract map is the one that the frames leave");
    for (const int32_t id : named) {
      Check(client_.lookup(id) == want.Find(id),
            "an id that an event names looks up as the contract the frames gave it");
    }
    if (want.reassigned()) reach_.met.set(static_cast<size_t>(Met::kContractReassigned));
  }

 private:
  const StreamReading& whole_;
  const ContractMap& client_;
  Reach& reach_;
  SessionOracle frames_{true};
  BarMoves moves_;
  size_t acted_on_ = 0;
};

// The hand-over of a ring without a consumer thread that, at one of its looks when full, holds the
// events back for a few looks: the I/O loop then waits for room, and meets the action there. It
// hands over at every other look. `*committed_at_stall` receives the events committed when it
// holds back.
EventRing<VelaEvent>::HandOverNow Stalling(int stall_at, int looks, std::function<void()> act,
                                           int64_t* committed_at_stall) {
  return [stall_at, looks, act = std::move(act), committed_at_stall, full_looks = 0,
          stalled = 0](int64_t committed) mutable {
    if (full_looks++ < stall_at || stalled >= looks) return true;
    if (stalled++ == 0) {
      *committed_at_stall = committed;
      act();
    }
    return false;
  };
}

// The hand-over of a ring without a consumer thread that, from one of its looks when full, holds
// the events back for 3 ms, longer than the I/O loop spins (1 ms) before it sleeps between looks,
// and acts at its first look from 2 ms on, while the loop sleeps; then it hands over at every
// look. The loop meets the action before it looks again, whatever the clock says.
EventRing<VelaEvent>::HandOverNow Slow(int stall_at, std::function<void()> act,
                                       int64_t* committed_at_stall) {
  using Clock = std::chrono::steady_clock;
  return [stall_at, act = std::move(act), committed_at_stall, full_looks = 0, acted = false,
          start = std::optional<Clock::time_point>()](int64_t committed) mutable {
    if (full_looks++ < stall_at) return true;
    const Clock::time_point now = Clock::now();
    if (!start) {
      *committed_at_stall = committed;
      start = now;
    }
    if (!acted && now >= *start + std::chrono::milliseconds(2)) {
      acted = true;
      act();
      return false;
    }
    return now >= *start + std::chrono::milliseconds(3);
  };
}

// The hand-over of a ring without a consumer thread that, at one of its looks when full, sets
// `*throws`: the handler throws at the next event it is handed, and the consumer is gone.
EventRing<VelaEvent>::HandOverNow Throwing(int at, bool* throws) {
  return [at, throws, full_looks = 0](int64_t) mutable {
    if (full_looks++ == at) *throws = true;
    return true;
  };
}

// What the loop sees of the script, in order: each frame (by its index), each time-out read
// before the stream's ending (-1), then the ending. A time-out comes after every frame whose
// bytes came before it; an unknown message code is found once its two header bytes have come, so
// a time-out after those is never read.
std::vector<int> Sightings(const StreamReading& whole, const std::vector<size_t>& timeouts) {
  std::vector<int> seen;
  size_t next_timeout = 0;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    for (; next_timeout < timeouts.size() && timeouts[next_timeout] < whole.ends[i];
         ++next_timeout) {
      seen.push_back(-1);
    }
    seen.push_back(static_cast<int>(i));
  }
  for (; next_timeout < timeouts.size() && timeouts[next_timeout] < EndingFound(whole);
       ++next_timeout) {
    seen.push_back(-1);
  }
  return seen;
}

// What the I/O loop leaves: its events, the client's state and what it wrote, and how it ended.
struct LoopOutcome {
  enum class Ending {
    kStream,       // at the stream's ending: its end, a failed read or a bad frame
    kSilence,      // at the silence limit
    kClientStop,   // at the client's stop
    kServerStop,   // at a DISCONNECTED for good
    kRefusedWrite  // after a refused write, at the frames that had arrived
  };

  std::vector<std::string> events = {
      Text(VelaEvent{ControlEvent{ControlEvent::LoginSuccess{"fuzz"}}})};
  std::map<int32_t, Contract> contracts;
  bool authenticated = true;
  bool shutdown = false;
  bool sent_stop = false;
  Ending ending = Ending::kStream;
};

// The loop's outcome as the session oracle reads the frames, under `settings`, the frames that it
// reads in `oracle`. With a full ring that acted, a write was refused while a slot was claimed
// with `refused_at` events committed: the frame that claimed it is published, and those that had
// arrived after it.
void ExpectFrames(const StreamReading& whole, const std::vector<size_t>& timeouts,
                  const LoopSettings& settings, int64_t refused_at, SessionOracle& oracle,
                  LoopOutcome& out) {
  using C = LoopSettings::Condition;
  using E = ControlReading::Effect;
  BarMoves moves;
  const auto end = [&](std::optional<std::string> error, types::RemoveReason reason) {
    out.authenticated = false;
    if (error) out.events.push_back(Text(VelaEvent{ControlEvent{ControlEvent::Error{*error}}}));
    out.events.push_back(Text(VelaEvent{ControlEvent{ControlEvent::Disconnected{reason}}}));
  };
  const int act_at = settings.k;
  const std::optional<std::string> error_text = Error::Io(kRefusedText).text();
  bool refused = false;
  int in_a_row = 0;
  int timeout_index = 0;
  for (const int seen : Sightings(whole, timeouts)) {
    if (seen < 0) {
      if (refused) {
        out.ending = LoopOutcome::Ending::kRefusedWrite;
        return end(error_text, types::RemoveReason::kUnspecified);
      }
      const int index = timeout_index++;
      ++in_a_row;
      if (settings.condition == C::kSilence && in_a_row >= 1 + settings.k % 4) {
        out.ending = LoopOutcome::Ending::kSilence;
        return end(std::nullopt, types::RemoveReason::kTimedOut);
      }
      if (index != act_at) continue;
      if (settings.condition == C::kStopFlag || settings.condition == C::kStopCommand ||
          settings.condition == C::kCommandsClosed) {
        // The client's stop sends STOP; senders that have all gone leave nothing to send it.
        out.shutdown = true;
        out.sent_stop = settings.condition != C::kCommandsClosed;
        out.ending = LoopOutcome::Ending::kClientStop;
        return;
      }
      if (settings.condition == C::kRefusedWrite || settings.condition == C::kRefusedFlush) {
        refused = true;
        out.authenticated = false;
      }
      continue;
    }
    in_a_row = 0;
    const auto& [code, payload] = whole.frames[static_cast<size_t>(seen)];
    const ExpectedFrame frame = oracle.Next(code, payload, moves);
    const ControlReading& r = frame.reading;
    switch (r.effect) {
      case E::kLoggedIn: out.authenticated = !refused; break;
      case E::kLoggedOut:
      case E::kStopped: out.authenticated = false; break;
      default: break;
    }
    // A tick claims its slot before it decodes, and one more for a derived bar; any other frame
    // claims one for its event.
    bool claimed_at_refusal = frame.tick && std::ssize(out.events) == refused_at;
    for (size_t i = 0; i < frame.events.size(); ++i) {
      if ((!frame.tick || i == 1) && std::ssize(out.events) == refused_at) {
        claimed_at_refusal = true;
      }
      out.events.push_back(Text(frame.events[i]));
    }
    // A server's stop ends the loop before it looks at the commands.
    if (claimed_at_refusal && r.effect != E::kStopped) {
      refused = true;
      out.authenticated = false;
    }
    if (r.effect == E::kStopped) {
      out.shutdown = true;
      out.ending = LoopOutcome::Ending::kServerStop;
      return;
    }
  }
  if (refused) out.ending = LoopOutcome::Ending::kRefusedWrite;
  end(refused ? error_text : std::nullopt, types::RemoveReason::kUnspecified);
}

// ExpectFrames, and the contract ids that the frames it reads leave.
LoopOutcome Expect(const StreamReading& whole, const std::vector<size_t>& timeouts,
                   const LoopSettings& settings, int64_t refused_at) {
  LoopOutcome out;
  SessionOracle oracle(true);
  ExpectFrames(whole, timeouts, settings, refused_at, oracle, out);
  out.contracts = oracle.contracts().ids();
  return out;
}

// How many events of `log` have `message`, and those whose field `name` is `value`.
size_t Logged(const std::vector<kestrix::testing::CapturedEvent>& log, std::string_view message,
              std::string_view name = {}, std::string_view value = {}) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const auto& e) {
    if (e.message != message) return false;
    if (name.empty()) return true;
    const auto field = e.fields.find(std::string(name));
    return field != e.fields.end() && field->second == value;
  }));
}

// What the loop logs of its ending: a clean end of the stream and a failed read each once, and
// told apart (the read's error with it); the silence limit once, with the silence it stands for;
// none of them for any other ending. A permanent disconnect says it stops, once.
void CheckEndingLogged(const std::vector<kestrix::testing::CapturedEvent>& log,
                       const LoopOutcome& want, const StreamReading& whole) {
  using Ending = LoopOutcome::Ending;
  const bool clean_end = want.ending == Ending::kStream && whole.ending == StreamEnding::kEnd;
  const bool failed_read = want.ending == Ending::kStream && whole.ending != StreamEnding::kEnd;
  Check(Logged(log, "VELA connection closed by server") == (clean_end ? 1u : 0u),
        "the end of the stream is logged as a clean end, and only it");
  const auto with_its_error = std::count_if(log.begin(), log.end(), [&](const auto& e) {
    const auto error = e.fields.find("error");
    return e.message == "VELA read error" && error != e.fields.end() &&
           EndsAs(error->second, whole);
  });
  Check(Logged(log, "VELA read error") == (failed_read ? 1u : 0u) &&
            with_its_error == (failed_read ? 1 : 0),
        "a failed read is logged as a read error with its error, and only it");
  const bool silence = want.ending == Ending::kSilence;
  Check(Logged(log, "VELA read timed out (no data for 10000ms)", "timeout_ms", "10000") ==
                (silence ? 1u : 0u) &&
            Logged(log, "VELA read timed out (no data for 10000ms)") == (silence ? 1u : 0u),
        "the silence limit is logged with the silence, and only it");
  Check(Logged(log, "permanent disconnect -- stopping") ==
            (want.ending == Ending::kServerStop ? 1u : 0u),
        "a permanent disconnect is logged as the stop");
  if (want.ending == Ending::kRefusedWrite) {
    Check(Logged(log, "failed to write frame", "error", Error::Io(kRefusedText).text()) > 0,
          "a refused write is logged with its error");
  }
}

// The I/O loop over `stream`, which holds the input's `total` bytes with read time-outs after
// those at `timeouts`, against the session oracle's reading of the same frames, under the input's
// `settings`. Its ring has no consumer thread: the loop hands the events over itself whenever the
// ring is full, laps and all, and at its end. A thread per input, started and joined, would cost
// far more than the input's work, and most of it in waiting for a processor.
void CheckIoLoop(std::unique_ptr<ScriptedStream> scripted, const std::vector<size_t>& timeouts,
                 size_t total, const StreamReading& whole, const LoopSettings& settings,
                 Reach& reach) {
  using C = LoopSettings::Condition;
  const auto met = [&reach](Met m) { reach.met.set(static_cast<size_t>(m)); };
  bool acted = false;
  bool handler_throws = false;
  bool handler_threw = false;
  std::vector<std::string> published;
  const auto handler = [&](const VelaEvent& e) {
    if (handler_throws) {
      handler_threw = true;
      throw std::runtime_error("the application's handler failed");
    }
    published.push_back(Text(e));
  };
  auto [commands, receiver] = make_channel<IoCommand>();  // open unless the condition closes it
  auto state = std::make_shared<SharedState>();
  ScriptedStream& inner = *scripted;  // alive until io_loop closes the stream
  const auto refuse = [&, &commands = commands] {
    acted = true;
    (settings.condition == C::kRefusedFlush ? inner.FailFlushes(kRefusedText)
                                            : inner.FailWrites(kRefusedText));
    (void)commands.send(
        IoCommand{IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  };
  const auto stop_command = [&, &commands = commands] {
    acted = true;
    (void)commands.send(IoCommand{IoCommand::Shutdown{}});
  };
  const auto stop_flag = [&] {
    acted = true;
    state->request_shutdown();
  };
  const auto close_commands = [&, &commands = commands] {
    acted = true;
    commands.reset();
  };
  std::function<void()> act = [] {};
  switch (settings.condition) {
    case C::kStopFlag: act = stop_flag; break;
    case C::kStopCommand: act = stop_command; break;
    case C::kRefusedWrite:
    case C::kRefusedFlush: act = refuse; break;
    case C::kCommandsClosed: act = close_commands; break;
    default: break;
  }

  EventRing<VelaEvent>::HandOverNow hand_over_now;  // none: at every look when full
  int64_t committed_at_stall = -1;
  const int full_look = settings.k % 4;
  switch (settings.condition) {
    case C::kFullRing:
      hand_over_now = Stalling(
          full_look, 1 + settings.k % 3, [] {}, &committed_at_stall);
      break;
    case C::kFullRingStop:
      hand_over_now = Stalling(full_look, 1 + settings.k % 3, stop_flag, &committed_at_stall);
      break;
    case C::kFullRingRefused:
      hand_over_now = Stalling(full_look, 1 + settings.k % 3, refuse, &committed_at_stall);
      break;
    case C::kSlowConsumer:
      hand_over_now = Slow(
          full_look, settings.k >= 8 ? std::function<void()>(stop_command) : [] {},
          &committed_at_stall);
      break;
    case C::kConsumerGone: hand_over_now = Throwing(full_look, &handler_throws); break;
    default: break;
  }
  EventRingPtr ring =
      EventRing<VelaEvent>::start_without_thread(64, handler, std::move(hand_over_now));
  std::vector<uint8_t> written;
  ContractWatch contracts(whole, state->contracts, reach);
  auto stream = std::make_unique<ActingStream>(
      std::move(scripted), settings.k, act, &written,
      [&contracts](size_t arrived) { contracts.BeforeRead(arrived); });
  std::vector<kestrix::testing::CapturedEvent> log;
  {
    const kestrix::testing::LogCapture capture(log::Level::kWarn);
    io_loop({.stream = std::move(stream),
             .commands = std::move(receiver),
             .ring = std::move(ring),
             .state = state,
             .permissions = "fuzz",
             .derive_ohlcvc = true,
             .max_timeouts = settings.condition == C::kSilence ? 1 + settings.k % 4 : 1 << 30,
             .silence = std::chrono::milliseconds(10000)});
    log = capture.events();
  }

  const LoopOutcome want =
      Expect(whole, timeouts, settings,
             settings.condition == C::kFullRingRefused ? committed_at_stall : -1);
  if (committed_at_stall >= 0) {
    met(settings.condition == C::kSlowConsumer ? Met::kSlowConsumer : Met::kFullRing);
  }
  if (acted) {
    switch (settings.condition) {
      case C::kStopFlag: met(Met::kStopFlag); break;
      case C::kStopCommand: met(Met::kStopCommand); break;
      case C::kRefusedWrite: met(Met::kRefusedWrite); break;
      case C::kRefusedFlush: met(Met::kRefusedFlush); break;
      case C::kCommandsClosed: met(Met::kCommandsClosed); break;
      case C::kFullRingStop: met(Met::kFullRingStop); break;
      case C::kFullRingRefused: met(Met::kFullRingRefused); break;
      case C::kSlowConsumer: met(Met::kSlowConsumerStop); break;
      default: break;
    }
  }
  // STOP from the client: its one-byte payload, 0x00.
  const std::vector<uint8_t> stop_frame = {1, message::kStop, 0};
  const bool sent_stop =
      written.size() >= stop_frame.size() &&
      std::equal(stop_frame.begin(), stop_frame.end(), written.end() - std::ssize(stop_frame));
  if (handler_threw) {
    // The consumer has gone: the loop ends at once, quietly, with what was handed over before.
    met(Met::kConsumerGone);
    Check(published.size() < want.events.size() &&
              std::equal(published.begin(), published.end(), want.events.begin()),
          "a handler that throws has seen every event before, in order");
    Check(!state->authenticated.load(), "a gone consumer ends the session");
    Check(!sent_stop, "a gone consumer sends no STOP");
    Check(Logged(log, "event consumer has gone; ending the VELA connection") == 1,
          "a gone consumer is logged once");
    return;
  }
  if ((settings.condition == C::kFullRingStop || settings.condition == C::kSlowConsumer) && acted) {
    // The events committed before the slot that waited for room go out, and no more: unless
    // that slot was the session's last event, which a loop on its way out still publishes.
    const auto committed = static_cast<size_t>(committed_at_stall);
    const bool last = committed + 1 == want.events.size();
    Check(published.size() == committed || (last && published.size() == want.events.size()),
          "a stop at a full ring keeps what was committed, and no more");
    Check(std::equal(published.begin(), published.end(), want.events.begin()),
          "a stop at a full ring loses no event before it");
    if (!last) Check(state->shutdown.load() && sent_stop, "a stop at a full ring sends STOP");
    if (settings.condition == C::kFullRingStop) {
      Check(state->shutdown.load(), "the client's stop stays set");
    }
    return;
  }
  Check(published == want.events, "the I/O loop publishes what the frames say");
  Check(SameContracts(state->contracts.snapshot(), want.contracts),
        "the I/O loop leaves the contract map that the frames leave");
  Check(state->authenticated.load() == want.authenticated, "the I/O loop keeps the login state");
  Check(state->shutdown.load() == want.shutdown,
        "only a stop, the server's or the client's, stops");
  Check(sent_stop == want.sent_stop, "STOP is sent exactly for the client's stop");
  CheckEndingLogged(log, want, whole);
  switch (want.ending) {
    case LoopOutcome::Ending::kStream:
      if (whole.ending == StreamEnding::kEnd) {
        met(Met::kEndOfStream);
      } else if (whole.ending == StreamEnding::kFailed) {
        if (total > (whole.ends.empty() ? 0 : whole.ends.back())) met(Met::kFailedRead);
      } else {
        met(Met::kBadFrame);
      }
      break;
    case LoopOutcome::Ending::kSilence: met(Met::kSilence); break;
    case LoopOutcome::Ending::kServerStop: met(Met::kServerStop); break;
    default: break;
  }
}

}  // namespace

void FuzzOne(std::span<const uint8_t> input, Reach& reach) {
  if (input.size() < 2) return;
  const Arrival arrival(input[0]);
  const LoopSettings settings(input[1]);
  const std::span<const uint8_t> bytes = input.subspan(2);

  // The frames as the target reads them, and where the stream must stop.
  const StreamReading whole = ReadStream(bytes, arrival.reset);
  for (const auto& [code, payload] : whole.frames) reach.codes.set(code);

  ScriptedStream whole_stream;
  Whole(whole_stream, bytes);
  Finish(whole_stream, arrival);
  Check(Agrees(ReadBuffered(whole_stream), whole),
        "the frame reader finds the frames, and stops where and as the stream must");

  CheckFullBuffer(bytes, arrival, whole);

  ScriptedStream interrupted_stream;
  Script(interrupted_stream, bytes, arrival.seed, /*timeouts=*/true);
  Finish(interrupted_stream, arrival);
  Check(Agrees(ReadBuffered(interrupted_stream), whole), "time-outs lose no bytes");

  ScriptedStream pieces_stream;
  Script(pieces_stream, bytes, arrival.seed, /*timeouts=*/false);
  Finish(pieces_stream, arrival);
  Check(Agrees(ReadUnbuffered(pieces_stream), whole),
        "the allocating reader finds the frames, and stops where and as the stream must");

  ScriptedStream login_stream;
  Whole(login_stream, bytes);
  Finish(login_stream, arrival);
  CheckLogin(login_stream, {}, whole, reach);
  ScriptedStream interrupted_login_stream;
  const std::vector<size_t> login_timeouts =
      Script(interrupted_login_stream, bytes, arrival.seed, /*timeouts=*/true);
  Finish(interrupted_login_stream, arrival);
  CheckLogin(interrupted_login_stream, login_timeouts, whole, reach);

  auto looped = std::make_unique<ScriptedStream>();
  const std::vector<size_t> timeouts = Script(*looped, bytes, arrival.seed, /*timeouts=*/true);
  Finish(*looped, arrival);
  CheckIoLoop(std::move(looped), timeouts, bytes.size(), whole, settings, reach);

  // Each decoder against a session oracle of its own kind: with bars derived and without.
  FrameDecoder deriving(true);
  FrameDecoder plain(false);
  SessionOracle deriving_oracle(true);
  SessionOracle plain_oracle(false);
  BarMoves moves;
  for (const auto& [code, payload] : whole.frames) {
    Parse(payload);
    for (auto [decoder, oracle] :
         {std::pair{&deriving, &deriving_oracle}, std::pair{&plain, &plain_oracle}}) {
      const ExpectedFrame want = oracle->Next(code, payload, moves);
      const WholeFrame got = DecodeWholeFrame(*decoder, static_cast<StreamMsgType>(code), payload);
      CheckEvents(got, want.events,
                  want.tick ? "a tick frame makes its tick and the bar it derives"
                            : "a frame makes the event its payload says");
      CheckEffect(got.effect, want.reading);
    }
  }
  for (const auto& [moved, m] : {std::pair{moves.high, Met::kBarHigh},
                                 {moves.low, Met::kBarLow},
                                 {moves.close, Met::kBarClose},
                                 {moves.rescaled, Met::kBarRescaled}}) {
    if (moved) reach.met.set(static_cast<size_t>(m));
  }
  Parse(bytes);
  DecodeTicks(bytes);
}

}  // namespace kestrix::vela

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::vela::Reach reach;
  kestrix::vela::FuzzOne({data, size}, reach);
  return 0;
}

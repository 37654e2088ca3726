// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the streaming client that reads server bytes. The first input
// byte chooses how the rest arrives (its low seven bits the pieces and time-outs; its top bit
// whether the stream fails, a connection reset, where its bytes end instead of ending cleanly),
// the second what the I/O loop meets besides the frames (the silence limit, the client's stop, a
// refused write, a full ring; LoopSettings); the rest is a byte stream of frames. Besides crashes
// and sanitizer reports it checks that
//   - the buffered reader gives the same frames and the same ending whether the bytes arrive at
//     once, in pieces with read time-outs between them (nothing is lost on a time-out), or behind
//     frames that fill its buffer, so that a read that fills the buffer cuts the input;
//   - the allocating reader agrees with it when no time-out interrupts;
//   - the login's wait for the verdict, over the whole stream and over the interrupted one, reads
//     exactly up to the verdict frame and gives the verdict that frame carries, or fails as the
//     read that it met first (a time-out, a failure, the end); the frame reader then finds every
//     frame after it;
//   - the I/O loop, run over the interrupted stream, publishes exactly what a decoder makes of
//     the frames (after LoginSuccess, up to a permanent disconnect or else a Disconnected), and
//     leaves the contract map that the frames describe: up to the time-outs of the silence limit,
//     or the client's stop (then sending STOP and nothing more), or else, after a refused write,
//     up to the frames that had arrived, then the write's error; and a full ring loses nothing;
//   - every contract that parses writes back to a record that reads as the same contract;
//   - every tick's values are those of an independent reading: the reference FIT reader
//     (testing/fit_reference.h) reads the row, and a contract's later ticks of a message add the
//     row's differences to the values before (TickOracle); a payload without a tick is published
//     as it came, a skipped one not at all.
// Every frame then goes through the payload parsers and two frame decoders (bars derived and
// not), and the whole input through the tick decoder as a payload of each tick message, twice.
//
// FuzzOne (vela_fuzz.h) also tells what the input reached, for the test that the seed corpus
// reaches everything judged here.

#include "fuzz/vela_fuzz.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "testing/fit_reference.h"
#include "testing/scripted_stream.h"
#include "testing/whole_frame.h"
#include "vela/channel.h"
#include "vela/contract.h"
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

struct Frames {
  std::vector<std::pair<StreamMsgType, std::vector<uint8_t>>> frames;
  std::string ending;  // "end" or the error's text
  friend bool operator==(const Frames&, const Frames&) = default;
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
        out.frames.emplace_back(r.value().code, std::vector<uint8_t>(r.value().payload.begin(),
                                                                     r.value().payload.end()));
        Check(r.value().payload.size() <= kMaxPayload, "payload within 255 bytes");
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
    out.frames.emplace_back((*r)->code, std::move((*r)->payload));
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

bool EndsInUnknownCode(const Frames& whole) {
  return whole.ending.find("unknown message code") != std::string::npos;
}

// The bytes of the frames, header and payload, the place where each ends.
std::vector<size_t> FrameEnds(const Frames& whole) {
  std::vector<size_t> ends;
  size_t end = 0;
  for (const auto& [code, payload] : whole.frames) ends.push_back(end += 2 + payload.size());
  return ends;
}

// The input behind whole PING frames that fill the frame reader's buffer up to a place in the
// input chosen by the seed: the read that fills the buffer cuts the input there, wherever that
// falls in a frame, and the reader must still find the input's frames and ending after the PINGs.
void CheckFullBuffer(std::span<const uint8_t> bytes, const Arrival& arrival, const Frames& whole) {
  const size_t cut =
      std::min<size_t>((arrival.seed * 2654435761u) % (bytes.size() + 1), FrameReader::kBufferSize);
  std::vector<uint8_t> stream_bytes;
  stream_bytes.reserve(FrameReader::kBufferSize - cut + bytes.size());
  size_t pings = 0;
  for (size_t fill = FrameReader::kBufferSize - cut; fill > 0; ++pings) {
    size_t size = std::min(fill, 2 + kMaxPayload);
    if (fill - size == 1) --size;  // no single byte left over: a frame is two bytes at least
    stream_bytes.push_back(static_cast<uint8_t>(size - 2));
    stream_bytes.push_back(static_cast<uint8_t>(StreamMsgType::kPing));
    stream_bytes.resize(stream_bytes.size() + size - 2, 0);
    fill -= size;
  }
  stream_bytes.insert(stream_bytes.end(), bytes.begin(), bytes.end());
  ScriptedStream stream;
  stream.Bytes(std::move(stream_bytes));
  Finish(stream, arrival);
  Check(ReadBuffered(stream, pings) == whole, "a read that fills the buffer loses no bytes");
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

void Parse(std::span<const uint8_t> payload) {
  if (Result<ContractMessage> m = parse_contract_message(payload); m.ok()) {
    CheckContract(m->contract);
    (void)m->contract.to_string();
  }
  if (Result<ReqResponse> r = parse_req_response(payload); r.ok()) {
    Check(static_cast<int>(r->result) <= 3, "a known response type");
  }
  (void)types::remove_reason_name(parse_remove_reason(payload));
  (void)payload_text(payload);
}

// Every field of an event, as text, for comparing events.
std::string Text(const VelaEvent& event) {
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
                  return kind + std::to_string(c.id) + " " + c.contract.to_string();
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
          // The tick variants are int32 fields only.
          static_assert(sizeof(T) % sizeof(int32_t) == 0 && std::is_trivially_copyable_v<T>);
          int32_t fields[sizeof(T) / sizeof(int32_t)];
          std::memcpy(fields, &e, sizeof(T));
          std::string out = "tick";
          for (int32_t f : fields) {
            out += ' ';
            out += std::to_string(f);
          }
          return out;
        }
      },
      event.value);
}

// A tick event's contract id and fields, in wire order; empty for an event of another kind.
template <typename Tick>
std::vector<int32_t> Values(const VelaEvent& event) {
  const Tick* tick = event.get_if<Tick>();
  if (tick == nullptr) return {};
  std::vector<int32_t> out = {tick->contract_id};
  std::apply([&](auto... field) { (out.push_back(tick->*field), ...); }, types::Fields<Tick>::kAll);
  return out;
}

// The values of `event` when it is the tick of message `code`; empty otherwise.
std::vector<int32_t> TickValues(const VelaEvent& event, StreamMsgType code) {
  switch (code) {
    case StreamMsgType::kQuote: return Values<VelaEvent::Quote>(event);
    case StreamMsgType::kTrade: return Values<VelaEvent::Trade>(event);
    case StreamMsgType::kOpenInterest: return Values<VelaEvent::OpenInterest>(event);
    case StreamMsgType::kOhlcvc: return Values<VelaEvent::Ohlcvc>(event);
    default: return {};
  }
}

// What a tick payload must decode to, read independently of the library's tick decoder: the row
// by the reference FIT reader, and the differences by their rule. The first tick of a (message,
// contract) since the start or the last market signal is its row as sent, fields the row leaves
// out 0; every later one adds each field the row sends to the previous tick's value (wrapping in
// 32 bits), and repeats the previous value of each field the row leaves out.
class TickOracle {
 public:
  struct Expected {
    enum class Kind {
      kNothing,  // the skip marker: no event
      kRaw,      // no value: the payload is published as it came
      kTick,
    };
    Kind kind = Kind::kNothing;
    std::vector<int32_t> values;  // kTick: the contract id, then the n fields
  };

  // Forgets every previous tick, as a market signal does.
  void Clear() { previous_.clear(); }

  // The tick of message `code`, which has `n` fields, in `payload`; it becomes the previous tick
  // of its (message, contract).
  Expected Next(uint8_t code, std::span<const uint8_t> payload, size_t n) {
    using Kind = Expected::Kind;
    if (payload.empty()) return {Kind::kRaw, {}};
    if (payload[0] == DeltaState::kSkipMarker) return {Kind::kNothing, {}};
    std::vector<int32_t> row(n + 1, 0);
    const size_t sent = kestrix::testing::fit_reference::read_fit_row(payload, row);
    if (sent == 0) return {Kind::kRaw, {}};
    std::vector<int32_t>& previous = previous_[{code, row[0]}];
    if (!previous.empty()) {
      for (size_t i = 1; i <= n; ++i) {
        row[i] = i < sent ? static_cast<int32_t>(static_cast<uint32_t>(previous[i]) +
                                                 static_cast<uint32_t>(row[i]))
                          : previous[i];
      }
    }
    previous = row;
    return {Kind::kTick, std::move(row)};
  }

 private:
  std::map<std::pair<uint8_t, int32_t>, std::vector<int32_t>> previous_;
};

// The event a decoder made of a tick frame against the oracle's.
void CheckTick(const TickOracle::Expected& want, StreamMsgType code,
               std::span<const uint8_t> payload, const std::optional<VelaEvent>& got) {
  using Kind = TickOracle::Expected::Kind;
  switch (want.kind) {
    case Kind::kNothing: Check(!got, "a skipped tick publishes nothing"); break;
    case Kind::kRaw: {
      const auto* raw = got ? got->get_if<VelaEvent::RawData>() : nullptr;
      Check(
          raw != nullptr && raw->code == static_cast<uint8_t>(code) &&
              std::equal(raw->payload.begin(), raw->payload.end(), payload.begin(), payload.end()),
          "a tick payload without a value is published as it came");
      break;
    }
    case Kind::kTick:
      Check(got && TickValues(*got, code) == want.values,
            "a tick holds the values of its FIT row and the ticks before");
      break;
  }
}

// `payload` as a tick of every tick message, twice: the second time as the differences from the
// first.
void DecodeTicks(std::span<const uint8_t> payload) {
  using Kind = TickOracle::Expected::Kind;
  DeltaState state;
  TickOracle oracle;
  for (int round = 0; round < 2; ++round) {
    for (int code = 0; code < 256; ++code) {
      const std::optional<StreamMsgType> type = stream_msg_type_from_code(code);
      const size_t n = type ? tick_field_count(*type) : 0;
      if (n == 0) continue;
      const auto tick = state.decode_tick(static_cast<uint8_t>(code), payload, n);
      const TickOracle::Expected want = oracle.Next(static_cast<uint8_t>(code), payload, n);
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

// The login over `stream`, which holds the input's `total` bytes with read time-outs after those
// at `timeouts`, and the frame reader after it.
void CheckLogin(ScriptedStream& stream, const std::vector<size_t>& timeouts, size_t total,
                const Frames& whole, Reach& reach) {
  const Result<LoginResult> login = wait_for_login(stream);
  const std::vector<size_t> ends = FrameEnds(whole);
  size_t verdict = 0;
  while (verdict < whole.frames.size()) {
    const StreamMsgType code = whole.frames[verdict].first;
    if (code == StreamMsgType::kMetadata || code == StreamMsgType::kError ||
        code == StreamMsgType::kDisconnected) {
      break;
    }
    ++verdict;
  }
  // The bytes the login takes before its answer: up to the verdict frame's end; else up to the
  // header of an unknown code; else all, and then it reads once more to find the ending. A time-out
  // placed before that is met.
  const size_t frames_end = ends.empty() ? 0 : ends.back();
  const size_t taken = verdict < whole.frames.size() ? ends[verdict]
                       : EndsInUnknownCode(whole)    ? frames_end + 2
                                                     : total + 1;
  if (!timeouts.empty() && timeouts.front() < taken) {
    Check(!login.ok() && login.error().text() == Error::Io(ScriptedStream::kTimeoutText).text(),
          "a read time-out fails the login");
    reach.met.set(static_cast<size_t>(Met::kLoginTimedOut));
    return;
  }
  if (verdict == whole.frames.size()) {
    Check(!login.ok(), "no verdict, no login");
    const std::string expected =
        whole.ending == "end" ? "VELA connection error: connection closed during login handshake"
                              : whole.ending;
    Check(login.error().text() == expected, "without a verdict the login ends as the stream does");
    if (whole.ending == Error::Io(kResetText).text()) {
      reach.met.set(static_cast<size_t>(Met::kLoginFailedRead));
    }
    return;
  }
  const auto& [code, payload] = whole.frames[verdict];
  if (code == StreamMsgType::kError) {
    Check(!login.ok() &&
              login.error().text() ==
                  "VELA connection error: server error during login: " + payload_text(payload),
          "ERROR fails the login with its text");
    reach.met.set(static_cast<size_t>(Met::kLoginServerError));
  } else if (code == StreamMsgType::kMetadata) {
    const auto* success = login.ok() ? std::get_if<LoginResult::Success>(&login->value) : nullptr;
    Check(success != nullptr && success->permissions == payload_text(payload),
          "METADATA logs in with its permissions");
    reach.met.set(static_cast<size_t>(Met::kLoginAccepted));
  } else {
    const auto* refused =
        login.ok() ? std::get_if<LoginResult::Disconnected>(&login->value) : nullptr;
    Check(refused != nullptr && refused->reason == parse_remove_reason(payload),
          "DISCONNECTED refuses the login with its reason");
    reach.met.set(static_cast<size_t>(Met::kLoginRefused));
  }
  Frames rest{{whole.frames.begin() + static_cast<ptrdiff_t>(verdict) + 1, whole.frames.end()},
              whole.ending};
  Check(ReadBuffered(stream) == rest, "the login stops exactly at the verdict frame");
}

// What the I/O loop meets, chosen by the input's second byte: its low three bits pick the
// condition, the next four a number `k` for it, and the top bit a variant.
struct LoopSettings {
  enum Condition : uint8_t {
    kNone,
    kSilence,       // the silence limit: 1 + k % 4 time-outs in a row
    kStopFlag,      // the client stops (its flag) during time-out k
    kStopCommand,   // the client stops (a Shutdown command) during time-out k
    kRefusedWrite,  // a PING is queued during time-out k, and the stream refuses writes
    kRefusedFlush,  // the same, the stream refusing the PING's flush
    kFullRing,      // the ring holds its events back at its full look k % 4, for 1 to 3 looks
    kFullRingActs,  // the same, and then the client stops (top bit) or a write is refused
  };

  explicit LoopSettings(uint8_t byte)
      : condition(static_cast<Condition>(byte & 7)), k((byte >> 3) & 15), variant(byte >> 7) {}

  Condition condition;
  int k;
  bool variant;
};

constexpr const char* kRefusedText = "Broken pipe (os error 32)";

// A stream that acts for the client at one time-out: the I/O loop meets the action there, as the
// client's threads would make it between two reads.
class ActingStream : public Stream {
 public:
  // `*written` receives what was written when the loop closes the stream.
  ActingStream(std::unique_ptr<ScriptedStream> inner, int act_at, std::function<void()> act,
               std::vector<uint8_t>* written)
      : inner_(std::move(inner)), act_at_(act_at), act_(std::move(act)), written_(written) {}
  ~ActingStream() override { *written_ = inner_->written(); }

  ReadResult read(uint8_t* buf, size_t n) override { return Seen(inner_->read(buf, n)); }
  ReadResult read_arrived(uint8_t* buf, size_t n) override {
    return Seen(inner_->read_arrived(buf, n));
  }
  Result<void> write_all(std::span<const uint8_t> data) override { return inner_->write_all(data); }
  Result<void> flush() override { return inner_->flush(); }

 private:
  ReadResult Seen(ReadResult r) {
    if (r.kind() == ReadResult::Kind::kTimeout && timeouts_++ == act_at_) act_();
    return r;
  }

  std::unique_ptr<ScriptedStream> inner_;
  const int act_at_;
  const std::function<void()> act_;
  std::vector<uint8_t>* const written_;
  int timeouts_ = 0;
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

// What the loop sees of the script, in order: each frame (by its index), each time-out read
// before the stream's ending (-1), then the ending. A time-out comes after every frame whose
// bytes came before it; an unknown message code is found once its two header bytes have come, so
// a time-out after those is never read.
std::vector<int> Sightings(const Frames& whole, const std::vector<size_t>& timeouts) {
  std::vector<int> seen;
  size_t end = 0;
  size_t next_timeout = 0;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    end += 2 + whole.frames[i].second.size();
    for (; next_timeout < timeouts.size() && timeouts[next_timeout] < end; ++next_timeout) {
      seen.push_back(-1);
    }
    seen.push_back(static_cast<int>(i));
  }
  const bool unknown_code = EndsInUnknownCode(whole);
  for (; next_timeout < timeouts.size(); ++next_timeout) {
    if (unknown_code && timeouts[next_timeout] >= end + 2) break;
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
  ContractMap contracts;
  bool authenticated = true;
  bool shutdown = false;
  bool sent_stop = false;
  Ending ending = Ending::kStream;
};

// The loop's outcome as a decoder of the frames sees it, under `settings`. With a full ring that
// acted, a write was refused while a slot was claimed with `refused_at` events committed: the
// frame that claimed it is published, and those that had arrived after it.
void Expect(const Frames& whole, const std::vector<size_t>& timeouts, const LoopSettings& settings,
            int64_t refused_at, LoopOutcome& out) {
  using C = LoopSettings::Condition;
  FrameDecoder decoder(true);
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
      if (settings.condition == C::kStopFlag || settings.condition == C::kStopCommand) {
        out.shutdown = out.sent_stop = true;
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
    WholeFrame frame = DecodeWholeFrame(decoder, code, payload);
    switch (frame.effect.kind) {
      case FrameEffect::Kind::kLoggedIn: out.authenticated = !refused; break;
      case FrameEffect::Kind::kLoggedOut:
      case FrameEffect::Kind::kStopped: out.authenticated = false; break;
      case FrameEffect::Kind::kContractAssigned: {
        const auto& a =
            std::get<ControlEvent::ContractAssigned>(frame.first->get_if<ControlEvent>()->value);
        Check(a.id == frame.effect.assigned.id && a.contract == frame.effect.assigned.contract,
              "the effect assigns the contract of the event");
        out.contracts.insert(a.id, a.contract);
        break;
      }
      case FrameEffect::Kind::kContractsCleared: out.contracts.clear(); break;
      case FrameEffect::Kind::kNone: break;
    }
    // A tick claims its slot before it decodes, and one more for a derived bar; any other frame
    // claims one for its event.
    const bool tick = tick_field_count(code) > 0;
    bool claimed_at_refusal = tick && std::ssize(out.events) == refused_at;
    for (const std::optional<VelaEvent>* event : {&frame.first, &frame.second}) {
      if (!*event) continue;
      if ((!tick || event == &frame.second) && std::ssize(out.events) == refused_at) {
        claimed_at_refusal = true;
      }
      out.events.push_back(Text(**event));
    }
    // A server's stop ends the loop before it looks at the commands.
    if (claimed_at_refusal && frame.effect.kind != FrameEffect::Kind::kStopped) {
      refused = true;
      out.authenticated = false;
    }
    if (frame.effect.kind == FrameEffect::Kind::kStopped) {
      out.shutdown = true;
      out.ending = LoopOutcome::Ending::kServerStop;
      return;
    }
  }
  if (refused) out.ending = LoopOutcome::Ending::kRefusedWrite;
  end(refused ? error_text : std::nullopt, types::RemoveReason::kUnspecified);
}

// The I/O loop over `stream`, which holds the input's `total` bytes with read time-outs after
// those at `timeouts`, against a decoder of the same frames, under the input's `settings`.
// Its ring has no consumer thread: the loop hands the events over itself whenever the ring is
// full, laps and all, and at its end. A thread per input, started and joined, would cost far more
// than the input's work, and most of it in waiting for a processor.
void CheckIoLoop(std::unique_ptr<ScriptedStream> scripted, const std::vector<size_t>& timeouts,
                 size_t total, const Frames& whole, const LoopSettings& settings, Reach& reach) {
  using C = LoopSettings::Condition;
  const auto met = [&reach](Met m) { reach.met.set(static_cast<size_t>(m)); };
  bool acted = false;
  std::vector<std::string> published;
  const auto handler = [&](const VelaEvent& e) { published.push_back(Text(e)); };
  auto [commands, receiver] = make_channel<IoCommand>();  // `commands` stays open throughout
  auto state = std::make_shared<SharedState>();
  ScriptedStream& inner = *scripted;  // alive until io_loop closes the stream
  const auto refuse = [&, &commands = commands] {
    acted = true;
    (settings.condition == C::kRefusedFlush ? inner.FailFlushes(kRefusedText)
                                            : inner.FailWrites(kRefusedText));
    (void)commands.send(
        IoCommand{IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  };
  const auto stop = [&, &commands = commands] {
    acted = true;
    if (settings.condition == C::kStopCommand) {
      (void)commands.send(IoCommand{IoCommand::Shutdown{}});
    } else {
      state->request_shutdown();
    }
  };
  std::function<void()> act = [] {};
  if (settings.condition == C::kStopFlag || settings.condition == C::kStopCommand) act = stop;
  if (settings.condition == C::kRefusedWrite || settings.condition == C::kRefusedFlush) {
    act = refuse;
  }
  const bool stops_at_full_ring = settings.condition == C::kFullRingActs && settings.variant;
  std::function<void()> act_at_full_ring = [] {};
  if (settings.condition == C::kFullRingActs) {
    act_at_full_ring =
        settings.variant ? std::function<void()>(stop) : std::function<void()>(refuse);
  }

  EventRing<VelaEvent>::HandOverNow hand_over_now;  // none: at every look when full
  int64_t committed_at_stall = -1;
  if (settings.condition == C::kFullRing || settings.condition == C::kFullRingActs) {
    hand_over_now =
        Stalling(settings.k % 4, 1 + settings.k % 3, act_at_full_ring, &committed_at_stall);
  }
  EventRingPtr ring =
      EventRing<VelaEvent>::start_without_thread(64, handler, std::move(hand_over_now));
  std::vector<uint8_t> written;
  auto stream = std::make_unique<ActingStream>(std::move(scripted), settings.k, act, &written);
  io_loop({.stream = std::move(stream),
           .commands = std::move(receiver),
           .ring = std::move(ring),
           .state = state,
           .permissions = "fuzz",
           .derive_ohlcvc = true,
           .max_timeouts = settings.condition == C::kSilence ? 1 + settings.k % 4 : 1 << 30,
           .silence = std::chrono::milliseconds(10000)});

  const bool refused_at_full_ring = settings.condition == C::kFullRingActs && !settings.variant;
  LoopOutcome want;
  Expect(whole, timeouts, settings, refused_at_full_ring ? committed_at_stall : -1, want);
  if (committed_at_stall >= 0) met(Met::kFullRing);
  if (acted) {
    switch (settings.condition) {
      case C::kStopFlag: met(Met::kStopFlag); break;
      case C::kStopCommand: met(Met::kStopCommand); break;
      case C::kRefusedWrite: met(Met::kRefusedWrite); break;
      case C::kRefusedFlush: met(Met::kRefusedFlush); break;
      case C::kFullRingActs:
        met(settings.variant ? Met::kFullRingStop : Met::kFullRingRefused);
        break;
      default: break;
    }
  }
  std::vector<uint8_t> stop_frame = {0, static_cast<uint8_t>(StreamMsgType::kStop)};
  const std::vector<uint8_t> stop_payload = build_stop_payload();
  stop_frame[0] = static_cast<uint8_t>(stop_payload.size());
  stop_frame.insert(stop_frame.end(), stop_payload.begin(), stop_payload.end());
  const bool sent_stop =
      written.size() >= stop_frame.size() &&
      std::equal(stop_frame.begin(), stop_frame.end(), written.end() - std::ssize(stop_frame));
  if (stops_at_full_ring && committed_at_stall >= 0) {
    // The events committed before the slot that waited for room go out, and no more: unless
    // that slot was the server's stop, which the client's stop does not undo.
    const auto committed = static_cast<size_t>(committed_at_stall);
    Check(published.size() == committed ||
              (published.size() == want.events.size() && committed + 1 == want.events.size()),
          "a stop at a full ring keeps what was committed, and no more");
    Check(std::equal(published.begin(), published.end(), want.events.begin()),
          "a stop at a full ring loses no event before it");
    Check(state->shutdown.load(), "the client's stop stays set");
    if (committed + 1 < want.events.size()) {
      Check(sent_stop, "a stop at a full ring sends STOP");
    }
    return;
  }
  Check(published == want.events, "the I/O loop publishes what the frames decode to");
  Check(state->contracts.snapshot() == want.contracts.snapshot(),
        "the I/O loop keeps the contract map");
  Check(state->authenticated.load() == want.authenticated, "the I/O loop keeps the login state");
  Check(state->shutdown.load() == want.shutdown,
        "only a stop, the server's or the client's, stops");
  Check(sent_stop == want.sent_stop, "STOP is sent exactly for the client's stop");
  switch (want.ending) {
    case LoopOutcome::Ending::kStream: {
      const std::vector<size_t> ends = FrameEnds(whole);
      if (whole.ending == "end") met(Met::kEndOfStream);
      if (whole.ending == Error::Io(kResetText).text() &&
          total > (ends.empty() ? 0 : ends.back())) {
        met(Met::kFailedRead);
      }
      break;
    }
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

  ScriptedStream whole_stream;
  Whole(whole_stream, bytes);
  Finish(whole_stream, arrival);
  const Frames whole = ReadBuffered(whole_stream);
  for (const auto& [code, payload] : whole.frames) reach.codes.set(static_cast<uint8_t>(code));

  CheckFullBuffer(bytes, arrival, whole);

  ScriptedStream interrupted_stream;
  Script(interrupted_stream, bytes, arrival.seed, /*timeouts=*/true);
  Finish(interrupted_stream, arrival);
  Check(ReadBuffered(interrupted_stream) == whole, "time-outs lose no bytes");

  ScriptedStream pieces_stream;
  Script(pieces_stream, bytes, arrival.seed, /*timeouts=*/false);
  Finish(pieces_stream, arrival);
  Check(ReadUnbuffered(pieces_stream) == whole, "both readers agree");

  ScriptedStream login_stream;
  Whole(login_stream, bytes);
  Finish(login_stream, arrival);
  CheckLogin(login_stream, {}, bytes.size(), whole, reach);
  ScriptedStream interrupted_login_stream;
  const std::vector<size_t> login_timeouts =
      Script(interrupted_login_stream, bytes, arrival.seed, /*timeouts=*/true);
  Finish(interrupted_login_stream, arrival);
  CheckLogin(interrupted_login_stream, login_timeouts, bytes.size(), whole, reach);

  auto looped = std::make_unique<ScriptedStream>();
  const std::vector<size_t> timeouts = Script(*looped, bytes, arrival.seed, /*timeouts=*/true);
  Finish(*looped, arrival);
  CheckIoLoop(std::move(looped), timeouts, bytes.size(), whole, settings, reach);

  // Both decoders see the same frames, so one oracle judges the ticks of both.
  FrameDecoder deriving(true);
  FrameDecoder plain(false);
  TickOracle oracle;
  for (const auto& [code, payload] : whole.frames) {
    Parse(payload);
    if (code == StreamMsgType::kStart || code == StreamMsgType::kStop) oracle.Clear();
    const size_t n = tick_field_count(code);
    TickOracle::Expected want;
    if (n > 0) want = oracle.Next(static_cast<uint8_t>(code), payload, n);
    for (FrameDecoder* decoder : {&deriving, &plain}) {
      WholeFrame out = DecodeWholeFrame(*decoder, code, payload);
      if (n > 0) CheckTick(want, code, payload, out.first);
      Check(!out.second || code == StreamMsgType::kTrade, "only trades derive bars");
      Check(!out.second || decoder == &deriving, "no derived bars when switched off");
      if (const auto* c = out.first ? out.first->get_if<ControlEvent>() : nullptr) {
        if (const auto* assigned = c->get_if<ControlEvent::ContractAssigned>()) {
          CheckContract(assigned->contract);
        }
      }
    }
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

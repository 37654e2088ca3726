// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the streaming client that reads server bytes. The first input
// byte chooses how the rest arrives, the second what the I/O loop meets besides the frames (the
// silence limit, the client's stop, a refused write, a full ring; LoopSettings); the rest is a
// byte stream of frames. Besides crashes and
// sanitizer reports it checks that
//   - the buffered reader gives the same frames and the same ending whether the bytes arrive at
//     once or in pieces with read time-outs between them (nothing is lost on a time-out);
//   - the allocating reader agrees with it when no time-out interrupts;
//   - the login's wait for the verdict reads exactly up to the verdict frame, and gives the
//     verdict that frame carries; the frame reader then finds every frame after it;
//   - the I/O loop, run over the interrupted stream, publishes exactly what a decoder makes of
//     the frames (after LoginSuccess, up to a permanent disconnect or else a Disconnected), and
//     leaves the contract map that the frames describe: up to the time-outs of the silence limit,
//     or the client's stop (then sending STOP and nothing more), or else, after a refused write,
//     up to the frames that had arrived, then the write's error; and a full ring loses nothing;
//   - every contract that parses writes back to a record that reads as the same contract;
//   - a decoded tick has exactly its message's field count, and the first tick of a contract
//     and message since the connection began or the last market signal is its FIT row as sent.
// Every frame then goes through the payload parsers and two frame decoders (bars derived and
// not), and the whole input through the tick decoder as a payload of each tick message.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec/fit.h"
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

Frames ReadBuffered(ScriptedStream& stream) {
  Frames out;
  FrameReader reader(stream);
  for (;;) {
    FrameRead r = reader.read_frame_into();
    switch (r.kind()) {
      case FrameRead::Kind::kRead:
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

// All of `bytes` as one step. Not inlined: GCC 12 then sees a spurious free of a non-heap
// pointer in the step's vector.
[[gnu::noinline]] void Whole(ScriptedStream& stream, std::span<const uint8_t> bytes) {
  stream.Bytes(bytes);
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

void DecodeTicks(std::span<const uint8_t> payload) {
  DeltaState state;
  for (int round = 0; round < 2; ++round) {
    for (int code = 0; code < 256; ++code) {
      const std::optional<StreamMsgType> type = stream_msg_type_from_code(code);
      const size_t n = type ? tick_field_count(*type) : 0;
      if (n == 0) continue;
      auto tick = state.decode_tick(static_cast<uint8_t>(code), payload, n);
      if (tick) Check(tick->fields.size() == n, "a tick has its message's field count");
      Check(!tick || !state.skipped(), "a skipped payload yields no tick");
    }
  }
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

// A tick event's contract id and fields, in wire order; empty for any other event.
std::vector<int32_t> TickValues(const VelaEvent& event) {
  return std::visit(
      [](const auto& e) -> std::vector<int32_t> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, VelaEvent::Quote> || std::is_same_v<T, VelaEvent::Trade> ||
                      std::is_same_v<T, VelaEvent::OpenInterest> ||
                      std::is_same_v<T, VelaEvent::Ohlcvc>) {
          std::vector<int32_t> out(sizeof(T) / sizeof(int32_t));
          std::memcpy(out.data(), &e, sizeof(T));
          return out;
        } else {
          return {};
        }
      },
      event.value);
}

// The first tick of each (message, contract) since the start or the last market signal carries
// no differences yet: it is the FIT row as sent.
class FirstTicks {
 public:
  void Check(StreamMsgType code, std::span<const uint8_t> payload, const WholeFrame& out) {
    if (code == StreamMsgType::kStart || code == StreamMsgType::kStop) seen_.clear();
    const size_t n = tick_field_count(code);
    if (n == 0 || !out.first) return;
    const std::vector<int32_t> values = TickValues(*out.first);
    if (values.empty()) return;  // raw data
    vela::Check(values.size() == n + 1, "a tick has its message's field count");
    std::vector<int32_t> row(n + 1, 0);
    codec::read_fit_row(payload, row);
    vela::Check(values[0] == row[0], "a tick's contract id is the row's first value");
    const uint64_t key = uint64_t{static_cast<uint8_t>(code)} << 32 | static_cast<uint32_t>(row[0]);
    if (seen_.insert(key).second) vela::Check(values == row, "a first tick is its FIT row");
  }

 private:
  std::set<uint64_t> seen_;
};

// The login over the whole stream, and the frame reader after it.
void CheckLogin(std::span<const uint8_t> bytes, const Frames& whole) {
  ScriptedStream stream;
  Whole(stream, bytes);
  const Result<LoginResult> login = wait_for_login(stream);
  size_t verdict = 0;
  while (verdict < whole.frames.size()) {
    const StreamMsgType code = whole.frames[verdict].first;
    if (code == StreamMsgType::kMetadata || code == StreamMsgType::kError ||
        code == StreamMsgType::kDisconnected) {
      break;
    }
    ++verdict;
  }
  if (verdict == whole.frames.size()) {
    Check(!login.ok(), "no verdict, no login");
    const std::string expected =
        whole.ending == "end" ? "VELA connection error: connection closed during login handshake"
                              : whole.ending;
    Check(login.error().text() == expected, "without a verdict the login ends as the stream does");
    return;
  }
  const auto& [code, payload] = whole.frames[verdict];
  if (code == StreamMsgType::kError) {
    Check(!login.ok() &&
              login.error().text() ==
                  "VELA connection error: server error during login: " + payload_text(payload),
          "ERROR fails the login with its text");
  } else if (code == StreamMsgType::kMetadata) {
    const auto* success = login.ok() ? std::get_if<LoginResult::Success>(&login->value) : nullptr;
    Check(success != nullptr && success->permissions == payload_text(payload),
          "METADATA logs in with its permissions");
  } else {
    const auto* refused =
        login.ok() ? std::get_if<LoginResult::Disconnected>(&login->value) : nullptr;
    Check(refused != nullptr && refused->reason == parse_remove_reason(payload),
          "DISCONNECTED refuses the login with its reason");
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
  const bool unknown_code = whole.ending.find("unknown message code") != std::string::npos;
  for (; next_timeout < timeouts.size(); ++next_timeout) {
    if (unknown_code && timeouts[next_timeout] >= end + 2) break;
    seen.push_back(-1);
  }
  return seen;
}

// What the I/O loop leaves: its events, the client's state and what it wrote.
struct LoopOutcome {
  std::vector<std::string> events = {
      Text(VelaEvent{ControlEvent{ControlEvent::LoginSuccess{"fuzz"}}})};
  ContractMap contracts;
  bool authenticated = true;
  bool shutdown = false;
  bool sent_stop = false;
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
      if (refused) return end(error_text, types::RemoveReason::kUnspecified);
      const int index = timeout_index++;
      ++in_a_row;
      if (settings.condition == C::kSilence && in_a_row >= 1 + settings.k % 4) {
        return end(std::nullopt, types::RemoveReason::kTimedOut);
      }
      if (index != act_at) continue;
      if (settings.condition == C::kStopFlag || settings.condition == C::kStopCommand) {
        out.shutdown = out.sent_stop = true;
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
      return;
    }
  }
  end(refused ? error_text : std::nullopt, types::RemoveReason::kUnspecified);
}

// The I/O loop over `stream`, against a decoder of the same frames, under the input's `settings`.
// Its ring has no consumer thread: the loop hands the events over itself whenever the ring is
// full, laps and all, and at its end. A thread per input, started and joined, would cost far more
// than the input's work, and most of it in waiting for a processor.
void CheckIoLoop(std::unique_ptr<ScriptedStream> scripted, const std::vector<size_t>& timeouts,
                 const Frames& whole, const LoopSettings& settings) {
  using C = LoopSettings::Condition;
  std::vector<std::string> published;
  const auto handler = [&](const VelaEvent& e) { published.push_back(Text(e)); };
  auto [commands, receiver] = make_channel<IoCommand>();  // `commands` stays open throughout
  auto state = std::make_shared<SharedState>();
  ScriptedStream& inner = *scripted;  // alive until io_loop closes the stream
  const auto refuse = [&, &commands = commands] {
    (settings.condition == C::kRefusedFlush ? inner.FailFlushes(kRefusedText)
                                            : inner.FailWrites(kRefusedText));
    (void)commands.send(
        IoCommand{IoCommand::WriteFrame{StreamMsgType::kPing, build_ping_payload()}});
  };
  const auto stop = [&, &commands = commands] {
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
}

}  // namespace
}  // namespace kestrix::vela

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix::vela;
  using kestrix::testing::ScriptedStream;
  if (size < 2) return 0;
  const uint32_t seed = data[0];
  const LoopSettings settings(data[1]);
  const std::span<const uint8_t> bytes(data + 2, size - 2);

  ScriptedStream whole_stream;
  Whole(whole_stream, bytes);
  const Frames whole = ReadBuffered(whole_stream);

  ScriptedStream interrupted_stream;
  Script(interrupted_stream, bytes, seed, /*timeouts=*/true);
  Check(ReadBuffered(interrupted_stream) == whole, "time-outs lose no bytes");

  ScriptedStream pieces_stream;
  Script(pieces_stream, bytes, seed, /*timeouts=*/false);
  Check(ReadUnbuffered(pieces_stream) == whole, "both readers agree");

  CheckLogin(bytes, whole);
  auto looped = std::make_unique<ScriptedStream>();
  const std::vector<size_t> timeouts = Script(*looped, bytes, seed, /*timeouts=*/true);
  CheckIoLoop(std::move(looped), timeouts, whole, settings);

  FrameDecoder deriving(true);
  FrameDecoder plain(false);
  FirstTicks first_ticks;
  for (const auto& [code, payload] : whole.frames) {
    Parse(payload);
    for (FrameDecoder* decoder : {&deriving, &plain}) {
      WholeFrame out = DecodeWholeFrame(*decoder, code, payload);
      if (decoder == &deriving) first_ticks.Check(code, payload, out);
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
  return 0;
}

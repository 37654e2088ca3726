// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the streaming client that reads server bytes. The first input
// byte chooses how the rest arrives; the rest is a byte stream of frames. Besides crashes and
// sanitizer reports it checks that
//   - the buffered reader gives the same frames and the same ending whether the bytes arrive at
//     once or in pieces with read time-outs between them (nothing is lost on a time-out);
//   - the allocating reader agrees with it when no time-out interrupts;
//   - the login's wait for the verdict reads exactly up to the verdict frame, and gives the
//     verdict that frame carries; the frame reader then finds every frame after it;
//   - the I/O loop, run over the interrupted stream, publishes exactly what a decoder makes of
//     the frames (after LoginSuccess, up to a permanent disconnect or else a Disconnected), and
//     leaves the contract map that the frames describe;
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
#include <memory>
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
void Script(ScriptedStream& stream, std::span<const uint8_t> bytes, uint32_t seed, bool timeouts) {
  uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t piece = std::min<size_t>(bytes.size(), 1 + state % 16);
    stream.Bytes(bytes.first(piece));
    bytes = bytes.subspan(piece);
    if (timeouts && (state >> 8) % 3 == 0) stream.Timeout();
  }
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

// The I/O loop over `stream`, against a decoder of the same frames. Its ring has no consumer
// thread: the loop hands the events over itself whenever the ring is full, laps and all, and at
// its end. A thread per input, started and joined, would cost far more than the input's work,
// and most of it in waiting for a processor.
void CheckIoLoop(std::unique_ptr<ScriptedStream> stream, const Frames& whole) {
  std::vector<std::string> published;
  EventRingPtr ring = *EventRing<VelaEvent>::start(
      64, {}, [&](const VelaEvent& e) { published.push_back(Text(e)); }, "fuzz", nullptr);
  auto [commands, receiver] = make_channel<IoCommand>();  // `commands` stays open throughout
  auto state = std::make_shared<SharedState>();
  io_loop({.stream = std::move(stream),
           .commands = std::move(receiver),
           .ring = std::move(ring),
           .state = state,
           .permissions = "fuzz",
           .derive_ohlcvc = true,
           .max_timeouts = 1 << 30,
           .silence = std::chrono::milliseconds(10000)});

  std::vector<std::string> expected = {
      Text(VelaEvent{ControlEvent{ControlEvent::LoginSuccess{"fuzz"}}})};
  FrameDecoder decoder(true);
  ContractMap contracts;
  bool authenticated = true;
  bool stopped = false;
  for (const auto& [code, payload] : whole.frames) {
    WholeFrame out = DecodeWholeFrame(decoder, code, payload);
    switch (out.effect.kind) {
      case FrameEffect::Kind::kLoggedIn: authenticated = true; break;
      case FrameEffect::Kind::kLoggedOut:
      case FrameEffect::Kind::kStopped: authenticated = false; break;
      case FrameEffect::Kind::kContractAssigned: {
        const auto& a =
            std::get<ControlEvent::ContractAssigned>(out.first->get_if<ControlEvent>()->value);
        Check(a.id == out.effect.assigned.id && a.contract == out.effect.assigned.contract,
              "the effect assigns the contract of the event");
        contracts.insert(a.id, a.contract);
        break;
      }
      case FrameEffect::Kind::kContractsCleared: contracts.clear(); break;
      case FrameEffect::Kind::kNone: break;
    }
    if (out.first) expected.push_back(Text(*out.first));
    if (out.second) expected.push_back(Text(*out.second));
    stopped = out.effect.kind == FrameEffect::Kind::kStopped;
    if (stopped) break;
  }
  if (!stopped) {
    authenticated = false;
    expected.push_back(Text(
        VelaEvent{ControlEvent{ControlEvent::Disconnected{types::RemoveReason::kUnspecified}}}));
  }
  Check(published == expected, "the I/O loop publishes what the frames decode to");
  Check(state->contracts.snapshot() == contracts.snapshot(), "the I/O loop keeps the contract map");
  Check(state->authenticated.load() == authenticated, "the I/O loop keeps the login state");
  Check(state->shutdown.load() == stopped, "only a permanent disconnect stops the loop");
}

}  // namespace
}  // namespace kestrix::vela

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix::vela;
  using kestrix::testing::ScriptedStream;
  if (size == 0) return 0;
  const uint32_t seed = data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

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
  Script(*looped, bytes, seed, /*timeouts=*/true);
  CheckIoLoop(std::move(looped), whole);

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

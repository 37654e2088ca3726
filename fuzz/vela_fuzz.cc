// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the streaming protocol that reads server bytes. The first input
// byte chooses how the rest arrives; the rest is a byte stream of frames. Besides crashes and
// sanitizer reports it checks that
//   - the buffered reader gives the same frames and the same ending whether the bytes arrive at
//     once or in pieces with read time-outs between them (nothing is lost on a time-out);
//   - the allocating reader agrees with it when no time-out interrupts;
//   - every contract that parses writes back to a record that reads as the same contract;
//   - a decoded tick has exactly its message's field count.
// Every frame then goes through the payload parsers and two frame decoders (bars derived and
// not), and the whole input through the tick decoder as a payload of each tick message.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testing/scripted_stream.h"
#include "vela/contract.h"
#include "vela/delta_state.h"
#include "vela/events.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"
#include "vela/protocol.h"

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
      case FrameRead::Kind::kFrame:
        out.frames.emplace_back(r.frame().code, std::vector<uint8_t>(r.frame().payload.begin(),
                                                                     r.frame().payload.end()));
        Check(r.frame().payload.size() <= kMaxPayload, "payload within 255 bytes");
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
    for (const auto& [code, n] : {std::pair<uint8_t, size_t>{21, kQuoteFields},
                                  {22, kTradeFields},
                                  {23, kOpenInterestFields},
                                  {24, kOhlcvcFields}}) {
      auto tick = state.decode_tick(code, payload, n);
      if (tick) Check(tick->fields.size() == n, "a tick has its message's field count");
      Check(!tick || !state.skipped(), "a skipped payload yields no tick");
    }
  }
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
  whole_stream.Bytes(bytes);
  const Frames whole = ReadBuffered(whole_stream);

  ScriptedStream interrupted_stream;
  Script(interrupted_stream, bytes, seed, /*timeouts=*/true);
  Check(ReadBuffered(interrupted_stream) == whole, "time-outs lose no bytes");

  ScriptedStream pieces_stream;
  Script(pieces_stream, bytes, seed, /*timeouts=*/false);
  Check(ReadUnbuffered(pieces_stream) == whole, "both readers agree");

  FrameDecoder deriving(true);
  FrameDecoder plain(false);
  for (const auto& [code, payload] : whole.frames) {
    Parse(payload);
    for (FrameDecoder* decoder : {&deriving, &plain}) {
      DecodedFrame out = decoder->decode_frame(code, payload);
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

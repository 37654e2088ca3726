// Copyright (c) Kestrix developers.

#include "fuzz/vela_payload_oracle.h"

#include <cstddef>
#include <string>
#include <variant>

#include "fuzz/vela_frame_oracle.h"

namespace kestrix::vela {

namespace {

// Where a character may continue: the byte after a lead byte has its own range (which rules out
// overlong forms, surrogates and values beyond U+10FFFF), every later one 80..BF.
struct Lead {
  size_t length;  // 0: not a lead byte
  uint8_t second_low, second_high;
};

Lead LeadOf(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The bytes of the character at `at`, or the bytes of the maximal piece that starts one and
// breaks off (at least one); `whole` says which.
size_t CharAt(std::span<const uint8_t> s, size_t at, bool& whole) {
  const Lead lead = LeadOf(s[at]);
  whole = lead.length > 0;
  if (!whole) return 1;
  size_t taken = 1;
  for (; taken < lead.length; ++taken) {
    const uint8_t low = taken == 1 ? lead.second_low : 0x80;
    const uint8_t high = taken == 1 ? lead.second_high : 0xBF;
    if (at + taken >= s.size() || s[at + taken] < low || s[at + taken] > high) {
      whole = false;
      break;
    }
  }
  return taken;
}

bool IsUtf8(std::span<const uint8_t> s) {
  for (size_t at = 0; at < s.size();) {
    bool whole = false;
    at += CharAt(s, at, whole);
    if (!whole) return false;
  }
  return true;
}

int32_t SignedBe32(std::span<const uint8_t> p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                              p[3]);
}

// A contract record: total size, root length, root, security type, and for an option the
// expiration, the call byte and the strike; or the text of what is wrong with it, the checks in
// the protocol's order.
std::variant<Contract, std::string> ReadContract(std::span<const uint8_t> r) {
  if (r.empty() || r.size() < r[0]) return "contract data too short";
  const size_t total = r[0];
  if (total < 3 || r[1] + size_t{3} > total) {
    return "invalid contract total_size: " + std::to_string(total);
  }
  const size_t root_len = r[1];
  const std::span<const uint8_t> root = r.subspan(2, root_len);
  if (!IsUtf8(root)) return "contract root is not valid UTF-8";
  Contract c;
  c.root.assign(root.begin(), root.end());
  const uint8_t sec_type = r[2 + root_len];
  if (sec_type > 3) return "unknown sec_type code: " + std::to_string(sec_type);
  c.sec_type = static_cast<types::SecType>(sec_type);
  if (sec_type == 1) {  // an option: its fields follow, whatever the total size says
    if (r.size() < root_len + 12) return "contract data too short";
    c.expiration = SignedBe32(r.subspan(3 + root_len));
    c.is_call = r[7 + root_len] != 0;
    c.strike = SignedBe32(r.subspan(8 + root_len));
  }
  return c;
}

// The reasons that end the session for good.
bool Permanent(int reason) {
  return reason == 0 || reason == 1 || reason == 2 || reason == 6 || reason == 9 || reason == 17 ||
         reason == 18;
}

VelaEvent Control(ControlEvent event) { return VelaEvent{std::move(event)}; }

VelaEvent Failed(const std::string& what, const std::string& why) {
  return Control(
      {ControlEvent::Error{"failed to parse " + what + ": VELA protocol error: " + why}});
}

}  // namespace

std::string LossyText(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    bool whole = false;
    const size_t n = CharAt(bytes, at, whole);
    if (whole) {
      out.append(bytes.begin() + static_cast<ptrdiff_t>(at),
                 bytes.begin() + static_cast<ptrdiff_t>(at + n));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += n;
  }
  return out;
}

std::string ContractText(const Contract& c) {
  constexpr const char* kWords[] = {"STOCK", "OPTION", "INDEX", "RATE"};
  std::string text = c.root + " " + kWords[static_cast<size_t>(c.sec_type) & 3];
  if (c.sec_type != types::SecType::kOption) return text;
  return text + " " + std::to_string(c.expiration.value_or(0)) + " " +
         (c.is_call.value_or(false) ? "C" : "P") + " " + std::to_string(c.strike.value_or(0));
}

ControlReading ReadControl(uint8_t code, std::span<const uint8_t> p) {
  using Effect = ControlReading::Effect;
  ControlReading out;
  switch (code) {
    case message::kMetadata:
      out.event = Control({ControlEvent::LoginSuccess{LossyText(p)}});
      out.effect = Effect::kLoggedIn;
      break;
    case message::kError: out.event = Control({ControlEvent::ServerError{LossyText(p)}}); break;
    case message::kDisconnected: {
      // Two bytes, unsigned; a number that names no reason, or a payload too short to hold one,
      // is the unspecified reason.
      int reason = p.size() < 2 ? -1 : p[0] << 8 | p[1];
      if (reason == 10 || reason == 11 || reason > 18) reason = -1;
      out.event = Control({ControlEvent::Disconnected{static_cast<types::RemoveReason>(reason)}});
      out.effect = Permanent(reason) ? Effect::kStopped : Effect::kLoggedOut;
      break;
    }
    case message::kContract: {
      if (p.size() <= 4) {
        out.event = Failed("CONTRACT message",
                           "CONTRACT payload too short: " + std::to_string(p.size()) + " bytes");
        break;
      }
      auto record = ReadContract(p.subspan(4));
      if (const auto* why = std::get_if<std::string>(&record)) {
        out.event = Failed("CONTRACT message", "failed to parse contract: " + *why);
        break;
      }
      out.id = SignedBe32(p);
      out.contract = std::get<Contract>(std::move(record));
      out.event = Control({ControlEvent::ContractAssigned{out.id, out.contract}});
      out.effect = Effect::kAssigned;
      break;
    }
    case message::kStart:
    case message::kStop:
      out.event = code == message::kStart ? Control({ControlEvent::MarketOpen{}})
                                          : Control({ControlEvent::MarketClose{}});
      out.effect = Effect::kCleared;
      break;
    case message::kReqResponse: {
      if (p.size() < 8) {
        out.event =
            Failed("REQ_RESPONSE", "REQ_RESPONSE payload too short: " + std::to_string(p.size()) +
                                       " bytes, expected 8");
        break;
      }
      const int32_t result = SignedBe32(p.subspan(4));
      if (result < 0 || result > 3) {
        out.event = Failed("REQ_RESPONSE", "unknown REQ_RESPONSE code: " + std::to_string(result));
        break;
      }
      out.event = Control({ControlEvent::ReqResponse{
          SignedBe32(p), static_cast<types::StreamResponseType>(result)}});
      break;
    }
    default: break;  // read past
  }
  return out;
}

}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.

#include "testing/fake_vela_script.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "testing/hex.h"
#include "testing/vela_trade_stream.h"

namespace kestrix::testing {

namespace {

// Reads two hex digits per byte, so "000b" gives the bytes 0x00 and 0x0b. An odd digit count
// throws, as "vela raw 0" does in the test. An empty string gives an empty payload, which "vela
// push CODE" with no HEX relies on.
Bytes FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hex digits: " + hex);
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The rest of the line after one space, as given (a text may hold spaces).
std::string Rest(std::istringstream& in) {
  std::string rest;
  // Skips exactly one separating space and keeps everything after it, inner and trailing spaces
  // included. "vela login error no entry today" therefore yields "no entry today".
  if (in.peek() == ' ') in.get();
  std::getline(in, rest);
  return rest;
}

// Reads the word after "vela login" and maps it onto the LoginAnswer factories. The disconnect
// reason is read as an int and narrowed to 16 bits, so a missing or unreadable reason throws
// rather than defaulting to 0.
LoginAnswer LoginFromWords(std::istringstream& in) {
  std::string kind;
  in >> kind;
  if (kind == "metadata") return LoginAnswer::Accept(Rest(in));
  if (kind == "error") return LoginAnswer::Error(Rest(in));
  if (kind == "disconnect") {
    int reason = 0;
    if (!(in >> reason)) throw std::runtime_error("vela login disconnect needs a reason");
    return LoginAnswer::Disconnect(static_cast<uint16_t>(reason));
  }
  if (kind == "silent") return LoginAnswer::Silent();
  if (kind == "close") return LoginAnswer::Close();
  throw std::runtime_error("unknown vela login answer: " + kind);
}

}  // namespace

// Members are checked in this fixed order, so an object holding both "metadata" and "error"
// becomes Accept. "silent" and "close" count only when true; {"silent": false} falls through to
// the throw.
LoginAnswer VelaLoginFromJson(const nlohmann::json& j) {
  if (j.contains("metadata")) return LoginAnswer::Accept(j["metadata"].get<std::string>());
  if (j.contains("error")) return LoginAnswer::Error(j["error"].get<std::string>());
  if (j.contains("disconnect")) return LoginAnswer::Disconnect(j["disconnect"].get<uint16_t>());
  if (j.value("silent", false)) return LoginAnswer::Silent();
  if (j.value("close", false)) return LoginAnswer::Close();
  throw std::runtime_error("unknown vela_login: " + j.dump());
}

// Any line whose first word is not "vela" returns false before the server is touched. The caller
// can then try other handlers on it.
bool HandleVelaCommand(FakeVela& vela, std::string_view line, std::ostream& out) {
  std::istringstream in{std::string(line)};
  std::string word, command;
  in >> word;
  if (word != "vela") return false;
  in >> command;
  if (command == "push") {
    // Starts at -1 so that a missing or unreadable code fails the range check below instead of
    // pushing code 0.
    int code = -1;
    std::string hex;
    in >> code >> hex;
    if (code < 0 || code > 255) throw std::runtime_error("vela push needs a code 0..255");
    vela.push(static_cast<uint8_t>(code), FromHex(hex));
  } else if (command == "raw") {
    std::string hex;
    in >> hex;
    vela.push_raw(FromHex(hex));
  } else if (command == "trades") {
    // Stays 0 when COUNT is missing or unreadable, which the next check turns into an error.
    size_t count = 0;
    in >> count;
    if (count == 0) throw std::runtime_error("vela trades needs a count");
    // Made whole before it is sent, so that the server sends as fast as the connection takes it.
    vela.push_raw(TradeStreamFrames(count));
  } else if (command == "close" || command == "close_notify") {
    vela.close(command == "close_notify");
  } else if (command == "reading") {
    std::string state;
    in >> state;
    if (state != "on" && state != "off") throw std::runtime_error("vela reading on|off");
    vela.set_reading(state == "on");
  } else if (command == "login") {
    vela.set_login(LoginFromWords(in));
  } else if (command == "frames") {
    // Starts as an explicit array so that a server with no frames prints [] rather than null.
    nlohmann::json frames = nlohmann::json::array();
    for (const ReceivedFrame& f : vela.frames()) {
      frames.push_back({{"connection", f.connection},
                        {"code", f.frame.code},
                        {"payload_hex", Hex(f.frame.payload)}});
    }
    // std::endl flushes, so a process reading this stream sees the reply line as soon as the
    // command finishes.
    out << nlohmann::json{{"vela_frames", frames}}.dump() << std::endl;
  } else {
    // Carries the whole line, so the message shows exactly what was sent.
    throw std::runtime_error("unknown vela command: " + std::string(line));
  }
  return true;
}

}  // namespace kestrix::testing

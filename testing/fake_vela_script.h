// Copyright (c) Kestrix developers.
//
// Driving the fake VELA server from text, for kestrix_fake_servers and the tests in other
// languages that start it.
//
// The login answer, the script member "vela_login" (default {"metadata": "test-permissions"}):
//   {"metadata": TEXT} | {"error": TEXT} | {"disconnect": REASON} | {"silent": true} |
//   {"close": true}
//
// Commands, one line each:
//   vela push CODE HEX          a frame (HEX: the payload, may be empty)
//   vela raw HEX                raw bytes, framed or not
//   vela trades COUNT           COUNT delta-coded TRADE frames of 64 contracts
//                               (testing/vela_trade_stream.h), sent back to back
//   vela close | vela close_notify
//   vela reading on | vela reading off
//   vela login metadata TEXT | vela login error TEXT | vela login disconnect REASON |
//   vela login silent | vela login close
//   vela frames                 prints one line: {"vela_frames": [{"connection": N, "code": N,
//                               "payload_hex": "..."}, ...]}, every frame received so far

#ifndef KESTRIX_TESTING_FAKE_VELA_SCRIPT_H_
#define KESTRIX_TESTING_FAKE_VELA_SCRIPT_H_

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "testing/fake_vela.h"

namespace kestrix::testing {

// The login answer a "vela_login" member describes. Throws std::runtime_error for anything else.
LoginAnswer VelaLoginFromJson(const nlohmann::json& j);

// Carries out `line` if it is a "vela ..." command and returns true; false for any other line.
// Replies go to `out`. Throws std::runtime_error for a malformed vela command.
bool HandleVelaCommand(FakeVela& vela, std::string_view line, std::ostream& out);

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_FAKE_VELA_SCRIPT_H_

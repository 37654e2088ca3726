// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's work on one input, with what the input reached: for the test that
// the seed corpus reaches every message code and every condition that the target judges.

#ifndef KESTRIX_FUZZ_VELA_FUZZ_H_
#define KESTRIX_FUZZ_VELA_FUZZ_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::vela {

// What an input met besides its frames: how the I/O loop ended or what it met on the way, how
// the login ended, how trades moved the bars they derive, and a contract id given anew.
enum class Met : uint8_t {
  kEndOfStream,         // the I/O loop read up to the stream's end
  kFailedRead,          // the I/O loop met a read that failed in the middle of a frame
  kBadFrame,            // the I/O loop met bytes that are no frame: a cut header, an unknown code
  kSilence,             // the silence limit ended the I/O loop
  kStopFlag,            // the client's stop (its flag) came while the I/O loop waited
  kStopCommand,         // the client's stop (a Shutdown command) came while the I/O loop waited
  kRefusedWrite,        // the stream refused a PING's write
  kRefusedFlush,        // the stream refused a PING's flush
  kFullRing,            // the ring held its events back
  kFullRingStop,        // the ring held its events back, and the client stopped meanwhile
  kFullRingRefused,     // the ring held its events back, and a write was refused meanwhile
  kSlowConsumer,        // the ring held its events back for longer than the I/O loop spins
  kSlowConsumerStop,    // ... and the client stopped (a Shutdown command) while the loop slept
  kConsumerGone,        // the handler threw: the consumer has gone
  kCommandsClosed,      // every command sender went while the I/O loop waited
  kServerStop,          // a DISCONNECTED for good ended the I/O loop
  kLoginAccepted,       // the login's verdict was METADATA
  kLoginRefused,        // the login's verdict was DISCONNECTED
  kLoginServerError,    // the login's verdict was ERROR
  kLoginTimedOut,       // a read of the login timed out
  kLoginFailedRead,     // a read of the login failed
  kBarHigh,             // a trade raised a derived bar's high
  kBarLow,              // a trade lowered a derived bar's low
  kBarClose,            // a trade moved a derived bar's close
  kBarRescaled,         // a trade of another price type moved a derived bar's close
  kContractReassigned,  // the I/O loop's contract map was judged after an id got another contract
  kCount,
};

struct Reach {
  std::bitset<static_cast<size_t>(Met::kCount)> met;
  std::bitset<256> codes;  // the message codes of the frames read
};

// Everything LLVMFuzzerTestOneInput does with `input`; adds what it reached to `reach`.
void FuzzOne(std::span<const uint8_t> input, Reach& reach);

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_FUZZ_H_

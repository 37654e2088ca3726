// Copyright (c) Kestrix developers.

#include "vela/ping_thread.h"

#include <utility>
#include <vector>

#include "log.h"
#include "vela/protocol.h"

namespace kestrix::vela {

void ping_loop(CommandSender commands, std::shared_ptr<SharedState> state,
               std::chrono::milliseconds delay, std::chrono::milliseconds interval) {
  const std::vector<uint8_t> ping = build_ping_payload();
  // The first wait uses delay; a shutdown during it means no ping is ever sent.
  bool stop = state->wait_for_shutdown(delay);
  while (!stop) {
    // send is called only while authenticated. Otherwise the loop just waits another interval, and
    // a refused send ends the loop.
    if (state->authenticated.load(std::memory_order_acquire) &&
        !commands.send({IoCommand::WriteFrame{StreamMsgType::kPing, ping}})) {
      break;  // the I/O thread has gone
    }
    stop = state->wait_for_shutdown(interval);
  }
  KX_LOG(kDebug, log::target::kVela, "vela-ping thread exiting");
}

}  // namespace kestrix::vela

// Copyright (c) Kestrix developers.
//
// The ping thread "vela-ping": after a first delay it asks the I/O thread for a PING frame every
// interval while the connection is authenticated, until the shutdown flag is set or the I/O
// thread has gone. A stop through SharedState::request_shutdown() wakes it at once.

#ifndef KESTRIX_VELA_PING_THREAD_H_
#define KESTRIX_VELA_PING_THREAD_H_

#include <chrono>
#include <memory>

#include "vela/io_command.h"
#include "vela/shared_state.h"

namespace kestrix::vela {

// The body of "vela-ping".
void ping_loop(CommandSender commands, std::shared_ptr<SharedState> state,
               std::chrono::milliseconds delay, std::chrono::milliseconds interval);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_PING_THREAD_H_

// Copyright (c) Kestrix developers.
//
// Starting the streaming client's named threads. Starting a thread can fail (the system is out of
// threads or memory); the failure is returned, never thrown. The client takes the starter as a
// parameter so that tests can make a chosen start fail and check that everything already
// started is still joined.

#ifndef KESTRIX_VELA_THREAD_STARTER_H_
#define KESTRIX_VELA_THREAD_STARTER_H_

#include <functional>
#include <string_view>
#include <thread>

#include "result.h"

namespace kestrix::vela {

using ThreadStarter =
    std::function<Result<std::thread>(std::string_view name, std::function<void()> body)>;

// Starts `body` on a new thread named `name` (at most 15 bytes show). A failure is
// Error::VelaConnection "failed to spawn {name} thread: {reason}".
Result<std::thread> start_thread(std::string_view name, std::function<void()> body);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_THREAD_STARTER_H_

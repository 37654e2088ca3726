// Copyright (c) Kestrix developers.

#include "vela/thread_starter.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

namespace kestrix::vela {

Result<std::thread> start_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread thread(std::move(body));
    // Named here rather than by the thread itself, so the name is there once this returns. The
    // kernel keeps 15 bytes; a failure to name is harmless.
    const std::string thread_name(name.substr(0, 15));
    pthread_setname_np(thread.native_handle(), thread_name.c_str());
    return thread;
  } catch (const std::system_error& e) {
    return Error::VelaConnection("failed to spawn " + std::string(name) + " thread: " + e.what());
  }
}

}  // namespace kestrix::vela

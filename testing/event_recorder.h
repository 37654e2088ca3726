// Copyright (c) Kestrix developers.
//
// EventRecorder: a streaming event handler that keeps a short text of every event it receives, so
// that tests wait for and compare whole event sequences.

#ifndef KESTRIX_TESTING_EVENT_RECORDER_H_
#define KESTRIX_TESTING_EVENT_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "testing/event_text.h"
#include "vela/events.h"

namespace kestrix::testing {

class EventRecorder {
 public:
  // The handler runs on the streaming consumer thread; it must not outlive the recorder.
  vela::EventHandler handler() {
    return [this](const vela::VelaEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(vela::Describe(e));
      changed_.notify_all();
    };
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Waits (bounded) until `count` events have arrived.
  bool WaitFor(size_t count) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_EVENT_RECORDER_H_

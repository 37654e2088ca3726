// Copyright (c) Kestrix developers.
//
// A log sink for tests: installed for the lifetime of the object, it records every event.

#ifndef KESTRIX_TESTING_LOG_CAPTURE_H_
#define KESTRIX_TESTING_LOG_CAPTURE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace kestrix::testing {

// fields keeps the last value of a repeated name, while field_order lists every name as it came,
// repeats included.
struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::map<std::string, std::string> fields;
  std::vector<std::string> field_order;
};

class LogCapture {
 public:
  explicit LogCapture(log::Level min_level = log::Level::kTrace)
      : sink_(std::make_shared<Sink>(min_level)) {
    // The previous sink is kept and restored by the destructor, so nested captures unwind in
    // reverse order. Copying is deleted so that the restore happens only once.
    previous_ = log::set_sink(sink_);
  }
  ~LogCapture() { log::set_sink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(sink_->mu);
    // Returns a copy taken under the lock, so tests can read while other threads still log.
    return sink_->events;
  }

  // Events with this message, in order.
  std::vector<CapturedEvent> with_message(const std::string& message) const {
    // Filters a snapshot, so events logged during the loop are not seen.
    std::vector<CapturedEvent> out;
    for (auto& e : events())
      if (e.message == message) out.push_back(e);
    return out;
  }

  void clear() {
    std::lock_guard lock(sink_->mu);
    sink_->events.clear();
  }

 private:
  struct Sink : log::Sink {
    explicit Sink(log::Level level) : level(level) {}
    log::Level min_level() const override { return level; }
    void write(const log::Event& event) override {
      // The event's views are copied into owned strings before the lock is taken, which keeps the
      // locked part to the push alone.
      CapturedEvent e{event.level, std::string(event.target), std::string(event.message), {}, {}};
      for (const log::Field& f : event.fields) {
        e.fields[std::string(f.name)] = f.value;
        e.field_order.emplace_back(f.name);
      }
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    }
    log::Level level;
    mutable std::mutex mu;
    std::vector<CapturedEvent> events;
  };

  // Shared with the logger, which holds it while it is installed.
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_LOG_CAPTURE_H_

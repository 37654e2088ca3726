// Copyright (c) Kestrix developers.
//
// ScriptedStream: an in-memory vela::Stream for tests. Reads follow a script of steps: bytes
// (handed out in as many reads as the readers ask for), a read time-out, a failure or the end of
// the stream; once the script is used up every read reports the end. A time-out step also stands
// for bytes that have not arrived yet: read_arrived() follows the same script. Writes are recorded,
// and can be made to fail.
//
//   ScriptedStream s;
//   s.Bytes({0x00}).Timeout().Bytes({0x0A}).End();

#ifndef KESTRIX_TESTING_SCRIPTED_STREAM_H_
#define KESTRIX_TESTING_SCRIPTED_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "result.h"
#include "vela/stream.h"

namespace kestrix::testing {

class ScriptedStream : public vela::Stream {
 public:
  static constexpr const char* kTimeoutText = "Resource temporarily unavailable (os error 11)";

  // Bytes for the readers; a read takes at most what it asks for and leaves the rest of the step
  // for the next read. Consecutive steps are never merged into one read.
  ScriptedStream& Bytes(std::vector<uint8_t> bytes) {
    if (!bytes.empty()) steps_.push_back({Step::kBytes, std::move(bytes), {}});
    return *this;
  }
  ScriptedStream& Bytes(std::span<const uint8_t> bytes) {
    return Bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  ScriptedStream& Timeout() {
    steps_.push_back({Step::kTimeout, {}, kTimeoutText});
    return *this;
  }
  ScriptedStream& Fail(std::string text) {
    steps_.push_back({Step::kFail, {}, std::move(text)});
    return *this;
  }
  ScriptedStream& End() {
    steps_.push_back({Step::kEnd, {}, {}});
    return *this;
  }

  // Every later write_all (or flush) fails with Error::Io carrying `text`; nullopt: succeed again.
  void FailWrites(std::optional<std::string> text) { write_failure_ = std::move(text); }
  void FailFlushes(std::optional<std::string> text) { flush_failure_ = std::move(text); }

  vela::ReadResult read(uint8_t* buf, size_t n) override {
    ++reads_;
    if (steps_.empty()) return vela::ReadResult::End();
    Step& step = steps_.front();
    switch (step.kind) {
      case Step::kBytes: {
        const size_t taken = std::min(n, step.bytes.size() - step.offset);
        std::memcpy(buf, step.bytes.data() + step.offset, taken);
        step.offset += taken;
        if (step.offset == step.bytes.size()) steps_.pop_front();
        return vela::ReadResult::Of(taken);
      }
      case Step::kTimeout: {
        Error error = Error::Io(std::move(step.text));
        steps_.pop_front();
        return vela::ReadResult::Timeout(std::move(error));
      }
      case Step::kFail: {
        Error error = Error::Io(std::move(step.text));
        steps_.pop_front();
        return vela::ReadResult::Failure(std::move(error));
      }
      case Step::kEnd: steps_.pop_front(); return vela::ReadResult::End();
    }
    return vela::ReadResult::End();
  }

  // What the script holds up to its next time-out has arrived.
  vela::ReadResult read_arrived(uint8_t* buf, size_t n) override { return read(buf, n); }

  Result<void> write_all(std::span<const uint8_t> data) override {
    ++write_calls_;
    if (write_failure_) return Error::Io(*write_failure_);
    written_.insert(written_.end(), data.begin(), data.end());
    return {};
  }

  Result<void> flush() override {
    if (flush_failure_) return Error::Io(*flush_failure_);
    ++flushes_;
    return {};
  }

  const std::vector<uint8_t>& written() const { return written_; }
  int write_calls() const { return write_calls_; }
  int flushes() const { return flushes_; }
  int reads() const { return reads_; }
  // True once every scripted step has been read.
  bool exhausted() const { return steps_.empty(); }

 private:
  struct Step {
    enum Kind { kBytes, kTimeout, kFail, kEnd } kind;
    std::vector<uint8_t> bytes;
    std::string text;
    size_t offset = 0;
  };

  std::deque<Step> steps_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> flush_failure_;
  std::vector<uint8_t> written_;
  int write_calls_ = 0;
  int flushes_ = 0;
  int reads_ = 0;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_SCRIPTED_STREAM_H_

// Copyright (c) Kestrix developers.
//
// Stream: the byte stream that VELA frames travel on. The connection implements it over TLS; the
// frame readers and the writer (framing.h) see only this interface, so they are tested against
// in-memory streams (testing/scripted_stream.h).
//
// A stream is used by one thread at a time and is blocking: read() waits at most the stream's
// read time-out, which it then reports as such, so that the I/O thread can tell "nothing yet"
// from a broken connection.

#ifndef KESTRIX_VELA_STREAM_H_
#define KESTRIX_VELA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "error.h"
#include "result.h"

namespace kestrix::vela {

// The outcome of a read: what was read (bytes from a stream, a frame from a frame reader), or why
// nothing was.
template <typename T>
class ReadOutcome {
 public:
  enum class Kind {
    kRead,     // value() is what was read
    kEnd,      // the peer ended the stream; nothing was read
    kTimeout,  // the read time-out passed with nothing read; the stream is still usable
    kError,    // the read failed; error() says why
  };

  static ReadOutcome Of(T value) {
    return ReadOutcome(Kind::kRead, std::move(value), std::nullopt);
  }
  static ReadOutcome End() { return ReadOutcome(Kind::kEnd, T{}, std::nullopt); }
  // `error` is how the time-out reads as an error (an Error::Io with the platform's text), for
  // callers that treat it as one.
  static ReadOutcome Timeout(Error error) {
    return ReadOutcome(Kind::kTimeout, T{}, std::move(error));
  }
  static ReadOutcome Failure(Error error) {
    return ReadOutcome(Kind::kError, T{}, std::move(error));
  }

  Kind kind() const { return kind_; }
  // For kRead only.
  const T& value() const { return value_; }
  // For kTimeout and kError only.
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  ReadOutcome(Kind kind, T value, std::optional<Error> error)
      : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}

  Kind kind_;
  T value_;
  std::optional<Error> error_;
};

// The outcome of one Stream::read(): for kRead, the number of bytes read, at least 1; kError is
// the stream's failure, an Error::Io with the platform's text.
using ReadResult = ReadOutcome<size_t>;

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads between 1 and `n` bytes (n > 0) into `buf`, or reports why none could be read.
  virtual ReadResult read(uint8_t* buf, size_t n) = 0;

  // As read(), but takes only bytes that have already arrived: a time-out at once when none have.
  virtual ReadResult read_arrived(uint8_t* buf, size_t n) = 0;

  // Writes all of `data`, or fails with Error::Io. After a failure the amount written is unknown.
  virtual Result<void> write_all(std::span<const uint8_t> data) = 0;

  // Pushes written bytes to the peer; Error::Io on failure.
  virtual Result<void> flush() = 0;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_STREAM_H_

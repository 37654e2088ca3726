// Copyright (c) Kestrix developers.
//
// RecordCursor: the records of one historical call, read as its answer arrives. The cursor owns
// the call (its permit, its answer stream, the chunk parser that turns each chunk into records)
// and ends it, giving the permit back, when it goes. Each Next waits for the chunks that give the
// next records; the records, and the events, are those of one parse of the merged table
// (decode/chunk_parser.h).
//
//   RecordCursor<types::EodTick> cursor = client.stock_history_eod_cursor("AAPL", d1, d2);
//   for (;;) {
//     Result<std::vector<types::EodTick>> batch = cursor.Next();
//     if (!batch.ok()) ...;         // the call failed: the batches before are not the answer
//     if (batch->empty()) break;    // the end
//     use(*batch);
//   }
//
// A cursor is used by one thread at a time; the call's Cancellation may be raised from any. It
// must not outlive its client, whose semaphore its permit goes back to. In a process made by
// fork, Next fails with Error::Forked and the cursor's destruction leaves the call and its permit
// alone.

#ifndef KESTRIX_DIRECT_RECORD_CURSOR_H_
#define KESTRIX_DIRECT_RECORD_CURSOR_H_

#include <memory>
#include <optional>
#include <vector>

#include "error.h"
#include "process_bound.h"
#include "result.h"

namespace kestrix::direct {

class DirectClient;

// Defined for the 13 record types of types/tick.h.
template <typename Record>
class RecordCursor {
 public:
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;
  // Abandons the call if its answer was not read to the end, then gives the permit back.
  ~RecordCursor();

  // The next records, in order: a batch (never empty), an empty one at the end, or the error that
  // ended the call: one from before the request went out (a bad date, or cancelled while waiting
  // for the permit), the stream's status, a chunk that does not decompress or decode, or
  // Error::Forked in a process made by fork (also one that the call's poll made while Next
  // waited: the child never gets a batch of its parent's answer). After the end or an error,
  // every call gives an empty batch.
  Result<std::vector<Record>> Next();

  // Reads the cursor to its end: every record in order, or the first error.
  Result<std::vector<Record>> Collect();

 private:
  friend class DirectClient;
  // The call under way: its permit, its answer stream and the chunk parser
  // (direct/record_cursor_call.h), out of this header so that its users need none of gRPC's.
  struct Call;

  // A call that failed before its request went out.
  explicit RecordCursor(Error error);
  // A call under way.
  explicit RecordCursor(std::unique_ptr<Call> call);

  // Next, but keeping what this thread's decompression needed, for the batch after.
  Result<std::vector<Record>> Read();

  ProcessBound<Call> call_;
  std::optional<Error> failed_;  // a failure before the request, until Next reports it
  bool over_ = false;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_RECORD_CURSOR_H_

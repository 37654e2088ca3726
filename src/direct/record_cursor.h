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
// A cursor is used by one thread at a time; the call's Cancellation may be raised from any.

#ifndef KESTRIX_DIRECT_RECORD_CURSOR_H_
#define KESTRIX_DIRECT_RECORD_CURSOR_H_

#include <optional>
#include <vector>

#include "decode/chunk_parser.h"
#include "decode/response.h"
#include "direct/cancellation.h"
#include "direct/semaphore.h"
#include "direct/service_client.h"
#include "error.h"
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
  // for the permit), the stream's status, or a chunk that does not decompress or decode. After
  // the end or an error, every call gives an empty batch.
  Result<std::vector<Record>> Next();

  // Reads the cursor to its end: every record in order, or the first error.
  Result<std::vector<Record>> Collect();

 private:
  friend class DirectClient;

  // A call that failed before its request went out.
  explicit RecordCursor(Error error);
  // A call under way, holding `permit`. Raising `cancel` (may be null) cancels the stream.
  RecordCursor(Semaphore::Permit permit, ResponseStream stream, const Cancellation* cancel);

  // Destroyed in reverse: the parser's rows, the hook and the stream go before the permit.
  std::optional<Semaphore::Permit> permit_;
  std::optional<ResponseStream> stream_;
  Cancellation::Hook hook_;  // cancels stream_
  decode::ChunkParser<Record> parser_;
  decode::ResponseData chunk_;   // the latest chunk; each one read replaces it
  std::optional<Error> failed_;  // a failure before the request, until Next reports it
  bool over_ = false;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_RECORD_CURSOR_H_

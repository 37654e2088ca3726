// Copyright (c) Kestrix developers.
//
// What a RecordCursor holds while its call is under way. Only the historical client's own sources
// include this header: it brings in gRPC's completion queues and the chunk parser.

#ifndef KESTRIX_DIRECT_RECORD_CURSOR_CALL_H_
#define KESTRIX_DIRECT_RECORD_CURSOR_CALL_H_

#include <utility>

#include "decode/chunk_parser.h"
#include "decode/response.h"
#include "direct/cancellation.h"
#include "direct/record_cursor.h"
#include "direct/semaphore.h"
#include "direct/service_client.h"

namespace kestrix::direct {

template <typename Record>
struct RecordCursor<Record>::Call {
  // Holds `permit` for the call; raising `cancel` (may be null) cancels the stream.
  Call(Semaphore::Permit held, ResponseStream answer, const Cancellation* cancel)
      : permit(std::move(held)),
        stream(std::move(answer)),
        hook(cancel, [this] { stream.Cancel(); }) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Destroyed in reverse: the parser's rows, the hook and the stream go before the permit.
  Semaphore::Permit permit;
  ResponseStream stream;
  Cancellation::Hook hook;  // cancels stream
  decode::ChunkParser<Record> parser;
  decode::ResponseData chunk;  // the latest chunk; each one read replaces it
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_RECORD_CURSOR_CALL_H_

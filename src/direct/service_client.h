// Copyright (c) Kestrix developers.
//
// BetaVelmoraClient: the client of the historical service BetaEndpoints.BetaVelmora. Every method
// of the service is server-streaming: one request message goes out, a stream of ResponseData
// chunks comes back. The client makes one such call on a method path with the already encoded
// request bytes.
//
// Response messages are read as raw bytes and decoded by our own ResponseData reader, never by
// generated stubs: a stub that fails to parse a message would only end its Read(), so a corrupt
// chunk would pass as a short, successful answer. Here every message is checked against the
// maximum decoded size (status 11) and must decode (status 13), or the call fails.
//
// The call runs on a completion queue of its own (leased from the queues its channel's calls
// share), driven by whichever thread waits on the stream (one at a time), so that a wait can wake
// to run its Cancellation's poll.

#ifndef KESTRIX_DIRECT_SERVICE_CLIENT_H_
#define KESTRIX_DIRECT_SERVICE_CLIENT_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "decode/response.h"
#include "direct/queue_pool.h"
#include "process_bound.h"
#include "result.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestrix::direct {

class Cancellation;

// The answer of one call: chunks, then how it ended.
//
// What the call hands to gRPC lives until gRPC gives it back: the call's context (which owns
// gRPC's call, whose arena holds the reader and its operations) and the buffer a read fills go
// only once each operation started has come back, so a stream dropped before its end cancels the
// call and takes its read and its status first (without waiting for the server, which answers a
// cancel at once), and so does a stream whose waiting thread left by unwinding. Only then does the
// call's queue go back to its pool.
class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;
  // Abandons the call if the stream was not read to its end.
  ~ResponseStream();

  // Waits for the next chunk, running the poll of the call's Cancellation while it waits. True:
  // `*chunk` holds it. False: the stream is over, and TakeEnd() tells how. In a process made by
  // fork (also one that a poll made while Next waited, even once the chunk had come) it is over
  // at once, the call untouched: the child never sees a chunk of its parent's answer.
  bool Next(decode::ResponseData* chunk);

  // Asks gRPC to end the call: a Next waiting now, or a later one, returns false with status 1
  // (CANCELLED) unless the stream is already over. Safe from any thread while the stream exists;
  // nothing in a process made by fork.
  void Cancel() const;

  // How the stream ended, once Next has returned false: OK after a clean end; the status that
  // ended it (the server's, a transport failure's, or our own for a message too large or not a
  // ResponseData) as Error::From; or Error::Forked in a process made by fork.
  Result<void> TakeEnd();

 private:
  friend class BetaVelmoraClient;
  struct Call;

  explicit ResponseStream(std::unique_ptr<Call> call);

  // Left as it is in a process made by fork: the call, its queue and its connection are the
  // parent's.
  ProcessBound<Call> call_;
};

class BetaVelmoraClient {
 public:
  // Cheap: keeps a second handle on the shared channel, and on the completion queues that its
  // calls share. Does no I/O.
  explicit BetaVelmoraClient(std::shared_ptr<grpc::Channel> channel,
                             std::shared_ptr<QueuePool> queues = std::make_shared<QueuePool>());

  // The largest response message accepted, in bytes; larger ones fail the stream with code 11.
  void set_max_decoding_message_size(size_t limit) { max_decoding_message_size_ = limit; }

  // Sends `request` (the encoded {Ep}Request) on `path` (as "/BetaEndpoints.BetaVelmora/
  // GetStockHistoryEod") and returns the answer stream. No deadline, no metadata of our own, no
  // compression. A call that cannot be made shows up as the stream's status. The stream's waits
  // run the poll of `cancel` (may be null), which must outlive the stream.
  ResponseStream Call(std::string_view path, std::string_view request,
                      const Cancellation* cancel = nullptr) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<QueuePool> queues_;
  size_t max_decoding_message_size_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_SERVICE_CLIENT_H_

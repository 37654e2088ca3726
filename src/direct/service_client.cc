// Copyright (c) Kestrix developers.

#include "direct/service_client.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "config.h"
#include "direct/call_queue.h"
#include "direct/cancellation.h"
#include "direct/queue_pool.h"

namespace kestrix::direct {

namespace {

// The largest response message until the client is given one: the configuration's. Not constexpr:
// clang cannot construct libstdc++ 12's std::string (a member of the configuration) in a constant
// expression.
const size_t kDefaultMaxDecodingMessageSize = DirectConfig{}.kora_max_message_size;

constexpr int kOutOfRange = 11;
constexpr int kInternal = 13;

// The operations of a call, each with at most one in flight; the tag of each is its number.
enum Op : uintptr_t { kWrite, kRead, kFinish, kOps };

void* Tag(Op op) { return reinterpret_cast<void*>(op); }

}  // namespace

// A server-streaming call made as a generic one: the request goes out with the end of writing,
// then messages are read until the stream ends. Members go in reverse: the context (and with it
// gRPC's call) goes once every operation has come back (the destructor waits for them), and the
// queue goes back to its pool last.
struct ResponseStream::Call {
  explicit Call(QueuePool::Lease leased) : queue(std::move(leased)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  QueuePool::Lease queue;
  grpc::ClientContext context;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
  const Cancellation* cancel = nullptr;
  size_t max_message_size = 0;
  grpc::ByteBuffer message;  // what the read in flight fills
  grpc::Status end;          // what the finish fills
  Status status;             // how the stream ended, once it is over
  bool over = false;         // Next has returned false
  bool started[kOps] = {};   // in flight, or returned by the queue
  bool done[kOps] = {};      // returned by the queue, with its outcome in ok
  bool ok[kOps] = {};
  // The bytes of a message that arrived in several slices; reused from message to message.
  std::string scratch;

  // Starts `op` by `issue` unless it is in flight already, or is the write or the finish (once
  // per call) and was started before: gRPC aborts the process on a second operation of one kind.
  // A wait that a thread leaves by unwinding (CPython ends a thread that wants its lock back at
  // exit) leaves its operation in flight, and the call's destruction starts it again this way.
  template <typename Issue>
  void Start(Op op, Issue issue) {
    if (started[op] && (op != kRead || !done[op])) return;
    started[op] = true;
    done[op] = false;
    issue();
  }

  // Waits for `op`, which is in flight, and gives its outcome. Other operations that complete
  // meanwhile are recorded. Runs the cancellation's poll while it waits, also once `op` is back:
  // Error::Forked when the poll forked and this is the child, which then has touched nothing of
  // the call and must touch nothing more (the outcome, a chunk of the parent's, is not its own).
  Result<bool> Await(Op op) {
    while (!done[op]) {
      if (std::optional<CallQueue::Completion> got = queue->Wait(Cancellation::PollDue(cancel))) {
        const auto back = static_cast<Op>(reinterpret_cast<uintptr_t>(got->tag));
        done[back] = true;
        ok[back] = got->ok;
      }
      if (Result<void> polled = Cancellation::PollIfDue(cancel); !polled.ok()) {
        return std::move(polled).error();
      }
      if (cancel != nullptr && cancel->cancelled()) context.TryCancel();
    }
    return ok[op];
  }

  // Ends the call once the reading has stopped: gRPC's status goes to `end`. Error::Forked as
  // Await.
  Result<void> Finish() {
    if (started[kWrite]) {
      if (Result<bool> written = Await(kWrite); !written.ok()) return std::move(written).error();
    }
    Start(kFinish, [this] { stream->Finish(&end, Tag(kFinish)); });
    if (Result<bool> finished = Await(kFinish); !finished.ok()) return std::move(finished).error();
    return {};
  }

  // Ends the stream with `why`, once its call has finished.
  void End(Status why) {
    over = true;
    status = std::move(why);
  }

  // Ends the stream with our own status: the server is told to stop, its status is dropped. No
  // poll runs meanwhile, so no fork can come of it.
  void Fail(int code, std::string message) {
    cancel = nullptr;
    context.TryCancel();
    (void)Finish();
    End(Status{code, std::move(message), {}});
  }

  // Brings back every operation still out, so that nothing gRPC completes outlives the call. No
  // poll runs (the call is abandoned: there is nothing to poll for), so no fork can come of it.
  // Only in the process that made the call (ProcessBound leaves it alone elsewhere).
  ~Call() {
    if (stream == nullptr || (started[kFinish] && done[kFinish])) return;
    cancel = nullptr;
    context.TryCancel();
    if (started[kRead]) (void)Await(kRead);
    (void)Finish();
  }
};

ResponseStream::ResponseStream(std::unique_ptr<Call> call) : call_(std::move(call)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

void ResponseStream::Cancel() const {
  if (Result<Call*> call = call_.get(); call.ok() && *call != nullptr) {
    (*call)->context.TryCancel();
  }
}

Result<void> ResponseStream::TakeEnd() {
  Result<Call*> call = call_.get();
  if (!call.ok()) return std::move(call).error();
  if (*call == nullptr || (*call)->status.code == 0) return {};
  return Error::From(std::move((*call)->status));
}

bool ResponseStream::Next(decode::ResponseData* chunk) {
  Result<Call*> reached = call_.get();
  if (!reached.ok() || *reached == nullptr || (*reached)->over) return false;

  Call& call = **reached;
  call.Start(kRead, [&call] {
    call.message.Clear();
    call.stream->Read(&call.message, Tag(kRead));
  });
  Result<bool> read = call.Await(kRead);
  if (!read.ok()) return false;  // forked: the call, and its chunk, are the parent's
  if (!*read) {
    if (!call.Finish().ok()) return false;
    call.End(Status{static_cast<int>(call.end.error_code()), call.end.error_message(), {}});
    return false;
  }

  const grpc::ByteBuffer& message = call.message;
  const size_t size = message.Length();
  if (size > call.max_message_size) {
    call.Fail(kOutOfRange,
              "Error, decoded message length too large: found " + std::to_string(size) +
                  " bytes, the limit is: " + std::to_string(call.max_message_size) + " bytes");
    return false;
  }

  // Decode in place when the message sits in one slice; gather it otherwise.
  std::string_view bytes;
  grpc::Slice single;
  if (message.TrySingleSlice(&single).ok()) {
    bytes = std::string_view(reinterpret_cast<const char*>(single.begin()), single.size());
  } else {
    std::vector<grpc::Slice> slices;
    (void)message.Dump(&slices);
    std::string& scratch = call.scratch;
    scratch.clear();
    scratch.reserve(size);
    for (const grpc::Slice& s : slices) {
      scratch.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    bytes = scratch;
  }

  Result<decode::ResponseData> decoded = decode::decode_response_data(bytes);
  if (!decoded.ok()) {
    call.Fail(kInternal, decoded.error().detail());
    return false;
  }
  *chunk = std::move(decoded).value();
  return true;
}

BetaVelmoraClient::BetaVelmoraClient(std::shared_ptr<grpc::Channel> channel,
                                     std::shared_ptr<QueuePool> queues)
    : channel_(std::move(channel)),
      queues_(std::move(queues)),
      max_decoding_message_size_(kDefaultMaxDecodingMessageSize) {}

ResponseStream BetaVelmoraClient::Call(std::string_view path, std::string_view request,
                                       const Cancellation* cancel) const {
  auto call = std::make_unique<ResponseStream::Call>(queues_->Take());
  call->max_message_size = max_decoding_message_size_;
  call->cancel = cancel;

  // The stub goes at once: the call it prepares holds the channel itself.
  grpc::GenericStub stub(channel_);
  // Corked, the call's start goes out with the request, in one operation (which also leaves no
  // start operation in flight when the request is written).
  call->context.set_initial_metadata_corked(true);
  call->stream = stub.PrepareCall(&call->context, std::string(path), call->queue->get());
  call->stream->StartCall(nullptr);
  grpc::Slice slice(request.data(), request.size());
  call->Start(kWrite, [&] {
    call->stream->WriteLast(grpc::ByteBuffer(&slice, 1), grpc::WriteOptions(), Tag(kWrite));
  });
  return ResponseStream(std::move(call));
}

}  // namespace kestrix::direct

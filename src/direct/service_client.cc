// Copyright (c) Kestrix developers.

#include "direct/service_client.h"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "config.h"
#include "direct/cancellation.h"
#include "direct/grpc_runtime.h"
#include "direct/queue_pool.h"

namespace kestrix::direct {

namespace {

// The largest response message until the client is given one: the configuration's. Not constexpr:
// clang cannot construct libstdc++ 12's std::string (a member of the configuration) in a constant
// expression.
const size_t kDefaultMaxDecodingMessageSize = DirectConfig{}.kora_max_message_size;

constexpr int kOutOfRange = 11;
constexpr int kInternal = 13;

// The operations of a call, each with at most one in flight, and the queue's alarm; the tag of
// each is its number.
enum Op : uintptr_t { kWrite, kRead, kFinish, kOps, kAlarm = kOps };

void* Tag(Op op) { return reinterpret_cast<void*>(op); }

// The queue's deadline for a wait that lasts until `due` (a steady-clock time, or max: none).
gpr_timespec Deadline(Cancellation::Clock::time_point due) {
  if (due == Cancellation::Clock::time_point::max()) return gpr_inf_future(GPR_CLOCK_MONOTONIC);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(due - Cancellation::Clock::now());
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_millis(std::max<int64_t>(left.count(), 0), GPR_TIMESPAN));
}

}  // namespace

// A server-streaming call made as a generic one: the request goes out with the end of writing,
// then messages are read until the stream ends.
struct ResponseStream::Call {
  explicit Call(QueuePool::Lease leased) : queue(std::move(leased)) {}

  QueuePool::Lease queue;       // given back once the call is gone, with nothing in flight on it
  grpc::ClientContext context;  // outlives the stream
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
  const Cancellation* cancel = nullptr;
  size_t max_message_size = 0;
  grpc::ByteBuffer message;  // what the read in flight fills
  grpc::Status end;
  bool started[kOps] = {};  // in flight, or returned by the queue
  bool done[kOps] = {};     // returned by the queue, with its outcome in ok
  bool ok[kOps] = {};
  // The bytes of a message that arrived in several slices; reused from message to message.
  std::string scratch;
  bool finished = false;
  // A poll forked, and this is the child: its copy of the call is the parent's, never touched
  // again.
  bool forked = false;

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

  // Sets the queue's alarm for `due` (max: no poll) unless it goes off by then. gRPC restarts a
  // wait that a signal interrupts with its whole time-out, so in a process that keeps receiving
  // signals a time-out alone would never end the wait, and the poll, which runs the signal
  // handlers (Ctrl-C among them), would never run; the alarm ends the wait when the poll is due,
  // whatever interrupts it. It is set at most once an interval: a call that ends before it goes
  // off leaves it to the queue's next call, whose wait it ends at most an interval late.
  void Arm(Cancellation::Clock::time_point due) {
    if (due == Cancellation::Clock::time_point::max() || queue.alarm().set) return;
    queue.alarm().alarm->Set(queue.get(), Deadline(due), Tag(kAlarm));
    queue.alarm().set = true;
  }

  // Waits for `op`, which is in flight, and returns its outcome. Other operations that complete
  // meanwhile are recorded. Runs the cancellation's poll while it waits: false, and `forked`, when
  // the poll forked and this is the child.
  bool Await(Op op) {
    while (!done[op]) {
      if (forked) return false;
      const Cancellation::Clock::time_point due = Cancellation::PollDue(cancel);
      Arm(due);
      void* tag = nullptr;
      bool success = false;
      switch (queue->AsyncNext(&tag, &success, Deadline(due))) {
        case grpc::CompletionQueue::GOT_EVENT: {
          const auto got = static_cast<Op>(reinterpret_cast<uintptr_t>(tag));
          if (got == kAlarm) {
            queue.alarm().set = false;
          } else {
            done[got] = true;
            ok[got] = success;
          }
          break;
        }
        case grpc::CompletionQueue::TIMEOUT: break;
        case grpc::CompletionQueue::SHUTDOWN: return false;  // never while operations are due
      }
      if (!Cancellation::PollIfDue(cancel).ok()) forked = true;
      if (!forked && cancel != nullptr && cancel->cancelled()) context.TryCancel();
    }
    return ok[op];
  }

  // Ends the call once the reading has stopped: its status goes to `end`.
  void Finish() {
    if (started[kWrite]) Await(kWrite);
    if (forked) return;
    Start(kFinish, [this] { stream->Finish(&end, Tag(kFinish)); });
    Await(kFinish);
    finished = !forked;
  }

  ~Call() {
    if (stream != nullptr && !finished) {
      cancel = nullptr;  // the call is abandoned: nothing to poll for
      context.TryCancel();
      if (started[kRead]) Await(kRead);
      Finish();
    }
  }
};

ResponseStream::ResponseStream(std::unique_ptr<Call> call) : call_(std::move(call)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

void ResponseStream::Fail(Call& call, int code, std::string message) {
  call.cancel = nullptr;
  call.context.TryCancel();
  call.Finish();
  status_ = Status{code, std::move(message), {}};
}

void ResponseStream::Cancel() const {
  if (Result<Call*> call = call_.get(); call.ok() && *call != nullptr) {
    (*call)->context.TryCancel();
  }
}

Result<void> ResponseStream::TakeEnd() {
  if (!call_.here()) return Error::Forked();
  if (status_.code != 0) return Error::From(std::move(status_));
  return {};
}

bool ResponseStream::Next(decode::ResponseData* chunk) {
  Result<Call*> reached = call_.get();
  if (!reached.ok() || *reached == nullptr || (*reached)->finished) return false;

  Call& call = **reached;
  call.Start(kRead, [&call] {
    call.message.Clear();
    call.stream->Read(&call.message, Tag(kRead));
  });
  if (!call.Await(kRead)) {
    call.Finish();
    status_ = Status{static_cast<int>(call.end.error_code()), call.end.error_message(), {}};
    return false;
  }

  const grpc::ByteBuffer& message = call.message;
  const size_t size = message.Length();
  if (size > call.max_message_size) {
    Fail(call, kOutOfRange,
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
    Fail(call, kInternal, decoded.error().detail());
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

  grpc::GenericStub stub(channel_);
  // Corked, the call's start goes out with the request, in one operation (which also leaves no
  // start operation in flight when the request is written).
  call->context.set_initial_metadata_corked(true);
  call->stream = stub.PrepareCall(&call->context, std::string(path), call->queue.get());
  call->stream->StartCall(nullptr);
  grpc::Slice slice(request.data(), request.size());
  call->Start(kWrite, [&] {
    call->stream->WriteLast(grpc::ByteBuffer(&slice, 1), grpc::WriteOptions(), Tag(kWrite));
  });
  return ResponseStream(std::move(call));
}

}  // namespace kestrix::direct

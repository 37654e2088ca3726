// Copyright (c) Kestrix developers.

#include "testing/fake_kora.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace kestrix::testing {

// Only the first Open runs the queued callbacks. They run after the lock is released, so a
// callback can call Then or Open without deadlock.
void Gate::Open() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    if (open_) return;
    open_ = true;
    run.swap(waiting_);
  }
  for (auto& f : run) f();
}

bool Gate::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

// Once the gate is open, `then` runs at once on the caller's thread; before that it waits for
// Open.
void Gate::Then(std::function<void()> then) {
  {
    std::lock_guard lock(mu_);
    if (!open_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

// One call: read the request, wait for the gate if any, write the messages, finish.
class FakeKora::Reactor : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(FakeKora* kora, grpc::GenericCallbackServerContext* context)
      : kora_(kora), context_(context), path_(context->method()) {
    // Each call reads exactly one request message before it answers.
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request message"));
      return;
    }
    std::vector<grpc::Slice> slices;
    std::string body;
    // When the buffer cannot be dumped, the request is recorded with an empty body.
    if (request_.Dump(&slices).ok()) {
      for (const grpc::Slice& s : slices)
        body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    answer_ = kora_->Take(KoraRequest{path_, std::move(body)});
    // Set before the first write, so that every message of the answer is compressed.
    if (answer_.gzip) context_->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    WriteNext();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "client went away"));
      return;
    }
    WriteNext();
  }

  // Only counts the cancellation and wakes the waiters; the call still ends through Finish and
  // OnDone.
  void OnCancel() override {
    {
      std::lock_guard lock(kora_->mu_);
      ++kora_->cancelled_;
    }
    kora_->arrived_.notify_all();
  }

  // OnDone is the reactor's last callback, so the reactor owns itself and deletes itself here.
  void OnDone() override { delete this; }

 private:
  void WriteNext() {
    // The single hold comes at min(hold_after, message count). With hold_after 2 and 5 messages,
    // messages 0 and 1 are written, then the call waits for the gate, then messages 2 to 4 follow.
    // With hold_after 10 and 3 messages, all 3 go out before the wait and the finish. held_ makes
    // sure the gate is waited for only once.
    if (answer_.hold && !held_ && next_ == std::min(answer_.hold_after, answer_.messages->size())) {
      held_ = true;
      answer_.hold->Then([this] { WriteNext(); });
      return;
    }
    if (next_ < answer_.messages->size()) {
      const std::string& m = (*answer_.messages)[next_++];
      grpc::Slice slice(m);
      // out_ is a member because the buffer must outlive the asynchronous write.
      out_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&out_);
      return;
    }
    Finish(grpc::Status(static_cast<grpc::StatusCode>(answer_.code), answer_.message));
  }

  FakeKora* kora_;
  grpc::GenericCallbackServerContext* context_;
  std::string path_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer out_;
  Script answer_;
  size_t next_ = 0;
  bool held_ = false;  // the gate was waited for
};

class FakeKora::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(FakeKora* kora) : kora_(kora) {}
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    return new Reactor(kora_, context);
  }

 private:
  FakeKora* kora_;
};

// The messages sit behind a shared pointer, so the standing script copied into each call shares
// them instead of copying them.
FakeKora::Script::Script(KoraAnswer answer)
    : messages(std::make_shared<const std::vector<std::string>>(std::move(answer.messages))),
      code(answer.code),
      message(std::move(answer.message)),
      hold(std::move(answer.hold)),
      gzip(answer.gzip),
      hold_after(answer.hold_after) {}

FakeKora::FakeKora() : FakeKora(Options{}) {}

FakeKora::FakeKora(Options options) : service_(std::make_unique<Service>(this)) {
  // Keep gRPC initialised for the life of the process: otherwise the last gRPC object of a test
  // shuts the library down, which can wait for gRPC's pending internal timers (seconds).
  static const bool kGrpcKept = (grpc_init(), true);
  (void)kGrpcKept;

  std::shared_ptr<grpc::ServerCredentials> credentials;
  // An empty certificate means a plaintext server.
  if (options.cert_pem.empty()) {
    credentials = grpc::InsecureServerCredentials();
  } else {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({options.key_pem, options.cert_pem});
    credentials = grpc::SslServerCredentials(ssl);
  }
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets gRPC pick a free port, which it writes into `port` when the server starts.
  builder.AddListeningPort("127.0.0.1:0", credentials, &port);
  builder.RegisterCallbackGenericService(service_.get());
  builder.SetMaxSendMessageSize(-1);
  // Take the client's keep-alive pings however long an answer is held, instead of ending the
  // connection for "too many pings" as a gRPC server does by default.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port == 0) throw std::runtime_error("fake KORA server failed to start");
  port_ = static_cast<uint16_t>(port);
}

FakeKora::~FakeKora() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lock(mu_);
    gates = gates_;
  }
  // Opening every gate lets held calls finish. The gates are copied under the lock and opened
  // outside it, because opening runs WriteNext. Calls still open at the 5-second deadline are
  // cancelled.
  for (auto& g : gates) g->Open();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  server_->Wait();
}

void FakeKora::Answer(const std::string& path, KoraAnswer answer) {
  std::lock_guard lock(mu_);
  // Replaces any earlier standing answer for the same path.
  standing_.insert_or_assign(path, Script(std::move(answer)));
}

void FakeKora::AnswerOnce(const std::string& path, KoraAnswer answer) {
  std::lock_guard lock(mu_);
  // One-time answers are used in order and take precedence over the standing answer for the path.
  once_[path].emplace_back(std::move(answer));
}

void FakeKora::AnswerDefault(KoraAnswer answer) {
  std::lock_guard lock(mu_);
  default_ = Script(std::move(answer));
}

std::vector<KoraRequest> FakeKora::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeKora::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FakeKora::WaitForRequests(size_t n) const {
  std::unique_lock lock(mu_);
  // Waits with no time limit.
  arrived_.wait(lock, [&] { return requests_.size() >= n; });
}

size_t FakeKora::cancelled_count() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void FakeKora::WaitForCancelled(size_t n) const {
  std::unique_lock lock(mu_);
  arrived_.wait(lock, [&] { return cancelled_ >= n; });
}

// Picks, in order of precedence, a queued one-time answer for the path, then the path's standing
// answer, then the default. A held gate is remembered so that the destructor can open it. Waiters
// are woken after the lock is released.
FakeKora::Script FakeKora::Take(KoraRequest request) {
  Script answer;
  {
    std::lock_guard lock(mu_);
    auto once = once_.find(request.path);
    if (once != once_.end() && !once->second.empty()) {
      answer = std::move(once->second.front());
      once->second.pop_front();
    } else if (auto standing = standing_.find(request.path); standing != standing_.end()) {
      answer = standing->second;
    } else {
      answer = default_;
    }
    if (answer.hold) gates_.push_back(answer.hold);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
  return answer;
}

}  // namespace kestrix::testing

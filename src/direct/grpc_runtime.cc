// Copyright (c) Kestrix developers.

#include "direct/grpc_runtime.h"

#include <grpc/fork.h>
#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "parent_connections.h"

namespace kestrix::direct {

namespace {

// gRPC reads both when it starts. Of the pollers that support fork, "poll" is the one whose
// children work every time: with "epoll1", a child that builds a channel while its parent holds
// one aborts now and then ("Closure already scheduled").
constexpr std::pair<const char*, const char*> kSettings[] = {
    {"GRPC_ENABLE_FORK_SUPPORT", "1"},
    {"GRPC_POLL_STRATEGY", "poll"},
};

// gRPC tears a channel down on threads of its own after the last release, and a call of the
// channel may be destroyed on one of them then. One doing that when gRPC prepares for a fork
// deadlocks the fork: gRPC 1.51 waits for the thread, which waits for the fork to end. A fork that
// comes this soon after a channel was let go waits for the rest of the time first. Calls on a
// channel that lives on leave no such work behind.
constexpr auto kTeardown = std::chrono::milliseconds(200);

// When the last channel was let go, on the steady clock.
std::atomic<std::chrono::steady_clock::rep> channel_released{0};

// What is inside gRPC now; after a fork, the child's count is its parent's at the fork.
std::atomic<long> uses{0};
// Whether this process was forked while something was inside gRPC; inherited by its children.
std::atomic<bool> forked_busy{false};
// Set by the prepare handler for the child handler, on the forking thread.
bool busy_at_fork = false;

void Prepare() {
  const auto released = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(channel_released.load(std::memory_order_acquire)));
  const auto torn_down = released + kTeardown;
  if (std::chrono::steady_clock::now() < torn_down) std::this_thread::sleep_until(torn_down);
  grpc_prefork();
  // Read once gRPC has blocked new entries: a use that starts later waits for the fork to end.
  busy_at_fork = uses.load(std::memory_order_acquire) != 0;
}

void InParent() { grpc_postfork_parent(); }

void InChild() {
  grpc_postfork_child();  // does nothing when gRPC skipped its prepare step
  if (busy_at_fork) {
    // gRPC may have skipped its handlers: nothing of it may run here.
    forked_busy.store(true, std::memory_order_release);
  } else {
    uses.store(0, std::memory_order_relaxed);  // the threads that held them stayed in the parent
  }
}

}  // namespace

void choose_grpc_settings() {
  static std::once_flag chosen;
  std::call_once(chosen, [] {
    for (const auto& [name, value] : kSettings) setenv(name, value, /*overwrite=*/0);
  });
}

void start_grpc_runtime() {
  static std::once_flag started;
  std::call_once(started, [] {
    choose_grpc_settings();
    grpc_init();  // never shut down: the runtime is the process's
    // First, so that in a child the parent's connections are gone before gRPC's threads restart.
    install_parent_connection_handlers();
    pthread_atfork(Prepare, InParent, InChild);
  });
}

Result<void> grpc_usable_here() {
  if (!forked_busy.load(std::memory_order_acquire)) return {};
  return Error::Transport(
      "forked while a historical call was running: gRPC cannot be used in this process; use the "
      "\"spawn\" or \"forkserver\" start method");
}

GrpcUse::GrpcUse() { uses.fetch_add(1, std::memory_order_acq_rel); }
GrpcUse::~GrpcUse() { uses.fetch_sub(1, std::memory_order_acq_rel); }

GrpcChannel hold_channel(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<const void> also) {
  grpc::Channel* raw = channel.get();
  return GrpcChannel(
      raw, [channel = std::move(channel), also = std::move(also)](grpc::Channel*) mutable {
        {
          const GrpcUse use;
          channel.reset();
        }
        channel_released.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_release);
        also.reset();
      });
}

void GrpcQueueCloser::operator()(grpc::CompletionQueue* queue) const {
  const GrpcUse use;
  queue->Shutdown();
  void* tag;
  bool ok;
  while (queue->Next(&tag, &ok)) {
  }
  delete queue;
}

GrpcQueue make_queue() {
  const GrpcUse use;
  return GrpcQueue(new grpc::CompletionQueue);
}

}  // namespace kestrix::direct

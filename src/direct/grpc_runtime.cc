// Copyright (c) Kestrix developers.

#include "direct/grpc_runtime.h"

#include <grpc/fork.h>
#include <grpc/grpc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrix::direct {

namespace {

// gRPC reads both when it starts. Of the pollers that support fork, "poll" is the one whose
// children work every time: with "epoll1", a child that builds a channel while its parent holds
// one aborts now and then ("Closure already scheduled").
constexpr std::pair<const char*, const char*> kSettings[] = {
    {"GRPC_ENABLE_FORK_SUPPORT", "1"},
    {"GRPC_POLL_STRATEGY", "poll"},
};

// gRPC finishes a call or a channel on threads of its own shortly after we let go of it. One still
// at it when gRPC prepares for a fork can deadlock the fork: gRPC 1.51 makes it wait for the
// preparation, which waits for it. A fork that comes that soon after waits for them first.
constexpr auto kSettle = std::chrono::milliseconds(200);

// When the last use ended, on the steady clock.
std::atomic<std::chrono::steady_clock::rep> last_release{0};

// What is inside gRPC now; after a fork, the child's count is its parent's at the fork.
std::atomic<long> uses{0};
// Whether this process was forked while something was inside gRPC; inherited by its children.
std::atomic<bool> forked_busy{false};
// Set by the prepare handler for the child handler, on the forking thread.
bool busy_at_fork = false;

void Prepare() {
  const auto released = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(last_release.load(std::memory_order_acquire)));
  const auto settled = released + kSettle;
  if (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_until(settled);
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

void start_grpc_runtime() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Set only for gRPC's start, and only where the user has not: other programs and libraries
    // see the environment as it was.
    std::vector<const char*> set_here;
    for (const auto& [name, value] : kSettings) {
      if (std::getenv(name) == nullptr && setenv(name, value, 0) == 0) set_here.push_back(name);
    }
    grpc_init();  // never shut down: the runtime is the process's
    for (const char* name : set_here) unsetenv(name);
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
GrpcUse::~GrpcUse() {
  last_release.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_release);
  uses.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace kestrix::direct

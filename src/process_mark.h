// Copyright (c) Kestrix developers.
//
// Which process made an object, told without a system call, and the line a fork draws for
// clients. A child made by fork shares its parent's sockets, descriptors and TLS state without
// the threads that run them, so an object that holds them is used, and destroyed, only in the
// process that made it (process_bound.h). The library's fork handler runs in every child made by
// fork once the library is loaded, and only adds one to a process-wide counter: a mark taken in
// one process compares equal only there, never in a child, nor in a child's child.

#ifndef KESTRIX_PROCESS_MARK_H_
#define KESTRIX_PROCESS_MARK_H_

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "result.h"

namespace kestrix {

class ProcessMark {
 public:
  // Marks the calling process.
  ProcessMark() : value_(generation_.load(std::memory_order_relaxed)) {}

  // Whether the calling process made this mark: one load and one comparison.
  bool here() const { return value_ == generation_.load(std::memory_order_relaxed); }

 private:
  friend Result<void> clients_usable_here();
  friend Result<void> begin_client();
  static void in_child();

  // How many forks lie between this process and the first one of its line. Only the fork handler
  // writes it, in the child, while the forking thread is the child's only one. The handler is
  // registered as the library loads, before any thread of ours can run, so no mark misses a fork.
  static std::atomic<uint64_t> generation_;
  static const bool registered_;

  uint64_t value_;
};

// Runs `code`, the caller's own (a cancellation's poll), which may fork: what it returned, or
// Error::Forked when it returned in a process made by fork while it ran. There the caller's copy
// of the work is the parent's: it must end at once, touching nothing of the parent's (no gRPC,
// no lock, no descriptor, no wait for a thread that is not there). The streaming event ring asks
// the same of its handler with the ring's own mark (vela/ring.h), and the Python module of its
// signal handlers and of whatever Python a method's answer runs (gil.h, kestrix_method.h).
template <typename Code>
auto run_caller_code(Code&& code) -> Result<std::invoke_result_t<Code&>> {
  const ProcessMark calling;
  if constexpr (std::is_void_v<std::invoke_result_t<Code&>>) {
    code();
    if (!calling.here()) return Error::Forked();
    return {};
  } else {
    std::invoke_result_t<Code&> answer = code();
    if (!calling.here()) return Error::Forked();
    return answer;
  }
}

// Called first by the making of every client, before anything else is done or locked: OK, with
// the calling process marked as one that has begun to make a client, or Error::Forked in any
// process made by fork from one that had begun (or from such a process's child). A fork can land
// while another thread is in a login or in gRPC's start, holding locks that no thread of the child
// would ever release, and gRPC's threads never run in a child: so once a process has begun a
// client, whether or not it succeeded, its line of forks makes none. A process that has not begun
// one forks children that make their own. No system call.
Result<void> begin_client();

// What begin_client() would answer, without marking the process: for what serves only clients
// made here, such as a pool of their workers, which must not start a thread where none can be.
Result<void> clients_usable_here();

}  // namespace kestrix

#endif  // KESTRIX_PROCESS_MARK_H_

// Copyright (c) Kestrix developers.
//
// Running C++ work with the interpreter lock released, so that other Python threads run
// meanwhile. The work must touch no Python object; the lock is taken back on every way out,
// an exception included.
//
// Taking the lock back can end the thread: while the interpreter finalizes, it ends every other
// thread that asks for the lock with a forced unwind (abi::__forced_unwind, from pthread_exit).
// That unwind must pass through our frames untouched, or the process aborts: nothing on the way
// may be noexcept, no catch-all may swallow it, and no destructor that it runs may touch a Python
// object, since the lock is never held again. Objects that hold Python references across a wait
// go in a KeptAcrossWaits.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "process_mark.h"
#include "python.h"

namespace kestrix::python {

// Takes the lock back with PyEval_RestoreThread. When the interpreter ends the thread there, marks
// it (ThreadEndedByInterpreter) and lets the forced unwind go on. The unwind has no C++ object:
// code that it passes through tells it from an exception by that mark, catching it as `...`.
void RetakeGil(PyThreadState* state);

// Whether the interpreter has ended this thread: it is unwinding to its exit without the lock.
bool ThreadEndedByInterpreter();

template <typename F>
auto WithoutGil(F&& work) -> decltype(work()) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      RetakeGil(state);
    } else {
      decltype(work()) result = work();
      RetakeGil(state);
      return result;
    }
  } catch (...) {
    // A thread ending where the lock was asked for must not ask again.
    if (!ThreadEndedByInterpreter()) RetakeGil(state);
    throw;
  }
}

// How often, about, a wait without the lock takes it back to run the signal handlers, so that
// Ctrl-C interrupts it: a wait cut into slices of this length runs them after every slice, and one
// whose poll is due at this interval runs them at most an interval late, so never more than twice
// this long apart.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{100};

// What the signal handlers left behind.
enum class AfterHandlers {
  kGoOn,    // none raised, and this is the process the wait began in
  kRaised,  // one raised: its exception is set, and the wait is given up
  // None raised, but one forked and this is the child, which holds a copy of the wait inside what
  // its parent waits for: the wait is given up at once, touching nothing of it. No exception is
  // set: the caller, which knows the errors, raises the refusal (for a method of the class, its
  // entry does).
  kForked,
};

// Runs the signal handlers, with the lock held, for a wait that began in the process `waiting`
// marks. A handler may fork: whether this is still that process is asked again once they return.
AfterHandlers RunSignalHandlers(const ProcessMark& waiting);

// Calls `wait(kSignalCheckInterval)` without the lock until it returns true (done: kGoOn); between
// two calls, with the lock held, runs the signal handlers (RunSignalHandlers), and gives the wait
// up when they raised or forked.
template <typename Wait>
AfterHandlers WaitInterruptibly(Wait&& wait) {
  const ProcessMark waiting;
  for (;;) {
    if (WithoutGil([&] { return wait(kSignalCheckInterval); })) return AfterHandlers::kGoOn;
    if (const AfterHandlers after = RunSignalHandlers(waiting); after != AfterHandlers::kGoOn) {
      return after;
    }
  }
}

// Owns a T that holds Python references while its owner waits without the lock. It is destroyed
// as usual, except on a thread that the interpreter has ended: then it is left as it is, since
// releasing its references would touch Python objects without the lock.
template <typename T>
class KeptAcrossWaits {
 public:
  template <typename... Args>
  explicit KeptAcrossWaits(Args&&... args) : value_(new T(std::forward<Args>(args)...)) {}
  KeptAcrossWaits(const KeptAcrossWaits&) = delete;
  KeptAcrossWaits& operator=(const KeptAcrossWaits&) = delete;
  ~KeptAcrossWaits() {
    if (ThreadEndedByInterpreter()) static_cast<void>(value_.release());
  }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_GIL_H_

// Copyright (c) Kestrix developers.
//
// ProcessBorrow<T>: a hold on an object that its holder borrows rather than owns (the semaphore a
// permit goes back to, the registration a hook takes), bound to the process that took it. A child
// made by fork inherits the hold without the threads that share the object: one of them may have
// held the object's lock at the fork, and what the hold gives back (a permit, a registration) is
// the parent's to give. So the object is reached only through get(), or given back through
// Return(), both of which give nothing in any other process.
//
//   ProcessBorrow<Semaphore> semaphore_;
//   ~Permit() { if (Semaphore* semaphore = semaphore_.Return()) semaphore->Give(); }

#ifndef KESTRIX_PROCESS_BORROW_H_
#define KESTRIX_PROCESS_BORROW_H_

#include <utility>

#include "error.h"
#include "process_mark.h"
#include "result.h"

namespace kestrix {

template <typename T>
class ProcessBorrow {
 public:
  ProcessBorrow() = default;
  explicit ProcessBorrow(T* object) : object_(object) {}
  ProcessBorrow(ProcessBorrow&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), made_(other.made_) {}
  ProcessBorrow& operator=(ProcessBorrow&&) = delete;
  ProcessBorrow(const ProcessBorrow&) = delete;
  ProcessBorrow& operator=(const ProcessBorrow&) = delete;

  // The object (null when there is none, or it was given back), or Error::Forked outside the
  // process that took it. One load and one comparison.
  Result<T*> get() const {
    if (!made_.here()) return Error::Forked();
    return object_;
  }

  // Ends the hold: the object, once, for the caller to give it back, in the process that took it;
  // null in any other, and once given back.
  T* Return() {
    T* object = std::exchange(object_, nullptr);
    return made_.here() ? object : nullptr;
  }

 private:
  T* object_ = nullptr;
  ProcessMark made_;
};

}  // namespace kestrix

#endif  // KESTRIX_PROCESS_BORROW_H_

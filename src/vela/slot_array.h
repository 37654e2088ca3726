// Copyright (c) Kestrix developers.
//
// SlotArray: the event ring's slots, a fixed array of T that is not filled up front. A slot is
// made (a default T) the first time the producer reaches it, so that opening a connection with a
// large ring neither writes nor faults in all of its memory first; the producer, which walks the
// slots in order, brings each page in as its first lap reaches it. The destructor destroys
// exactly the slots that were made.
//
//   SlotArray<Event> slots(1024);
//   Event& next = slots.reach(i);  // i at most the number of slots reached so far

#ifndef KESTRIX_VELA_SLOT_ARRAY_H_
#define KESTRIX_VELA_SLOT_ARRAY_H_

#include <cstddef>
#include <new>

namespace kestrix::vela {

template <typename T>
class SlotArray {
 public:
  explicit SlotArray(size_t size)
      : size_(size),
        data_(static_cast<T*>(::operator new (size * sizeof(T), std::align_val_t{kAlignment}))) {}

  ~SlotArray() {
    for (size_t i = 0; i < made_; ++i) data_[i].~T();
    ::operator delete (data_, size_ * sizeof(T), std::align_val_t{kAlignment});
  }

  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;

  size_t size() const { return size_; }

  // A slot already reached.
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Slot `i`, made first if it is the next slot never reached (i may not skip ahead of that).
  T& reach(size_t i) {
    if (i == made_ && made_ < size_) {
      ::new (static_cast<void*>(data_ + i)) T();
      ++made_;
    }
    return data_[i];
  }

 private:
  // Slots start on a cache line.
  static constexpr size_t kAlignment = alignof(T) > 64 ? alignof(T) : 64;

  const size_t size_;
  T* data_;
  size_t made_ = 0;  // slots [0, made_) hold a T
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_SLOT_ARRAY_H_

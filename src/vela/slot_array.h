// Copyright (c) Kestrix developers.
//
// SlotArray: the event ring's slots, a fixed array of T that is not filled up front. A slot is
// made (a default T) the first time the producer reaches it, so that opening a connection with a
// large ring neither writes nor faults in all of its memory; the producer, which walks the slots
// in order, brings each page in as its first lap reaches it. An array of at least 2 MiB asks
// for transparent huge pages: a few page faults instead of thousands, and fewer TLB misses on
// every later lap. The destructor destroys exactly the slots that were made.
//
//   SlotArray<Event> slots(1024);
//   Event& next = slots.reach(i);  // i at most the number of slots reached so far

#ifndef KESTRIX_VELA_SLOT_ARRAY_H_
#define KESTRIX_VELA_SLOT_ARRAY_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace kestrix::vela {

template <typename T>
class SlotArray {
 public:
  explicit SlotArray(size_t size) : size_(size), bytes_(Bytes(size)) {
    data_ = static_cast<T*>(::operator new (bytes_, std::align_val_t{Alignment(bytes_)}));
#ifdef MADV_HUGEPAGE
    // A hint: without huge pages the array works the same.
    if (bytes_ >= kHugePage) (void)::madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
  }

  ~SlotArray() {
    for (size_t i = 0; i < made_; ++i) data_[i].~T();
    ::operator delete (data_, bytes_, std::align_val_t{Alignment(bytes_)});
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
  static constexpr size_t kHugePage = size_t{2} << 20;

  static size_t Bytes(size_t size) {
    const size_t bytes = size * sizeof(T);
    return bytes >= kHugePage ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
  }
  static size_t Alignment(size_t bytes) {
    return bytes >= kHugePage ? kHugePage : alignof(T) > 64 ? alignof(T) : 64;
  }

  const size_t size_;
  const size_t bytes_;
  T* data_;
  size_t made_ = 0;  // slots [0, made_) hold a T
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_SLOT_ARRAY_H_

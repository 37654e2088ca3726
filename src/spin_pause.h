// Copyright (c) Kestrix developers.
//
// spin_pause(): the processor's hint inside a busy wait, which lets a sibling hardware thread run
// and spares the memory-order flush that leaving a tight loop would cost.

#ifndef KESTRIX_SPIN_PAUSE_H_
#define KESTRIX_SPIN_PAUSE_H_

namespace kestrix {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace kestrix

#endif  // KESTRIX_SPIN_PAUSE_H_

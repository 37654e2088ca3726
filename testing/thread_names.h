// Copyright (c) Kestrix developers.
//
// The names of this process's threads, for tests that check which threads a component starts and
// that it joins them all.

#ifndef KESTRIX_TESTING_THREAD_NAMES_H_
#define KESTRIX_TESTING_THREAD_NAMES_H_

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace kestrix::testing {

inline std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread that has just been joined may still be listed for a moment, its name no longer
    // readable: it has ended, so it is not counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) names.insert(name);
  }
  closedir(dir);
  return names;
}

// The names once `settled(names)` holds, or as they are when `guard` has passed. The thread that
// joins another may go on before the kernel has finished the joined one's exit, and until then
// it is listed, its name still readable: what was joined is gone a moment later.
template <typename Settled>
std::multiset<std::string> ThreadNamesOnce(
    const Settled& settled, std::chrono::steady_clock::duration guard = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + guard;
  std::multiset<std::string> names = ThreadNames();
  while (!settled(names) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    names = ThreadNames();
  }
  return names;
}

// The names once they are `expected` (or when the guard has passed).
inline std::multiset<std::string> ThreadNamesSettledAt(const std::multiset<std::string>& expected) {
  return ThreadNamesOnce(
      [&](const std::multiset<std::string>& names) { return names == expected; });
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_THREAD_NAMES_H_

// Copyright (c) Kestrix developers.
//
// The names of this process's threads, for tests that check which threads a component starts and
// that it joins them all.

#ifndef KESTRIX_TESTING_THREAD_NAMES_H_
#define KESTRIX_TESTING_THREAD_NAMES_H_

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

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

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_THREAD_NAMES_H_

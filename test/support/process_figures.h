// What a process of this machine has spent so far, from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace test_support {

// The CPU time of every thread of process `pid` so far, in seconds.
inline double ProcessCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return 0.0;
  double nanoseconds = 0.0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    double on_cpu = 0.0;
    if (schedstat >> on_cpu) nanoseconds += on_cpu;
  }
  closedir(directory);
  return nanoseconds * 1e-9;
}

// The write calls of process `pid` so far; -1 when /proc does not tell.
inline long ProcessWriteCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string field; io >> field;) {
    long value = 0;
    if (io >> value && field == "syscw:") return value;
  }
  return -1;
}

}  // namespace test_support

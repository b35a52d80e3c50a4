// What a process of this machine has spent so far, from /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

// The CPU time of process `pid` so far, in seconds: user and system time of all its threads,
// those that have ended included. Throws std::runtime_error when /proc does not tell.
inline double ProcessCpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::ifstream file(path);
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name, field 2, is in parentheses and may hold blanks and parentheses itself.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) throw std::runtime_error("cannot read " + path);
  // From field 3 (the state) on: utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int field = 3; field < 14 && fields >> skipped; ++field) {
  }
  unsigned long long user_ticks = 0;
  unsigned long long system_ticks = 0;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (!(fields >> user_ticks >> system_ticks) || ticks_per_second <= 0) {
    throw std::runtime_error("cannot read the CPU time in " + path);
  }
  return static_cast<double>(user_ticks + system_ticks) / static_cast<double>(ticks_per_second);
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

// Other work beside the driver: child processes that keep processors busy, each ending by
// itself after a bounded time, or with this object, or with this process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace real_arm_test {

class BusyCores {
 public:
  // One spinning child per core, for at most `lifetime`.
  BusyCores(unsigned cores, std::chrono::milliseconds lifetime);
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  // Every core this process may run on but one: the machine as busy as other work can make it
  // while the driver runs.
  static unsigned AllButOne();

 private:
  std::vector<pid_t> children_;
};

}  // namespace real_arm_test

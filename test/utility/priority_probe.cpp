// `priority_probe`: as an unprivileged user, asks for SCHED_RR priority 20 on a thread.
// Exit 0: granted; 3: refused; 4: could not drop root's privileges.
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "vardek_machine/utility/driver_utils.h"

int main() {
  if (geteuid() == 0) {
    constexpr gid_t kNobodyGroup = 65534;
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0) return 4;
  }
  const rlimit no_realtime{0, 0};
  setrlimit(RLIMIT_RTPRIO, &no_realtime);  // lowering a limit needs no privilege
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done) std::this_thread::yield();
  });
  const bool granted =
      orvis::arm_control::machine::utility::set_thread_priority(worker, 20, SCHED_RR);
  done = true;
  worker.join();
  return granted ? 0 : 3;
}

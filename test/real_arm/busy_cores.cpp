/*
 * Keeps processors busy by forking children that spin until a shared deadline on the monotonic
 * clock, then kills and reaps them in the destructor.
 */
#include "busy_cores.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace real_arm_test {

namespace {

double MonotonicSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// In the forked child: system calls and arithmetic only, then _exit.
[[noreturn]] void Spin(double deadline) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // volatile keeps the compiler from dropping the arithmetic as unused.
  volatile double sink = 0.0;
  while (MonotonicSeconds() < deadline) {
    for (int i = 0; i < 10000; ++i) sink = sink * 0.5 + i;
  }
  _exit(0);
}

}  // namespace

BusyCores::BusyCores(unsigned cores, std::chrono::milliseconds lifetime) {
  const double deadline = MonotonicSeconds() + static_cast<double>(lifetime.count()) * 1e-3;
  for (unsigned k = 0; k < cores; ++k) {
    const pid_t pid = fork();
    if (pid == 0) Spin(deadline);
    // A failed fork returns -1 and must stay out of the list: kill(-1, SIGKILL) would hit every
    // process this one may signal.
    if (pid > 0) children_.push_back(pid);
  }
}

BusyCores::~BusyCores() {
  // A child that already ended stays a zombie until waitpid, so its pid still names it here.
  for (const pid_t pid : children_) kill(pid, SIGKILL);
  for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
}

unsigned BusyCores::AllButOne() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return cores > 1 ? static_cast<unsigned>(cores - 1) : 1;
}

}  // namespace real_arm_test

// Step timing for the log: "<step> cost time is <ms> ms." since construction, on the real-time
// clock.
#pragma once

#include <time.h>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine::utility {

class StepTimer {
 public:
  StepTimer() { clock_gettime(CLOCK_REALTIME, &start_); }

  void Report(const char* step) const {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const double ms = static_cast<double>(now.tv_sec - start_.tv_sec) * 1000 +
                      static_cast<double>(now.tv_nsec - start_.tv_nsec) * 0.000001;
    VARDEK_INFO("{} cost time is {} ms.", step, ms);
  }

 private:
  timespec start_;
};

}  // namespace orvis::arm_control::machine::utility

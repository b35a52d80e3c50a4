#include "spin_stopper.h"

#include <atomic>
#include <chrono>

namespace test_support {

void StopSpinning(rclcpp::Executor& executor, std::thread& spinner) {
  // A cancel that comes before spin() started would be lost: repeat it until spinning ends.
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    while (!ended) {
      executor.cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  spinner.join();
  ended = true;
  stopper.join();
}

}  // namespace test_support

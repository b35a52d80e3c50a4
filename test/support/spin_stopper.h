// Ends an executor's spin on another thread, even when the spin has not started yet.
#pragma once

#include <thread>

#include "rclcpp/executor.hpp"

namespace test_support {

// Cancels `executor` until the spin on `spinner` has returned, then joins `spinner`.
void StopSpinning(rclcpp::Executor& executor, std::thread& spinner);

}  // namespace test_support

/*
 * Runs the driver on a second thread and the client on the calling one, with a shared flag that
 * ends the driver through SIGINT once the client's run is over.
 */
#include "support/driver_and_client.h"

#include <atomic>
#include <future>

namespace test_support {

DriverAndClientResult RunClientBesideDriver(const std::string& driver_program,
                                            const std::vector<std::string>& driver_args,
                                            ChildOptions driver_options,
                                            const std::string& client_program,
                                            const ChildOptions& client_options) {
  // Declared before the future, whose destructor waits for the driver's thread, so the flag
  // outlives the lambda that reads it.
  std::atomic<bool> client_ended{false};
  driver_options.interrupt_when = [&client_ended] { return client_ended.load(); };
  auto driver = std::async(std::launch::async,
                           [&] { return RunChild(driver_program, driver_args, driver_options); });
  DriverAndClientResult result;
  result.client = RunChild(client_program, {}, client_options);
  client_ended = true;
  result.driver = driver.get();
  return result;
}

}  // namespace test_support

// A client program run against the driver node in another process: the driver starts first,
// the client runs to its end, then the driver gets SIGINT.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace test_support {

struct DriverAndClientResult {
  ChildResult driver;
  ChildResult client;
};

// `driver_options.interrupt_when` is replaced: the driver is interrupted once the client ended.
DriverAndClientResult RunClientBesideDriver(const std::string& driver_program,
                                            const std::vector<std::string>& driver_args,
                                            ChildOptions driver_options,
                                            const std::string& client_program,
                                            const ChildOptions& client_options);

}  // namespace test_support

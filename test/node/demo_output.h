// Reading the demo client's output.
#pragma once

#include <string>
#include <vector>

#include "support/occurrences.h"

namespace node_test {

using test_support::Occurrences;

// The joint positions of the "final joint states: ... = [...]" line; empty without one.
std::vector<double> FinalJointStates(const std::string& output);

// The joints the demo's goal ends at, from the joints at 0.
std::vector<double> DemoTarget();

}  // namespace node_test

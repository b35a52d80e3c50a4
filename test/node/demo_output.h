// Reading the demo client's output.
#pragma once

#include <string>
#include <vector>

namespace node_test {

// How many times `fragment` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& fragment);

// The joint positions of the "final joint states: ... = [...]" line; empty without one.
std::vector<double> FinalJointStates(const std::string& output);

// The joints the demo's goal ends at, from the joints at 0.
std::vector<double> DemoTarget();

}  // namespace node_test

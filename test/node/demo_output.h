// Reading the demo client's output.
#pragma once

#include <string>
#include <vector>

#include "support/occurrences.h"

namespace node_test {

using test_support::Occurrences;

// The joint positions of the "final joint states: ... = [...]" line; empty without one.
std::vector<double> FinalJointStates(const std::string& output);

// The joint positions of every "feedback: [...]" line, in order.
std::vector<std::vector<double>> FeedbackPositions(const std::string& output);

// Feedback of a move in progress towards `target`: at least two lines, the first short of the
// target, and each no farther from it in any joint than the one before. How many lines there
// are depends on the machine's pace, not on the move.
bool FeedbackApproaches(const std::vector<std::vector<double>>& feedback,
                        const std::vector<double>& target);

// The joints the demo's goal ends at, from the joints at 0.
std::vector<double> DemoTarget();

}  // namespace node_test

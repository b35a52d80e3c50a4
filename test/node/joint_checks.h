// Comparison of joint positions in the node's tests.
#pragma once

#include <vector>

namespace node_test {

// Same length, and every joint within `tolerance`.
bool Near(const std::vector<double>& a, const std::vector<double>& b, double tolerance);

}  // namespace node_test

// One INFO line listing a vector of doubles.
#pragma once

#include <string>
#include <vector>

namespace orvis::arm_control::machine::utility {

// INFO "<name>: v1, v2, ..., " with each value as a default stream writes it (six significant
// digits), every one followed by ", ".
void vardekLogInfoStd(const std::string& name, const std::vector<double>& values);

}  // namespace orvis::arm_control::machine::utility

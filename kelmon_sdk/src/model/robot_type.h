// The arm type of a local model, from the robot type name the controller reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelmon_sdk/model.h"

namespace tarvo::internal {

// Exact names first ("pavlinPro7", "pavlinPro3", "pavlin3", "pavlin7"), then names that
// contain a series ("KQ7"/"TVK7", "KQ12"/"TVK12", "JV3"/"TVR3", "JV4"/"TVR4", "JV5"/"TVR5");
// case-sensitive. None for any other name.
std::optional<pavlinType> pavlinTypeOf(const std::string& name);

// Whether a model of `axes` axes can be built for the type: the arm-angle types 0 and 1 have
// seven, types 2 and 3 six, the others at most six.
bool fitsAxisCount(pavlinType type, unsigned axes);

// The seven-axis types replace two of the description's parameters without friction.
void correctNoFrictionParameters(pavlinType type, std::vector<double>& nf);

}  // namespace tarvo::internal

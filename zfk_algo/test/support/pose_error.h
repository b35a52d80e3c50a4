// Distance between two poses, for the solver tests and benchmarks.
#pragma once

#include <kdl/frames.hpp>

namespace zfk_test {

// The larger of the position distance (m) and the rotation angle (rad) between two frames.
double PoseError(const KDL::Frame& a, const KDL::Frame& b);

}  // namespace zfk_test

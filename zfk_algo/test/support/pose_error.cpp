#include "pose_error.h"

#include <algorithm>
#include <cmath>

namespace zfk_test {

double PoseError(const KDL::Frame& a, const KDL::Frame& b) {
  // KDL's Norm reads small vectors as 0.
  const auto length = [](const KDL::Vector& v) { return std::sqrt(KDL::dot(v, v)); };
  const KDL::Twist difference = KDL::diff(a, b);
  return std::max(length(difference.vel), length(difference.rot));
}

}  // namespace zfk_test

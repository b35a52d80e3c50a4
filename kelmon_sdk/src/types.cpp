/*
 * Builds a Frame from a translation with angles or from a 16-element matrix. Each constructor
 * stores the form it is given and does not compute the other.
 */
#include "kelmon_sdk/types.h"

#include <algorithm>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"

namespace tarvo {
namespace {

// trans from values[0..2], rpy from values[3..5].
void setTransRpy(const double* values, Frame& frame) {
  std::copy(values, values + 3, frame.trans.begin());
  std::copy(values + 3, values + 6, frame.rpy.begin());
}

}  // namespace

Frame::Frame(const std::array<double, 3>& trans, const std::array<double, 3>& rpy)
    : trans(trans), rpy(rpy) {}

Frame::Frame(const std::array<double, 6>& values) { setTransRpy(values.data(), *this); }

Frame::Frame(const std::array<double, 16>& matrix) : pos(matrix) {}

// The count picks the form: {0.1, 0, 0.3, 0, 0, 1.57} gives trans {0.1, 0, 0.3} and rpy {0, 0,
// 1.57}, sixteen values fill pos in order, and other counts throw.
Frame::Frame(std::initializer_list<double> values) {
  if (values.size() == trans.size() + rpy.size()) {
    setTransRpy(values.begin(), *this);
  } else if (values.size() == pos.size()) {
    std::copy(values.begin(), values.end(), pos.begin());
  } else {
    throw ArgumentException(internal::getExceptionStr(internal::kFrameElementCountText));
  }
}

}  // namespace tarvo

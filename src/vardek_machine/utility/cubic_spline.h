// One-dimensional interpolating cubic spline through knots (u, v), with either end slopes or end
// curvatures given.
#pragma once

#include <vector>

namespace orvis::arm_control::machine::utility {

class cubicSpline {
 public:
  // What the two boundary values of a load mean.
  enum _BoundType : int {
    BoundType_First_Derivative = 0,   // dv/du at the first and at the last knot
    BoundType_Second_Derivative = 1,  // d²v/du² there; 0 and 0 give the natural spline
  };

  // A spline without knots: it evaluates nothing until a load succeeds.
  cubicSpline() = default;

  // Takes n knots from the two arrays and solves for the curvature at every knot. Refused (false,
  // the spline as it was) for a null array, n < 3 or an unknown type; otherwise the knots
  // replace what the spline held. Abscissae are taken as they come: equal neighbours are
  // solved with the width 0.005 in place of 0.
  bool loadData(const double* x, const double* y, int n, double left, double right,
                _BoundType type);
  // The same from the first n elements of two lists; refused as well when n exceeds either.
  bool loadData(const std::vector<double>& x, const std::vector<double>& y, int n, double left,
                double right, _BoundType type);

  // The spline's value at u; outside the knots the end segment's cubic is extended. False, v
  // untouched, on a spline without knots or where u falls on a segment of zero width.
  bool getYbyX(const double& u, double& v) const;

 private:
  void computeSpline(_BoundType type);

  std::vector<double> x_;  // knot abscissae
  std::vector<double> y_;  // knot ordinates
  std::vector<double> m_;  // second derivative at each knot
  double left_ = 0.0;
  double right_ = 0.0;
};

}  // namespace orvis::arm_control::machine::utility

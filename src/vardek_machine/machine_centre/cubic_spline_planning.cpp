/*
 * Turns a list of path points into time-stamped positions, velocities and accelerations for all
 * joints. Points are collected first, then initCubicSplineWithControlPoints gives each segment a
 * duration and each joint its polynomials, and insertAllJointsCubicSpline samples these at a fixed
 * period. Two points give one quintic, three give two joined quintics, and four or more give a
 * cubic spline with two helper points. The stages share timeIntervals, the coefficient lists and
 * pointCount, so sampling needs a successful init before it. Sampling also uses up the path: the
 * next trajectory starts with new points and another init.
 */
#include "vardek_machine/machine_centre/cubic_spline_planning.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <utility>

namespace orvis::arm_control::machine {

namespace {

// A lower bound matters because QuinticBetween divides by T cubed up to T to the fifth. For a move
// from rest to rest, halving T makes the accelerations four times as large.
constexpr double kMinQuinticTime = 0.3;      // s, shortest quintic segment
constexpr double kMinEndSegmentTime = 0.15;  // s, shortest segment beside a virtual point
constexpr double kShortSegmentTime = 0.3;    // s, middle segments below this are looked at

// The zero defaults are needed: Evaluate accumulates into these fields, starting from their
// initial values.
struct Motion {
  double position = 0.0;
  double velocity = 0.0;
  double acceleration = 0.0;
};

// The polynomial c0 + c1·τ + … and its first two derivatives at τ.
template <size_t N>
Motion Evaluate(const std::array<double, N>& c, double tau) {
  // Horner's scheme, from the highest coefficient down. For N = 4 the velocity loop visits i = 3,
  // 2, 1 and yields (3·c3·τ + 2·c2)·τ + c1. The test `i-- > 1` compares before it decrements, so
  // the unsigned index stops without wrapping.
  Motion m;
  for (size_t i = N; i-- > 0;) m.position = m.position * tau + c[i];
  for (size_t i = N; i-- > 1;) m.velocity = m.velocity * tau + static_cast<double>(i) * c[i];
  for (size_t i = N; i-- > 2;) {
    m.acceleration = m.acceleration * tau + static_cast<double>(i * (i - 1)) * c[i];
  }
  return m;
}

// Quintic over duration T from q0 (speed vs, acceleration as) to q1 (ve, ae).
CubicSplinePlanning::Quintic QuinticBetween(double q0, double vs, double as, double q1, double ve,
                                            double ae, double T) {
  // T must be positive, which the callers ensure with kMinQuinticTime. With zero end speeds and
  // accelerations the last three coefficients become 10h/T³, −15h/T⁴ and 6h/T⁵; for h = 1 and T =
  // 1 they are 10, −15 and 6, which add up to 1 at τ = 1.
  const double h = q1 - q0;
  const double T2 = T * T;
  return {q0,
          vs,
          as / 2.0,
          (20.0 * h - T * (12.0 * vs + 8.0 * ve) - T2 * (3.0 * as - ae)) / (2.0 * T2 * T),
          (-30.0 * h + T * (16.0 * vs + 14.0 * ve) + T2 * (3.0 * as - 2.0 * ae)) / (2.0 * T2 * T2),
          (12.0 * h - 6.0 * T * (vs + ve) + T2 * (ae - as)) / (2.0 * T2 * T2 * T)};
}

// Every value followed by `separator`.
void PrintValues(const std::vector<double>& values, const char* separator) {
  for (const double value : values) std::cout << value << separator;
}

// Positions, velocities and accelerations of all joints at one instant.
struct JointsSample {
  explicit JointsSample(size_t dimension)
      : position(dimension), velocity(dimension), acceleration(dimension) {}
  void Set(size_t joint, const Motion& m) {
    position[joint] = m.position;
    velocity[joint] = m.velocity;
    acceleration[joint] = m.acceleration;
  }
  std::vector<double> position;
  std::vector<double> velocity;
  std::vector<double> acceleration;
};

// One polynomial per joint, all at τ.
template <size_t N>
JointsSample SampleJoints(const std::vector<std::array<double, N>>& per_joint, double tau) {
  JointsSample sample(per_joint.size());
  for (size_t j = 0; j < per_joint.size(); ++j) sample.Set(j, Evaluate(per_joint[j], tau));
  return sample;
}

// Segment `segment` of every joint's spline at τ.
JointsSample SampleSpline(const std::vector<std::vector<CubicSplinePlanning::Cubic>>& per_joint,
                          size_t segment, double tau) {
  // The outer index is the joint and the inner one the segment, so each joint must hold the same
  // number of segments.
  JointsSample sample(per_joint.size());
  for (size_t j = 0; j < per_joint.size(); ++j) {
    sample.Set(j, Evaluate(per_joint[j][segment], tau));
  }
  return sample;
}

// Rounds down, and the period must be positive. Binary rounding can cost one period: 0.3 / 0.1 is
// slightly below 3 and gives 2. placeEndSample then sees a remainder of almost 0.1 and appends the
// end at 0.3, so the trajectory still reaches its end.
long WholePeriods(double duration, double period) {
  return static_cast<long>(std::floor(duration / period));
}

}  // namespace

// End speeds and accelerations start at zero, so a path begins and ends at rest unless
// setEndpointsSpeedAndAcceleration is called. The checked access in the loop throws if a bounds
// list is shorter than the dimension.
CubicSplinePlanning::CubicSplinePlanning(unsigned dimension, std::vector<double> lower_bounds,
                                         std::vector<double> upper_bounds)
    : dimension(dimension),
      interplorationSpace(lower_bounds, upper_bounds),
      startSpeed(dimension, 0.0),
      startAcceleration(dimension, 0.0),
      endSpeed(dimension, 0.0),
      endAcceleration(dimension, 0.0) {
  std::cout << "轨迹规划模块:插值空间为： " << std::endl;
  for (unsigned i = 0; i < dimension; ++i) {
    std::cout << "第" << i << "维度的范围为: " << interplorationSpace.lower.at(i) << " ~ "
              << interplorationSpace.upper.at(i) << std::endl;
  }
  std::cout << "轨迹规划模块:初始化轨迹规划模块！" << std::endl;
}

// A delegating constructor cannot initialise further members in its list, so the speed is assigned
// in the body, after the bounds have been printed.
CubicSplinePlanning::CubicSplinePlanning(unsigned dimension, float average_speed,
                                         std::vector<double> lower_bounds,
                                         std::vector<double> upper_bounds)
    : CubicSplinePlanning(dimension, std::move(lower_bounds), std::move(upper_bounds)) {
  averageSpeed = average_speed;
}

// Takes effect at the next init, because segmentTime reads the speed there; a trajectory already
// planned keeps its times. The speed must be positive, since distances are divided by it.
void CubicSplinePlanning::setAverageSpeed(float speed) { averageSpeed = speed; }

// The sizes are not checked here; a list shorter than the dimension throws at the checked reads
// during init. Sampling does not reset these values, so they also apply to later paths until they
// are set again.
void CubicSplinePlanning::setEndpointsSpeedAndAcceleration(
    const std::vector<double>& start_speed, const std::vector<double>& start_acceleration,
    const std::vector<double>& end_speed, const std::vector<double>& end_acceleration) {
  startSpeed = start_speed;
  startAcceleration = start_acceleration;
  endSpeed = end_speed;
  endAcceleration = end_acceleration;
}

// A point of the wrong size is reported and dropped, leaving the path as it was. The planning
// loops index every point up to `dimension` and depend on this.
void CubicSplinePlanning::addPoint(const std::vector<double>& point) {
  if (point.size() != dimension) {
    std::cout << "轨迹规划模块:添加点维度与预定义维度不一致！" << std::endl;
    return;
  }
  pathPoints.emplace_back(point);
}

// Appends `count` intermediate points and then the target, evenly spaced from the last path point.
// From 0 to 1 with count 3 the step is 0.25 and the new points are 0.25, 0.5, 0.75 and 1. The
// target is reached by repeated addition, so it is met to within rounding. A target equal to the
// last point gives zero steps, and init then rejects the repeated points.
void CubicSplinePlanning::addLinePoint(const std::vector<double>& target, unsigned count) {
  if (target.size() != dimension || count == 0) {
    std::cout << "轨迹规划模块:添加点维度与预定义维度不一致,或插入点数小于1!" << std::endl;
    return;
  }
  if (pathPoints.empty()) {
    std::cout << "轨迹规划模块:第一个路径点不能为直线点!" << std::endl;
    return;
  }
  std::cout << "轨迹规划模块:开始直线规划!" << std::endl;
  std::cout << "轨迹规划模块:直线点为: ";
  PrintValues(target, " ");
  std::cout << std::endl;
  std::vector<double> step(dimension);
  for (unsigned j = 0; j < dimension; ++j) {
    step[j] = (target[j] - pathPoints.back()[j]) / (count + 1);
  }
  for (unsigned k = 0; k <= count; ++k) {
    std::vector<double> next = pathPoints.back().values();
    for (unsigned j = 0; j < dimension; ++j) next[j] += step[j];
    pathPoints.emplace_back(next);
  }
  for (const Point& point : pathPoints) {
    std::cout << "轨迹规划模块:直线点: ";
    PrintValues(point.values(), " ");
    std::cout << std::endl;
  }
}

// The joint with the longest way sets the time, so all joints share one duration and arrive
// together. At speed 0.5, moves of 0.2 and 0.6 need 0.4 s and 1.2 s, and the segment gets 1.2 s.
double CubicSplinePlanning::segmentTime(const Point& from, const Point& to) const {
  double longest = 0.0;
  for (unsigned j = 0; j < dimension; ++j) {
    const double time = std::fabs(to[j] - from[j]) / averageSpeed;
    if (time > longest) longest = time;
  }
  return longest;
}

// Plans from the current path points and leaves them in place, so it can be called again before
// sampling. On failure it returns false with no times and no coefficients, and a sampling call
// after that yields empty results. The print precision set here stays in force on std::cout.
bool CubicSplinePlanning::initCubicSplineWithControlPoints() {
  std::cout << std::setprecision(4);
  timeIntervals.clear();
  controlPoints.clear();
  cubicCoefficients.clear();
  quinticCoefficients.clear();
  doubleQuinticCoefficients.clear();
  const size_t count = pathPoints.size();
  // Recorded at planning time because insertAllJointsCubicSpline picks its sampler from it. Points
  // added after init therefore cannot lead to a sampler that does not match the coefficients.
  pointCount = static_cast<int>(count);
  for (size_t i = 1; i < count; ++i) {
    // Only neighbours are compared, so a path may return to an earlier point. A repeated neighbour
    // would make a segment of zero length, and in the spline a middle segment of zero time, by
    // which the solver divides.
    if (pathPoints[i - 1] == pathPoints[i]) {
      std::cout << "轨迹规划模块:有连续的两个路径点相同，请重新输入路径点！" << std::endl;
      return false;
    }
  }
  if (count < 2) {
    std::cout << "轨迹规划模块:用于轨迹规划的点数不能小于2!" << std::endl;
    return false;
  }
  if (count == 2) return initQuintic();
  if (count == 3) return initDoubleQuintic();
  return initCubicSpline();
}

bool CubicSplinePlanning::initQuintic() {
  std::cout << "轨迹规划模块:用于轨迹规划的点数为2, 采用五次多项式进行规划!" << std::endl;
  const Point& from = pathPoints[0];
  const Point& to = pathPoints[1];
  double T = segmentTime(from, to);
  if (T < kMinQuinticTime) T = kMinQuinticTime;
  timeIntervals = {T};
  for (unsigned j = 0; j < dimension; ++j) {
    // Pushed in joint order, since sampling takes the position in this list as the joint number.
    quinticCoefficients.push_back(QuinticBetween(from[j], startSpeed.at(j), startAcceleration.at(j),
                                                 to[j], endSpeed.at(j), endAcceleration.at(j), T));
  }
  return true;
}

bool CubicSplinePlanning::initDoubleQuintic() {
  std::cout << "轨迹规划模块:用于轨迹规划的点数为3, 采用两个五次多项式进行规划!" << std::endl;
  const Point& q0 = pathPoints[0];
  const Point& q1 = pathPoints[1];
  const Point& q2 = pathPoints[2];
  double T0 = segmentTime(q0, q1);
  if (T0 < kMinQuinticTime) T0 = kMinQuinticTime;
  double T1 = segmentTime(q1, q2);
  if (T1 < kMinQuinticTime) T1 = kMinQuinticTime;
  timeIntervals = {T0, T1};
  doubleQuinticCoefficients.assign(2, {});
  for (unsigned j = 0; j < dimension; ++j) {
    const double d0 = q1[j] - q0[j];
    const double d1 = q2[j] - q1[j];
    // The speed through the middle point is the mean of the two segments' average speeds: 0.3 in
    // 0.5 s and 0.2 in 1 s give (0.6 + 0.2) / 2 = 0.4.
    const double middle_speed = (d0 / T0 + d1 / T1) / 2.0;
    const double middle_acceleration = d0 / (T0 * T0) + d1 / (T1 * T1);
    // The same middle speed and acceleration end this quintic and start the next one, so position,
    // speed and acceleration are continuous at the middle point.
    doubleQuinticCoefficients[0].push_back(QuinticBetween(q0[j], startSpeed.at(j),
                                                          startAcceleration.at(j), q1[j],
                                                          middle_speed, middle_acceleration, T0));
    doubleQuinticCoefficients[1].push_back(QuinticBetween(q1[j], middle_speed, middle_acceleration,
                                                          q2[j], endSpeed.at(j),
                                                          endAcceleration.at(j), T1));
  }
  return true;
}

bool CubicSplinePlanning::initCubicSpline() {
  std::cout << "轨迹规划模块:用于轨迹规划的点数大于等于3, 采用三次多项式进行规划!" << std::endl;
  // Path points with a virtual point after the first and before the last one.
  const Point virtual_point(std::vector<double>(dimension, 0.0));
  // The two virtual points hold zeros at first. Their positions depend on the knot accelerations,
  // so they are filled in after the solve. Until then neither timeControlSegments nor
  // solveKnotAccelerations may read index 1 or M − 2, and their indices step around both.
  controlPoints.push_back(pathPoints.front());
  controlPoints.push_back(virtual_point);
  controlPoints.insert(controlPoints.end(), pathPoints.begin() + 1, pathPoints.end() - 1);
  controlPoints.push_back(virtual_point);
  controlPoints.push_back(pathPoints.back());
  const size_t M = controlPoints.size();
  std::cout << "轨迹规划模块:加上控制点后的点----------数量: " << M << std::endl;
  for (const Point& point : controlPoints) {
    PrintValues(point.values(), " ");
    std::cout << std::endl;
  }

  timeControlSegments();
  const std::vector<double>& T = timeIntervals;
  std::vector<std::vector<double>> knot_accelerations;
  for (unsigned j = 0; j < dimension; ++j) knot_accelerations.push_back(solveKnotAccelerations(j));
  std::cout << "轨迹规划模块:中间关节的加速度值:";
  if (dimension > 0) PrintValues(knot_accelerations[0], " ");
  std::cout << std::endl;

  // Virtual points where the end segments meet the end speeds and accelerations.
  for (unsigned j = 0; j < dimension; ++j) {
    const double vS = startSpeed.at(j);
    const double aS = startAcceleration.at(j);
    const double vE = endSpeed.at(j);
    const double aE = endAcceleration.at(j);
    // Acceleration runs linearly from aS to the first knot value w over T[0], and integrating it
    // twice gives this position. With aS = vS = 0, T[0] = 1 and w = 6 the virtual point lies 1
    // beyond the start. The other end is the same integration run backwards from the last point.
    // Moving these two points lets the end conditions be met while the path points stay where they
    // are.
    controlPoints[1][j] = controlPoints[0][j] + T[0] * vS + T[0] * T[0] * aS / 2.0 +
                          T[0] * T[0] * (knot_accelerations[j].front() - aS) / 6.0;
    controlPoints[M - 2][j] = controlPoints[M - 1][j] - vE * T[M - 2] +
                              T[M - 2] * T[M - 2] * (knot_accelerations[j].back() + 2.0 * aE) / 6.0;
  }
  std::cout << "轨迹规划模块:带控制点的点集合:" << std::endl;
  for (const Point& point : controlPoints) {
    PrintValues(point.values(), ", ");
    std::cout << std::endl;
  }
  std::cout << "---------------------------" << std::endl;

  for (unsigned j = 0; j < dimension; ++j) {
    // Adding the end accelerations at both sides makes w[k] the acceleration at control point k, M
    // values in all.
    std::vector<double> w;
    w.reserve(M);
    w.push_back(startAcceleration.at(j));
    w.insert(w.end(), knot_accelerations[j].begin(), knot_accelerations[j].end());
    w.push_back(endAcceleration.at(j));
    std::vector<Cubic> segments;
    segments.reserve(M - 1);
    for (size_t k = 0; k + 1 < M; ++k) {
      const double p0 = controlPoints[k][j];
      const double p1 = controlPoints[k + 1][j];
      // A cubic whose acceleration goes linearly from w[k] to w[k + 1] and which passes through
      // both points. For p0 = 0, p1 = 1, T = 1 and accelerations 0 and 6 the coefficients are 0,
      // 0, 0, 1, so τ³ reaches 1 with acceleration 6.
      segments.push_back({p0, (p1 - p0) / T[k] - T[k] * (2.0 * w[k] + w[k + 1]) / 6.0, w[k] / 2.0,
                          (w[k + 1] - w[k]) / (6.0 * T[k])});
    }
    // Stored by joint, then segment, the reverse of doubleQuinticCoefficients, which is stored by
    // segment, then joint.
    cubicCoefficients.push_back(std::move(segments));
  }
  return true;
}

void CubicSplinePlanning::timeControlSegments() {
  const size_t M = controlPoints.size();
  std::vector<double>& T = timeIntervals;
  T.assign(M - 1, 0.0);
  // The virtual point splits the first path segment into two equal halves, each at least 0.15 s: a
  // segment time of 0.5 gives 0.25 twice, and 0.2 gives 0.15 twice. The last path segment is split
  // the same way.
  T[0] = T[1] = std::max(segmentTime(controlPoints[0], controlPoints[2]) / 2.0, kMinEndSegmentTime);
  T[M - 3] = T[M - 2] =
      std::max(segmentTime(controlPoints[M - 3], controlPoints[M - 1]) / 2.0, kMinEndSegmentTime);
  // Two short middle segments in a row are eased where some joint turns between them.
  std::vector<bool> previous_up;
  // Covers the segments between inner path points, i = 2 to M − 4. Writing the bound as i + 4 <= M
  // avoids unsigned subtraction.
  for (size_t i = 2; i + 4 <= M; ++i) {
    T[i] = segmentTime(controlPoints[i], controlPoints[i + 1]);
    std::vector<bool> up(dimension);
    for (unsigned j = 0; j < dimension; ++j) {
      up[j] = controlPoints[i + 1][j] - controlPoints[i][j] > 0;
    }
    // The first middle segment has no predecessor to compare with and counts as changed. A joint
    // that stands still counts as not going up, the same as one going down.
    const bool trend_changed = i == 2 || up != previous_up;
    // T[i − 1] may already have been raised to 0.3, and then it no longer counts as short. With
    // middle times of 0.1 each, short first halves and a turn at each step, the first is raised,
    // the second stays at 0.1 and the third is raised.
    if (T[i] < kShortSegmentTime && T[i - 1] < kShortSegmentTime) {
      std::cout << "轨迹规划模块:存在相邻路径段距离都小于0.3!!!" << std::endl;
      if (trend_changed) {
        std::cout << "轨迹规划模块:存在相邻路径段距离都小于0.3且变化趋势不一样，调整时间间隔!"
                  << std::endl;
        T[i] = kShortSegmentTime;
      }
    }
    previous_up = std::move(up);
  }
}

// Curvature at the knots P1 … P(M−2) of one joint: row r of the system is the equation of knot
// r + 1. Held and solved in single precision.
std::vector<double> CubicSplinePlanning::solveKnotAccelerations(unsigned j) const {
  const std::vector<double>& T = timeIntervals;
  const size_t M = controlPoints.size();
  const size_t K = M - 2;
  const auto P = [&](size_t k) { return controlPoints[k][j]; };
  const double vS = startSpeed.at(j);
  const double aS = startAcceleration.at(j);
  const double vE = endSpeed.at(j);
  const double aE = endAcceleration.at(j);
  Eigen::MatrixXf A = Eigen::MatrixXf::Zero(K, K);
  Eigen::VectorXf c(K);
  // Usual spline continuity at the first virtual point, with its unknown position replaced by the
  // expression initCubicSpline later uses to place it. This is why P(0), vS and aS appear here and
  // in the next row. The formulas on both sides must be changed together. For T[0] = T[1] = 0.25
  // the diagonal entry is 1.5.
  A(0, 0) = (T[0] / T[1] + 3.0) * T[0] + 2.0 * T[1];
  A(0, 1) = T[1];
  c(0) = 6.0 * ((P(2) - P(0)) / T[1] - vS * (T[0] / T[1] + 1.0) -
                aS * (T[0] * T[0] / (3.0 * T[1]) + T[0] / 2.0));
  A(1, 0) = T[1] - T[0] * T[0] / T[1];
  A(1, 1) = 2.0 * (T[1] + T[2]);
  A(1, 2) = T[2];
  c(1) = 6.0 * ((P(3) - P(2)) / T[2] - (P(2) - P(0)) / T[1] + vS * T[0] / T[1] +
                aS * T[0] * T[0] / (3.0 * T[1]));
  // Plain continuity equations for knots not next to a virtual point. With six control points, the
  // smallest case, the loop does not run: rows 0 and 1 belong to the start and rows 2 and 3 to the
  // end. Fewer points would make these rows overlap.
  for (size_t r = 2; r + 5 <= M; ++r) {
    A(r, r - 1) = T[r];
    A(r, r) = 2.0 * (T[r] + T[r + 1]);
    A(r, r + 1) = T[r + 1];
    c(r) = 6.0 * ((P(r + 2) - P(r + 1)) / T[r + 1] - (P(r + 1) - P(r)) / T[r]);
  }
  // Mirrors the first two rows for the end, with the last virtual point eliminated in favour of
  // P(M − 1), vE and aE.
  A(M - 4, M - 5) = T[M - 4];
  A(M - 4, M - 4) = 2.0 * (T[M - 4] + T[M - 3]);
  A(M - 4, M - 3) = T[M - 3] - T[M - 2] * T[M - 2] / T[M - 3];
  c(M - 4) = 6.0 * ((P(M - 1) - P(M - 3)) / T[M - 3] - (P(M - 3) - P(M - 4)) / T[M - 4] -
                    vE * T[M - 2] / T[M - 3] + aE * T[M - 2] * T[M - 2] / (3.0 * T[M - 3]));
  A(M - 3, M - 4) = T[M - 3];
  A(M - 3, M - 3) = (T[M - 2] / T[M - 3] + 3.0) * T[M - 2] + 2.0 * T[M - 3];
  c(M - 3) = 6.0 * ((P(M - 3) - P(M - 1)) / T[M - 3] + vE * (T[M - 2] / T[M - 3] + 1.0) -
                    aE * (T[M - 2] * T[M - 2] / (3.0 * T[M - 3]) + T[M - 2] / 2.0));
  // This decomposition needs an invertible matrix. Positive times and equal halves in each end
  // pair provide it, because each diagonal entry then exceeds the sum of the others in its row.
  const Eigen::VectorXf w = A.partialPivLu().solve(c);
  return std::vector<double>(w.data(), w.data() + K);
}

// Replaces the previous samples. A period that is not positive gives empty results but still uses
// up the path and its times, so another init is needed before sampling again.
void CubicSplinePlanning::insertAllJointsCubicSpline(double period) {
  coordinates.clear();
  velocities.clear();
  accelerations.clear();
  if (period > 0.0) {
    if (pointCount == 2) {
      quartic_spline_Interpolation(period);
    } else if (pointCount == 3) {
      double_quartic_spline_Interpolation(period);
    } else {
      cubic_spline_Interpolation(period);
    }
    clampPositions();
  }
  pathPoints.clear();
  controlPoints.clear();
  timeIntervals.clear();
  std::cout << "轨迹规划模块:多关节采样结束！" << std::endl;
}

void CubicSplinePlanning::quartic_spline_Interpolation(double period) {
  if (timeIntervals.empty() || quinticCoefficients.empty()) return;
  const double T = timeIntervals[0];
  const long samples = WholePeriods(T, period);
  // Time advances by adding the period, so the grid need not hit T; the end is evaluated
  // separately at exactly T.
  double t = 0.0;
  for (long k = 0; k <= samples; ++k) {
    const JointsSample s = SampleJoints(quinticCoefficients, t);
    pushSample(t, s.position, s.velocity, s.acceleration);
    t += period;
  }
  const JointsSample end = SampleJoints(quinticCoefficients, T);
  placeEndSample(T, period, true, end.position, end.velocity, end.acceleration);
  quinticCoefficients.clear();
}

void CubicSplinePlanning::double_quartic_spline_Interpolation(double period) {
  if (timeIntervals.size() < 2 || doubleQuinticCoefficients.size() < 2) return;
  const double T0 = timeIntervals[0];
  const double T1 = timeIntervals[1];
  const long first = WholePeriods(T0, period);
  const long all = WholePeriods(T0 + T1, period);
  double t = 0.0;
  for (long k = 0; k <= first; ++k) {
    const JointsSample s = SampleJoints(doubleQuinticCoefficients[0], t);
    pushSample(t, s.position, s.velocity, s.acceleration);
    t += period;
  }
  // The period grid runs on across the middle point instead of restarting there. With T0 = 0.45,
  // T1 = 0.48 and period 0.1, the first part covers 0 to 0.4 and this loop 0.5 to 0.9, its first
  // local time being 0.05.
  for (long k = first; k < all; ++k) {
    const JointsSample s = SampleJoints(doubleQuinticCoefficients[1], t - T0);
    pushSample(t, s.position, s.velocity, s.acceleration);
    t += period;
  }
  const JointsSample end = SampleJoints(doubleQuinticCoefficients[1], T1);
  placeEndSample(T0 + T1, period, true, end.position, end.velocity, end.acceleration);
  doubleQuinticCoefficients.clear();
}

void CubicSplinePlanning::cubic_spline_Interpolation(double period) {
  if (cubicCoefficients.empty() || timeIntervals.empty()) return;
  const JointsSample first = SampleSpline(cubicCoefficients, 0, 0.0);
  pushSample(0.0, first.position, first.velocity, first.acceleration);
  double t = period;
  double segment_start = 0.0;
  for (size_t k = 0; k < timeIntervals.size(); ++k) {
    // Counts grid times from the start of the trajectory, so the parts of a period left at segment
    // ends are not lost. Two segments of 0.25 s at period 0.1 get 2 and 3 samples, whereas
    // rounding each one down alone would give 2 and 2.
    const long samples = WholePeriods(segment_start + timeIntervals[k], period) -
                         WholePeriods(segment_start, period);
    for (long s = 0; s < samples; ++s) {
      const JointsSample sample = SampleSpline(cubicCoefficients, k, t - segment_start);
      pushSample(t, sample.position, sample.velocity, sample.acceleration);
      t += period;
    }
    segment_start += timeIntervals[k];
  }
  const size_t last = timeIntervals.size() - 1;
  const JointsSample end = SampleSpline(cubicCoefficients, last, timeIntervals[last]);
  // After the loop segment_start holds the sum of all segment times, the total duration.
  placeEndSample(segment_start, period, false, end.position, end.velocity, end.acceleration);
  cubicCoefficients.clear();
}

// Adds one entry with the same time stamp to each list, so equal indices in the three lists mean
// the same instant.
void CubicSplinePlanning::pushSample(double time_stamp, const std::vector<double>& position,
                                     const std::vector<double>& velocity,
                                     const std::vector<double>& acceleration) {
  coordinates.emplace_back(dimension);
  coordinates.back().timeStamp = time_stamp;
  coordinates.back().values = position;
  velocities.emplace_back(dimension);
  velocities.back().timeStamp = time_stamp;
  velocities.back().values = velocity;
  accelerations.emplace_back(dimension);
  accelerations.back().timeStamp = time_stamp;
  accelerations.back().values = acceleration;
}

void CubicSplinePlanning::placeEndSample(double duration, double period, bool append_when_short,
                                         const std::vector<double>& position,
                                         const std::vector<double>& velocity,
                                         const std::vector<double>& acceleration) {
  // Ends the trajectory at its exact duration without a very short last step. At period 0.1 a
  // duration of 0.37 is appended after 0.3, while 0.32 replaces the sample at 0.3. For a quintic
  // shorter than one period the lone sample is the start, so the end is appended to keep both. The
  // check for an empty list protects the pop_back calls.
  const bool append = std::fmod(duration, period) > period / 2.0 ||
                      (append_when_short && duration < period) || coordinates.empty();
  if (!append) {
    coordinates.pop_back();
    velocities.pop_back();
    accelerations.pop_back();
  }
  pushSample(duration, position, velocity, acceleration);
}

// Limits positions alone; velocities and accelerations keep the values of the unclamped
// polynomial. The message prints the sample before the current joint is changed, with
// lower-numbered joints already limited.
void CubicSplinePlanning::clampPositions() {
  const std::vector<double>& lower = interplorationSpace.lower;
  const std::vector<double>& upper = interplorationSpace.upper;
  for (CoordinatesWithTimeStamp& sample : coordinates) {
    std::vector<double>& values = sample.values;
    for (size_t j = 0; j < values.size(); ++j) {
      if (values[j] > upper.at(j)) {
        std::cout << "超出关节插值空间上界：";
        PrintValues(values, ", ");
        std::cout << std::endl;
        values[j] = upper.at(j);
      } else if (values[j] < lower.at(j)) {
        std::cout << "超出关节插值空间下界：";
        PrintValues(values, ", ");
        std::cout << std::endl;
        values[j] = lower.at(j);
      }
    }
  }
}

}  // namespace orvis::arm_control::machine

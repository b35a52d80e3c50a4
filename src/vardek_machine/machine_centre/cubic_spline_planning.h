// Joint-space trajectory planner: turns an ordered list of path points into position, velocity
// and acceleration samples at a fixed period. Two points get one quintic, three points two
// quintics joined at the middle point, four or more a cubic spline through the points and two
// virtual points that let it meet the end velocities and accelerations. Segment durations follow
// from an average joint speed. Messages go to standard output.
#pragma once

#include <array>
#include <vector>

namespace orvis::arm_control::machine {

class CubicSplinePlanning {
 public:
  // One path point, a value per joint.
  class Point {
   public:
    explicit Point(const std::vector<double>& values) : values_(values) {}
    double operator[](unsigned joint) const { return values_[joint]; }
    double& operator[](unsigned joint) { return values_[joint]; }
    // Every value equal to the value of the same joint in `other`.
    bool operator==(const Point& other) const { return values_ == other.values_; }
    const std::vector<double>& values() const { return values_; }

   private:
    std::vector<double> values_;
  };

  // Range of every joint; sampled positions are clamped to it.
  struct InterplorationSpace {
    InterplorationSpace(const std::vector<double>& lower_bounds,
                        const std::vector<double>& upper_bounds)
        : lower(lower_bounds), upper(upper_bounds) {}
    std::vector<double> lower;
    std::vector<double> upper;
  };

  // One sample of the result: seconds from the start, then a value per joint.
  struct ValuesWithTimeStamp {
    explicit ValuesWithTimeStamp(unsigned dimension) : values(dimension, 0.0) {}
    double timeStamp = 0.0;
    std::vector<double> values;
  };
  struct CoordinatesWithTimeStamp : ValuesWithTimeStamp {
    using ValuesWithTimeStamp::ValuesWithTimeStamp;
  };
  struct VelocitiesWithTimeStamp : ValuesWithTimeStamp {
    using ValuesWithTimeStamp::ValuesWithTimeStamp;
  };
  struct AccelerationsWithTimeStamp : ValuesWithTimeStamp {
    using ValuesWithTimeStamp::ValuesWithTimeStamp;
  };

  using Quintic = std::array<double, 6>;  // c0 … c5 of c0 + c1·τ + … + c5·τ⁵
  using Cubic = std::array<double, 4>;    // c0 … c3

  // Average speed 0.6 rad/s; start and end at rest. Prints the interpolation space.
  CubicSplinePlanning(unsigned dimension, std::vector<double> lower_bounds,
                      std::vector<double> upper_bounds);
  CubicSplinePlanning(unsigned dimension, float average_speed, std::vector<double> lower_bounds,
                      std::vector<double> upper_bounds);

  void setAverageSpeed(float speed);
  void setEndpointsSpeedAndAcceleration(const std::vector<double>& start_speed,
                                        const std::vector<double>& start_acceleration,
                                        const std::vector<double>& end_speed,
                                        const std::vector<double>& end_acceleration);
  // Appends a path point of exactly `dimension` values; refuses others with a message.
  void addPoint(const std::vector<double>& point);
  // Appends count + 1 evenly spaced points on the joint-space line from the last path point to
  // `target`, the last of them on `target`.
  void addLinePoint(const std::vector<double>& target, unsigned count);

  // Times the segments and computes the polynomials. False, with a message, for two equal
  // consecutive path points or fewer than two points. Sets standard output to 4 significant
  // digits for the rest of the process.
  bool initCubicSplineWithControlPoints();
  // Fills the result lists with samples every `period` seconds, the end point included, clamps
  // the positions to the interpolation space, and empties the inputs and the polynomials. After
  // a refused set-up, a second call, or a period that is not positive, the lists stay empty.
  void insertAllJointsCubicSpline(double period);

  // The samplers of the three schemes, called by insertAllJointsCubicSpline.
  void quartic_spline_Interpolation(double period);
  void double_quartic_spline_Interpolation(double period);
  void cubic_spline_Interpolation(double period);

  const unsigned dimension;
  std::vector<Point> pathPoints;
  InterplorationSpace interplorationSpace;
  int pointCount = -1;               // path points seen by the last set-up
  std::vector<Point> controlPoints;  // path points with the two virtual points, four or more
  std::vector<double> startSpeed;
  std::vector<double> startAcceleration;
  std::vector<double> endSpeed;
  std::vector<double> endAcceleration;
  double averageSpeed = 0.6;                                    // rad/s
  std::vector<double> timeIntervals;                            // segment durations, s
  std::vector<std::vector<Cubic>> cubicCoefficients;            // [joint][segment]
  std::vector<Quintic> quinticCoefficients;                     // [joint]
  std::vector<std::vector<Quintic>> doubleQuinticCoefficients;  // [segment][joint]
  std::vector<CoordinatesWithTimeStamp> coordinates;
  std::vector<VelocitiesWithTimeStamp> velocities;
  std::vector<AccelerationsWithTimeStamp> accelerations;

 private:
  bool initQuintic();
  bool initDoubleQuintic();
  bool initCubicSpline();
  // Durations of the segments between the control points, short middle segments eased.
  void timeControlSegments();
  std::vector<double> solveKnotAccelerations(unsigned joint) const;
  // The largest joint distance between two points, over `averageSpeed`.
  double segmentTime(const Point& from, const Point& to) const;
  void pushSample(double time_stamp, const std::vector<double>& position,
                  const std::vector<double>& velocity, const std::vector<double>& acceleration);
  // Appends the sample at the whole duration, or puts it in place of the last sample when the
  // duration ends within half a period of it.
  void placeEndSample(double duration, double period, bool append_when_short,
                      const std::vector<double>& position, const std::vector<double>& velocity,
                      const std::vector<double>& acceleration);
  void clampPositions();
};

}  // namespace orvis::arm_control::machine

// Point-to-point profiles of the blocking real-time moves: an acceleration phase whose
// acceleration rises to its limit and back to zero, a constant-velocity phase and a mirrored
// deceleration phase. The caller supplies the time; the generators own no clock or thread and
// test none of their inputs.
#pragma once

#include <array>
#include <memory>

namespace tarvo {

// Up to seven joints that start and stop together. Defaults before scaling by the speed
// factor: 1.0 rad/s for joints 1 to 4, 1.25 rad/s for joints 5 to 7, 2.5 rad/s² for both
// accelerations.
class JointMotionGenerator {
 public:
  JointMotionGenerator(double speedFactor, std::array<double, 7> goal);
  virtual ~JointMotionGenerator();
  JointMotionGenerator(const JointMotionGenerator&) = delete;
  JointMotionGenerator& operator=(const JointMotionGenerator&) = delete;

  // Replaces the limits, each multiplied by the speed factor; before planning only.
  void setMax(const std::array<double, 7>& maxVelocity,
              const std::array<double, 7>& maxStartAcceleration,
              const std::array<double, 7>& maxGoalAcceleration);
  // Plans the move from `start`; every joint that moves more than 1e-6 rad ends together.
  void calculateSynchronizedValues(const std::array<double, 7>& start);
  // Each joint's offset from the start at `t` seconds into the move; true once all are done.
  bool calculateDesiredValues(double t, std::array<double, 7>& offsets) const;
  // The planned duration in seconds.
  double getTime() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same profile for one path parameter running from a start to a goal not below it.
// Defaults before scaling: 1.0 per second, 2.5 per second² for both accelerations.
class CartMotionGenerator {
 public:
  CartMotionGenerator(double speedFactor, double goal);
  ~CartMotionGenerator();
  CartMotionGenerator(const CartMotionGenerator&) = delete;
  CartMotionGenerator& operator=(const CartMotionGenerator&) = delete;

  void setMax(double maxVelocity, double maxStartAcceleration, double maxGoalAcceleration);
  void calculateSynchronizedValues(double start);
  bool calculateDesiredValues(double t, double* offset) const;
  double getTime() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo

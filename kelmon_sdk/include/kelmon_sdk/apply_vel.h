// Velocity application: turns one joint velocity request per control cycle into the next joint
// position command, within fixed velocity and acceleration limits (a trapezoidal profile per
// joint) and inside the soft limits less a margin of 1°. No joint's step (its position change
// per call) changes by more than its acceleration allows between two calls: a joint that would
// run into its limit brakes in time, alone, and one too slow to brake is held at the band's
// edge; the other joints go on. A joint whose limit stop ends with its request unchanged sets
// out again from that request, so one pressing towards its limit comes to rest at the band's
// edge. Instances for 5, 6 and 7 axes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarvo {

template <unsigned short DoF>
class ApplyVel {
 public:
  ApplyVel();
  virtual ~ApplyVel();

  // Starts a run at `q` with cycle time `dt` (s). Throws ArgumentException when a limit vector
  // holds fewer than DoF entries, `dt` is not positive and finite, or `q` is not finite.
  void init(const std::array<double, DoF>& q, double dt);

  // Consumes one velocity request per joint (rad/s; a non-finite one counts as zero) and writes
  // the next position command and the velocity that command implies. Throws
  // RealtimeStateException before a successful init.
  void apply(const std::array<double, DoF>& velocity, std::array<double, DoF>& position,
             std::array<double, DoF>& velocityOut);

  // The soft limits per joint (rad), sized and filled by the owner before init.
  std::vector<double> lowerLimit_;
  std::vector<double> upperLimit_;

 private:
  enum status_t : std::int32_t { accelerating = 0, cruising = 1, decelerating = 2, standstill = 3 };
  using Joints = std::array<double, DoF>;

  void setOut(std::size_t joint, double request);
  void planJoint(std::size_t joint);
  // The step this call's profile gives the joint, before any limit stop.
  double nextStep(std::size_t joint) const;
  void startLimitStop(std::size_t joint);
  void advanceProfile(std::size_t joint);
  // The joint stops where it is; after a reversal or a limit stop it sets out at once from its
  // request.
  void standStill(std::size_t joint);
  void guardBand();
  void checkLimitVectors() const;

  double dt_ = 0;
  std::vector<double> maxVel_;
  std::vector<double> maxAcc_;
  Joints limitPos_{};
  Joints pos_{};
  Joints lastPos_{};
  Joints vel_{};
  Joints lastVel_{};
  Joints step_{};
  Joints targetStep_{};
  double stepEps_ = 1e-9;
  std::array<int, DoF> dir_{};
  Joints distToLimit_{};
  Joints brakeDist_{};
  std::array<bool, DoF> reversePending_{};
  std::array<status_t, DoF> status_{};
  Joints stepInc_{};
  std::array<bool, DoF> limitStop_{};  // the joint brakes before its limit
  double margin_ = 0.017453292519943295;
  bool initialized_ = false;
};

}  // namespace tarvo

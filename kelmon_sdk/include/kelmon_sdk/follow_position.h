// The position follower: steers the end effector of a collaborative arm towards a target pose
// that the application may replace at any time from its own thread, while the robot's real-time
// loop sends one joint position command per 1 ms cycle. Each cycle runs a proportional law on
// SE(3) (the pose error times the gain, 0.5/s at first), turns the twist into joint velocities
// through the flange Jacobian's pseudo-inverse (singular values of 0.02 or less dropped) and
// applies them within velocity application's limits and the controller's soft limits. It reads
// no robot state while following: the tracked pose is integrated from the commands it sends.
// Instances for 5, 6 and 7 axes.
//
// Threads: update and setScale from any thread at any time; start and stop from the owner's
// thread. The robot and the model must outlive the follower; the follower serialises its own
// evaluations of the model, so the model must not be used elsewhere while it follows.
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <memory>

namespace tarvo {

template <unsigned short DoF>
class Cobot;
template <unsigned short DoF>
class pavlinModel;

template <unsigned short DoF>
class FollowPosition {
 public:
  using Pose = Eigen::Transform<double, 3, Eigen::Isometry, 0>;

  // Without robot and model: init must come before start.
  FollowPosition();
  // `fMe`: the end-effector frame in the flange frame.
  FollowPosition(Cobot<DoF>& robot, pavlinModel<DoF>& model, const Pose& fMe);
  // Ends a loop this follower runs, and its motion, without waiting for the target.
  ~FollowPosition();
  FollowPosition(const FollowPosition&) = delete;
  FollowPosition& operator=(const FollowPosition&) = delete;

  // Takes robot and model. RealtimeStateException ("Attempted to start multiple motions!")
  // from a start until its stop.
  void init(Cobot<DoF>& robot, pavlinModel<DoF>& model);

  // Starts a joint-position motion and the loop towards `target` (the end-effector frame in the
  // base frame) and returns while the loop runs. RealtimeControlException "Not initialized"
  // without a robot, "Motion control mode is incorrect." without a real-time controller, or
  // the error's text when the soft limits or the joint positions cannot be read (nothing is
  // started then); RealtimeStateException from an earlier start until its stop (nothing
  // changes); the exceptions of the controller's start, after which no motion is left started.
  void start(const Pose& target);
  // The target is the flange pose of `joints` (the end-effector frame is not applied);
  // "Not initialized" without a model.
  void start(const std::array<double, DoF>& joints);

  // Replaces the target from the next cycle on.
  void update(const Pose& target);
  // The flange pose of `joints` as the target; "Not initialized" without a model.
  void update(const std::array<double, DoF>& joints);
  // The gain in 1/s from the next cycle on; not checked.
  void setScale(double scale);

  // Waits up to about 1 s for the target to be reached, then ends the loop and the motion.
  // Rethrows what ended the loop (after the motion was stopped); "Not initialized" without a
  // robot, "Motion control mode is incorrect." without a real-time controller.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

extern template class FollowPosition<5>;
extern template class FollowPosition<6>;
extern template class FollowPosition<7>;

}  // namespace tarvo

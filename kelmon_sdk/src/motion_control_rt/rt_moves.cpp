// The blocking real-time moves: each plans its profile on the caller's thread, starts a motion,
// runs the loop on a callback of its own and returns when the loop has ended. A move is a
// start from its entry: refused there beside another thread's start, and ended by an abort or
// a stop from another thread while it plans.
//
// The callback owns the move's state (profile time, generator, path, command), so that the
// controller, which keeps the callback after the move, never refers to a finished move's stack.
#include <fmt/ranges.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kelmon_sdk/motion_generator.h"
#include "kelmon_sdk/rt_helpers.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_control/base_motion_control_impl.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "motion_control_rt/rt_move_paths.h"
#include "utils/global_logger.h"

namespace tarvo {

namespace {

// The profile time advances by one control cycle per command, whatever time has passed.
constexpr double kMoveCycle = 0.001;

using GeneratorJoints = std::array<double, 7>;

template <std::size_t DoF>
GeneratorJoints widenedJoints(const std::array<double, DoF>& joints) {
  GeneratorJoints widened{};
  for (std::size_t i = 0; i < DoF; ++i) widened[i] = joints[i];
  return widened;
}

struct JointMoveState {
  JointMoveState(double speed, const GeneratorJoints& start, const GeneratorJoints& target,
                 std::size_t dof)
      : generator(speed, target), start(start), command(std::vector<double>(dof, 0.0)) {
    generator.calculateSynchronizedValues(start);
  }

  double t = 0.0;
  JointMotionGenerator generator;
  GeneratorJoints offsets{};
  GeneratorJoints start;
  JointPosition command;
};

template <typename Path>
struct CartesianMoveState {
  CartesianMoveState(double speed, Path path)
      : path(std::move(path)), generator(speed, this->path.length()) {
    generator.calculateSynchronizedValues(0.0);
  }

  Path path;
  CartMotionGenerator generator;
  double t = 0.0;
  CartesianPosition command;
};

// Starts the motion and runs the loop on `callback` until it ends. setControlLoop puts the
// calling thread under SCHED_FIFO on a real-time kernel; the caller gets its own scheduling
// back however the move ends.
template <typename Controller, typename Command>
void runBlockingMove(Controller& controller, RtControllerMode mode,
                     const std::function<Command()>& callback) {
  controller.startMove(mode);
  ScopedSchedulingRestore restore;
  controller.setControlLoop(callback, 0, false);
  controller.startLoop(true);
}

}  // namespace

template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::MoveJ(double speed, const std::array<double, DoF>& start,
                                       const std::array<double, DoF>& target) {
  const Impld::StartScope starting(*impld_, Impld::StartScope::Of::motion);
  starting.requireOwnership();
  internal::checkSpeedFactor(speed);
  internal::checkFiniteJoints(start.data(), DoF, "start");
  internal::checkFiniteJoints(target.data(), DoF, "target");
  auto state =
      std::make_shared<JointMoveState>(speed, widenedJoints(start), widenedJoints(target), DoF);
  internal::traceLine(impl_->service->logger(), spdlog::level::info,
                      "uid: {} | Exec RT MoveJ {} {} {}", internal::GlobalLogger::uid, speed, start,
                      target);
  runBlockingMove(*this, RtControllerMode::joint_position, std::function<JointPosition()>([state] {
    JointMoveState& move = *state;
    move.t += kMoveCycle;
    if (move.generator.calculateDesiredValues(move.t, move.offsets)) {
      move.command.setFinished();
    } else {
      for (std::size_t i = 0; i < DoF; ++i) {
        move.command.joints[i] = move.start[i] + move.offsets[i];
      }
    }
    return move.command;
  }));
}

template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::MoveL(double speed, CartesianPosition& start,
                                       CartesianPosition& target) {
  const Impld::StartScope starting(*impld_, Impld::StartScope::Of::motion);
  starting.requireOwnership();
  internal::checkSpeedFactor(speed);
  internal::checkPose(start, "start");
  internal::checkPose(target, "target");
  auto state = std::make_shared<CartesianMoveState<internal::LinearPath>>(
      speed, internal::LinearPath(start, target));
  internal::traceLine(impl_->service->logger(), spdlog::level::info,
                      "uid: {} | Exec RT MoveL {} {} {}", internal::GlobalLogger::uid, speed,
                      start.pos, target.pos);
  runBlockingMove(*this, RtControllerMode::cartesian_position,
                  std::function<CartesianPosition()>([state] {
                    auto& move = *state;
                    move.t += kMoveCycle;
                    internal::cartesianStep(move.generator, move.path, move.t, move.command);
                    return move.command;
                  }));
}

template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::MoveC(double speed, CartesianPosition& start,
                                       CartesianPosition& aux, CartesianPosition& target) {
  const Impld::StartScope starting(*impld_, Impld::StartScope::Of::motion);
  starting.requireOwnership();
  internal::checkSpeedFactor(speed);
  internal::checkPose(start, "start");
  internal::checkPose(aux, "aux");
  internal::checkPose(target, "target");
  auto state = std::make_shared<CartesianMoveState<internal::CircularPath>>(
      speed, internal::CircularPath(start, aux, target));
  internal::traceLine(impl_->service->logger(), spdlog::level::info,
                      "uid: {} | Exec RT MoveC {} {} {} {}", internal::GlobalLogger::uid, speed,
                      start.pos, aux.pos, target.pos);
  // The time advances after the command, so the first command is the start pose.
  runBlockingMove(*this, RtControllerMode::cartesian_position,
                  std::function<CartesianPosition()>([state] {
                    auto& move = *state;
                    internal::cartesianStep(move.generator, move.path, move.t, move.command);
                    move.t += kMoveCycle;
                    return move.command;
                  }));
}

#define KELMON_RT_MOVES_OF(TYPE, DOF)                                                              \
  template void RtMotionControl<TYPE, DOF>::MoveJ(double, const std::array<double, DOF>&,          \
                                                  const std::array<double, DOF>&);                 \
  template void RtMotionControl<TYPE, DOF>::MoveL(double, CartesianPosition&, CartesianPosition&); \
  template void RtMotionControl<TYPE, DOF>::MoveC(double, CartesianPosition&, CartesianPosition&,  \
                                                  CartesianPosition&);

KELMON_RT_MOVES_OF(WorkType::collaborative, 5)
KELMON_RT_MOVES_OF(WorkType::collaborative, 6)
KELMON_RT_MOVES_OF(WorkType::collaborative, 7)
KELMON_RT_MOVES_OF(WorkType::industrial, 6)

#undef KELMON_RT_MOVES_OF

}  // namespace tarvo

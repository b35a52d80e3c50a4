/*
 * Steers a robot towards a pose target that may change while it moves. start seeds the follower
 * state from the robot's soft limits and joint positions, then hands the controller a loop
 * callback. On the loop thread, cycle takes the newest target, lets followCycle advance the state
 * and returns the joint command. One mutex guards the target; another keeps the model from being
 * used by a cycle and a caller's joint conversion at once. Ending goes in a fixed order, the loop
 * first and then the motion.
 */
#include "kelmon_sdk/follow_position.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/model.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_generators/follow_geometry.h"

namespace tarvo {
namespace {

constexpr auto kFollowStopWait = std::chrono::seconds(1);
constexpr auto kFollowStopPoll = std::chrono::milliseconds(100);
constexpr double kFollowDefaultScale = 0.5;

[[noreturn]] void throwFollowerNotInitialized() {
  throw RealtimeControlException(internal::getExceptionStr(internal::kNotInitializedText));
}

}  // namespace

template <unsigned short DoF>
class FollowPosition<DoF>::Impl {
 public:
  using Joints = std::array<double, DoF>;

  Impl(Cobot<DoF>* robot, pavlinModel<DoF>* model, const Pose& fMe) : robot_(robot), model_(model) {
    internal::follow::setEndEffector<DoF>(state_, fMe);
  }

  // Errors are swallowed because a destructor must not throw, and each call has its own try so
  // that a failed stopLoop still lets stopMove run. The loop goes first, since its callback uses
  // this object.
  ~Impl() {
    if (!running_) return;
    const std::shared_ptr<RtMotionControlCobot<DoF>> controller = controller_.lock();
    if (!controller) return;  // gone with its robot, and its loop with it
    try {
      controller->stopLoop();
    } catch (...) {
    }
    try {
      controller->stopMove();
    } catch (...) {
    }
  }

  void refuseWhileRunning() const {
    if (running_) {
      throw RealtimeStateException(internal::getExceptionStr(internal::kMultipleMotionsText));
    }
  }

  void init(Cobot<DoF>& robot, pavlinModel<DoF>& model) {
    refuseWhileRunning();
    robot_ = &robot;
    model_ = &model;
  }

  void start(const Pose& target) {
    refuseWhileRunning();
    targetBuffer_[activeIndex_] = target;
    if (robot_ == nullptr || model_ == nullptr) throwFollowerNotInitialized();
    const std::shared_ptr<RtMotionControlCobot<DoF>> controller = lockController();

    std::error_code ec;
    std::array<double[2], DoF> limits{};
    robot_->getSoftLimit(limits, ec);  // the limits apply whether enabled or not
    if (ec) throw RealtimeControlException(ec.message());
    const Joints joints = robot_->jointPos(ec);
    if (ec) throw RealtimeControlException(ec.message());

    ApplyVel<DoF>& applyVel = state_.applyVel;
    // Seven entries whatever the DoF; with five axes the last two stay 0.0.
    applyVel.lowerLimit_.assign(7, 0.0);
    applyVel.upperLimit_.assign(7, 0.0);
    for (std::size_t i = 0; i < DoF; ++i) {
      applyVel.lowerLimit_[i] = limits[i][0];
      applyVel.upperLimit_[i] = limits[i][1];
    }
    {
      // Done before the loop starts, so the first cycle steps from the joints just read.
      const std::lock_guard<std::mutex> lock(modelMutex_);
      internal::follow::startFollowing<DoF>(*model_, state_, joints);
    }

    controller->startMove(RtControllerMode::joint_position);
    try {
      controller->setControlLoop(std::function<JointPosition()>([this] { return cycle(); }), 0,
                                 false);
      controller->startLoop(false);
    } catch (...) {
      // startMove has already succeeded, so its motion is ended here; stopQuietly drops its own
      // error to let the original one through.
      stopQuietly(*controller);
      throw;
    }
    // Recorded only once the loop has started, so a failed start leaves the follower free to start
    // again.
    controller_ = controller;
    running_ = true;
  }

  // Fills the slot not in use and then switches the index, under the mutex that fetchPose takes,
  // so a cycle copies a whole pose. Only the newest target counts: of two updates between cycles
  // the first is dropped.
  void update(const Pose& target) {
    const std::lock_guard<std::mutex> lock(targetMutex_);
    const unsigned int slot = (activeIndex_ + 1) % 2;
    targetBuffer_[slot] = target;
    activeIndex_ = slot;
  }

  // Throws without a model, so the joint overloads of start and update need one first. The mutex
  // can hold up a cycle for the length of one model call.
  Pose flangePoseOf(const Joints& joints) {
    if (model_ == nullptr) throwFollowerNotInitialized();
    const std::lock_guard<std::mutex> lock(modelMutex_);
    return internal::follow::poseOf(model_->getCartPose(joints, SegmentFrame::flange));
  }

  void setScale(double scale) { scale_ = scale; }

  // Gives the loop up to a second, looked at every 100 ms, to report the target reached, then ends
  // it anyway. stopMove runs even if stopLoop threw, and the loop's error wins over a later one.
  // running_ is cleared first, so a throw here does not block a new start.
  void stop() {
    if (robot_ == nullptr) throwFollowerNotInitialized();
    const std::shared_ptr<RtMotionControlCobot<DoF>> controller = lockController();
    const auto begin = std::chrono::steady_clock::now();
    while (!reached_ && std::chrono::steady_clock::now() - begin < kFollowStopWait) {
      std::this_thread::sleep_for(kFollowStopPoll);
    }
    running_ = false;
    std::exception_ptr loopError;
    try {
      controller->stopLoop();
    } catch (...) {
      loopError = std::current_exception();
    }
    try {
      controller->stopMove();
    } catch (...) {
      if (!loopError) throw;  // what ended the loop is the cause to report
    }
    if (loopError) std::rethrow_exception(loopError);
  }

 private:
  std::shared_ptr<RtMotionControlCobot<DoF>> lockController() {
    std::shared_ptr<RtMotionControlCobot<DoF>> controller = robot_->getRtMotionController().lock();
    if (!controller) {
      throw RealtimeControlException(internal::getExceptionStr(internal::kModeIncorrectText));
    }
    return controller;
  }

  static void stopQuietly(RtMotionControlCobot<DoF>& controller) noexcept {
    try {
      controller.stopMove();
    } catch (...) {
    }
  }

  Pose fetchPose() {
    const std::lock_guard<std::mutex> lock(targetMutex_);
    return targetBuffer_[activeIndex_];
  }

  // On the loop thread, once per cycle.
  JointPosition cycle() {
    // Copied out before the model is locked, so update never waits for a cycle's model work.
    const Pose target = fetchPose();
    const std::lock_guard<std::mutex> lock(modelMutex_);
    reached_ = internal::follow::followCycle<DoF>(*model_, state_, target, scale_);
    JointPosition command(DoF, 0.0);
    std::copy(state_.jointCmd.begin(), state_.jointCmd.end(), command.joints.begin());
    return command;
  }

  Cobot<DoF>* robot_;
  pavlinModel<DoF>* model_;
  std::atomic<bool> reached_{false};
  std::atomic<double> scale_{kFollowDefaultScale};
  internal::follow::FollowState<DoF> state_;
  std::array<Pose, 2> targetBuffer_{Pose::Identity(), Pose::Identity()};
  unsigned int activeIndex_ = 0;
  std::mutex targetMutex_;
  // Serialises the model between the loop's cycle and the caller's joint targets.
  std::mutex modelMutex_;
  // The controller of the loop this follower started; running_ until stop.
  std::weak_ptr<RtMotionControlCobot<DoF>> controller_;
  bool running_ = false;
};

template <unsigned short DoF>
FollowPosition<DoF>::FollowPosition()
    : impl_(std::make_unique<Impl>(nullptr, nullptr, Pose::Identity())) {}

template <unsigned short DoF>
FollowPosition<DoF>::FollowPosition(Cobot<DoF>& robot, pavlinModel<DoF>& model, const Pose& fMe)
    : impl_(std::make_unique<Impl>(&robot, &model, fMe)) {}

template <unsigned short DoF>
FollowPosition<DoF>::~FollowPosition() = default;

template <unsigned short DoF>
void FollowPosition<DoF>::init(Cobot<DoF>& robot, pavlinModel<DoF>& model) {
  impl_->init(robot, model);
}

template <unsigned short DoF>
void FollowPosition<DoF>::start(const Pose& target) {
  impl_->start(target);
}

template <unsigned short DoF>
void FollowPosition<DoF>::start(const std::array<double, DoF>& joints) {
  impl_->start(impl_->flangePoseOf(joints));
}

template <unsigned short DoF>
void FollowPosition<DoF>::update(const Pose& target) {
  impl_->update(target);
}

template <unsigned short DoF>
void FollowPosition<DoF>::update(const std::array<double, DoF>& joints) {
  impl_->update(impl_->flangePoseOf(joints));
}

template <unsigned short DoF>
void FollowPosition<DoF>::setScale(double scale) {
  impl_->setScale(scale);
}

template <unsigned short DoF>
void FollowPosition<DoF>::stop() {
  impl_->stop();
}

// The member definitions live in this source file, so other translation units can link only
// against these three axis counts.
template class FollowPosition<5>;
template class FollowPosition<6>;
template class FollowPosition<7>;

}  // namespace tarvo

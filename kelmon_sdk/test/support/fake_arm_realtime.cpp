// The fake arm's side of real-time motions (fake_arm.h): the start gate, the plant that follows
// the joint and Cartesian commands, and the emergency stop's error flag.
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

constexpr int kStartRefused = -1;
constexpr std::size_t kJointCommandValues = 7;
constexpr std::size_t kPoseValues = 16;

// The posture of a row-major pose matrix: "trans" its last column, "rot" roll, pitch and yaw
// of its rotation taken as Rz(yaw)·Ry(pitch)·Rx(roll).
Json::Value postureOf(const std::vector<double>& pose) {
  const auto at = [&pose](int row, int column) {
    return pose[static_cast<std::size_t>(row * 4 + column)];
  };
  Json::Value posture;
  for (int row = 0; row < 3; ++row) posture["trans"].append(at(row, 3));
  posture["rot"].append(std::atan2(at(2, 1), at(2, 2)));
  posture["rot"].append(std::atan2(-at(2, 0), std::hypot(at(2, 1), at(2, 2))));
  posture["rot"].append(std::atan2(at(1, 0), at(0, 0)));
  return posture;
}

}  // namespace

struct FakeArm::Realtime {
  std::mutex mutex;
  bool lag = false;
  std::optional<std::vector<double>> pending;  // the command the next one puts into effect
};

void FakeArm::installRealtime(FakeController& controller, std::function<int()> jointCount,
                              std::function<PowerAndState()> powerAndState) {
  realtime_ = std::make_shared<Realtime>();
  // The scripts outlive the arm: they read its state through the state's own holder.
  controller.script("c", "start_move", Script::compute([powerAndState](const Json::Value&) {
                      const PowerAndState now = powerAndState();
                      const bool ready = now.first == "on" && now.second == "zfk";
                      return Json::Value(ready ? 0 : kStartRefused);
                    }));
  const std::shared_ptr<Realtime> realtime = realtime_;
  controller.setPlantJoints([this] { return jointState().positions; });
  controller.setCommandHook([this, realtime, jointCount](const ReceivedCommand& command) {
    if (command.cartesian) {
      if (command.values.size() == kPoseValues) setFlangePosture(postureOf(command.values));
      return;
    }
    if (command.values.size() != kJointCommandValues) return;
    const std::size_t joints = static_cast<std::size_t>(jointCount());
    std::vector<double> target(command.values.begin(), command.values.begin() + joints);
    {
      std::lock_guard<std::mutex> lock(realtime->mutex);
      if (realtime->lag) {
        std::optional<std::vector<double>> previous = std::move(realtime->pending);
        realtime->pending = std::move(target);
        if (!previous) return;
        target = std::move(*previous);
      }
    }
    setJointPositions(target);
  });
}

void FakeArm::setPlantLag(bool oneCycleLate) {
  std::lock_guard<std::mutex> lock(realtime_->mutex);
  realtime_->lag = oneCycleLate;
  realtime_->pending.reset();
}

void FakeArm::raiseEmergencyStopFlag() {
  state_->controller.raiseMotionErrors({kEmergencyStopFlag});
}

}  // namespace kelmon_test

// The fake arm's collision detection, force-sensor calibration and frame calibration (rules in
// fake_arm.h).
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace fake_calibration {

// Checks and records safety and calibration commands sent to a fake controller. installCalibration
// registers one handler per command; a handler tests the parameters with a rule from
// fake_calibration, answers kRefusal and records nothing when they do not fit, and otherwise
// stores them and answers 0 or the configured frame reply. Handlers and FakeArm's accessors share
// one Calibration store guarded by its mutex, so a test can read accepted commands while the
// controller is still answering others.
constexpr int kRefusal = -1;

// Needs exactly `size` elements, so a joint list that is too long fails just like one that is too
// short.
bool isNumberArray(const Json::Value& value, Json::ArrayIndex size) {
  return value.isArray() && value.size() == size &&
         std::all_of(value.begin(), value.end(),
                     [](const Json::Value& element) { return element.isNumeric(); });
}

// The switch's parameters as the controller takes them: "enable", and for an enable the
// joint count's sensitivities and a known behaviour.
bool isCollisionSwitch(const Json::Value& params, int joints) {
  // The object test comes first because JsonCpp's operator[] with a name does not accept values
  // such as numbers or arrays; a missing member then reads as null and fails isBool.
  if (!params.isObject() || !params["enable"].isBool()) return false;
  // Switching off needs nothing more, so the sensitivities and the action are not looked at.
  if (!params["enable"].asBool()) return true;
  const Json::Value& action = params["action"];
  if (!action.isObject() || !isNumberArray(params["sensitivity"], joints)) return false;
  const Json::Value& behaviour = action["behaviour"];
  return behaviour == "stop1" || behaviour == "pause" || behaviour == "fcimpedstop";
}

bool isSensorCalibration(const Json::Value& params, int joints) {
  // Null parameters are accepted without an index; otherwise the index must name a joint, 0 to 5
  // for a six-joint arm.
  if (params.isNull()) return true;
  if (!params.isObject() || !params["index"].isInt()) return false;
  const int index = params["index"].asInt();
  return index >= 0 && index < joints;
}

// An unknown type fits no count, so this also serves as the check of the type's name.
bool pointCountFits(const std::string& type, Json::ArrayIndex count) {
  if (type == "base") return count == 6;
  if (type == "tool") return count == 3 || count == 4 || count == 6;
  return (type == "wobj" || type == "rail") && count == 3;
}

// "held" and the three "aux" numbers are required whatever the type. With six joints, a "tool"
// calibration may carry four points, each an array of six numbers.
bool isFrameCalibration(const Json::Value& params, int joints) {
  if (!params.isObject() || !params["type"].isString() || !params["held"].isBool() ||
      !isNumberArray(params["aux"], 3) || !params["points"].isArray()) {
    return false;
  }
  const Json::Value& points = params["points"];
  // The count is checked first; it also refuses an empty list, which all_of alone would accept.
  return pointCountFits(params["type"].asString(), points.size()) &&
         std::all_of(points.begin(), points.end(),
                     [joints](const Json::Value& point) { return isNumberArray(point, joints); });
}

// The default frame answer: zero translation, rotation and errors, three numbers each.
Json::Value zeroCalibrationReply() {
  Json::Value reply;
  Json::Value zeros(Json::arrayValue);
  for (int i = 0; i < 3; ++i) zeros.append(0.0);
  reply["data"]["frame"]["trans"] = zeros;
  reply["data"]["frame"]["rot"] = zeros;
  reply["data"]["errors"] = zeros;
  return reply;
}

}  // namespace fake_calibration

// The handlers hold this through shared pointers, so it lives on as long as one of them does.
struct FakeArm::Calibration {
  mutable std::mutex mutex;
  // The last accepted switch, null before the first; a refused one leaves it alone.
  Json::Value collisionDetection;
  // Accepted calls in order of arrival; one sent without parameters is recorded as a null entry.
  std::vector<Json::Value> sensorCalibrations;
  std::vector<Json::Value> frameCalibrations;
  Json::Value frameReply = fake_calibration::zeroCalibrationReply();
};

std::shared_ptr<FakeArm::Calibration> FakeArm::installCalibration(FakeController& controller,
                                                                  std::function<int()> jointCount) {
  namespace rules = fake_calibration;
  const auto store = std::make_shared<Calibration>();
  using Rule = std::function<Json::Value(Calibration&, const Json::Value&, int joints)>;
  // Runs a rule under the store's lock with the arm's joint count.
  const auto rule = [store, jointCount](Rule apply) {
    return Script::compute([store, jointCount, apply](const Json::Value& params) {
      // The joint count is fetched before the store's lock is taken, so a lock used inside
      // jointCount never nests with this one.
      const int joints = jointCount();
      std::lock_guard<std::mutex> lock(store->mutex);
      return apply(*store, params, joints);
    });
  };

  controller.script("c", "safety.collision_detection",
                    rule([](Calibration& c, const Json::Value& params, int joints) {
                      if (!rules::isCollisionSwitch(params, joints))
                        return Json::Value(rules::kRefusal);
                      c.collisionDetection = params;
                      return Json::Value(0);
                    }));
  controller.script("c", "utils.calibrate_force_sensor",
                    rule([](Calibration& c, const Json::Value& params, int joints) {
                      if (!rules::isSensorCalibration(params, joints))
                        return Json::Value(rules::kRefusal);
                      c.sensorCalibrations.push_back(params);
                      return Json::Value(0);
                    }));
  controller.script("c", "utils.calibrate_frame",
                    rule([](Calibration& c, const Json::Value& params, int joints) {
                      if (!rules::isFrameCalibration(params, joints))
                        return Json::Value(rules::kRefusal);
                      c.frameCalibrations.push_back(params);
                      // The answer does not depend on the points; it is whatever
                      // setFrameCalibrationReply stored last, or the zeros.
                      return c.frameReply;
                    }));
  return store;
}

// Returns a copy made under the lock, so later commands do not change what the caller holds.
Json::Value FakeArm::collisionDetection() const {
  std::lock_guard<std::mutex> lock(calibration_->mutex);
  return calibration_->collisionDetection;
}

std::vector<Json::Value> FakeArm::forceSensorCalibrations() const {
  std::lock_guard<std::mutex> lock(calibration_->mutex);
  return calibration_->sensorCalibrations;
}

std::vector<Json::Value> FakeArm::frameCalibrations() const {
  std::lock_guard<std::mutex> lock(calibration_->mutex);
  return calibration_->frameCalibrations;
}

// Affects calibrations accepted from now on; refused ones still answer kRefusal.
void FakeArm::setFrameCalibrationReply(const Json::Value& reply) {
  std::lock_guard<std::mutex> lock(calibration_->mutex);
  calibration_->frameReply = reply;
}

}  // namespace kelmon_test

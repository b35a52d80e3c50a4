// The fake arm's joint state, postures, soft limits and state stream (fake_arm.h).
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

constexpr int kReadingsRefused = -1;

// Values per field of the fake's stream, for an arm of `joints` joints; 0 for a name not in
// the table. Flag and byte fields count bytes, the others doubles.
struct FieldSize {
  std::size_t count;
  std::size_t bytesEach;
};

FieldSize fieldSize(const std::string& name, int joints) {
  static const std::set<std::string> perAxis = {
      "q_m",   "q_c",   "dq_m",           "dq_c",      "ddq_m",   "ddq_c",       "tau_m",
      "tau_c", "tau_filtered_m", "tau_vel_c", "theta_m", "theta_vel_m", "motor_tau",
      "motor_tau_filtered"};
  static const std::set<std::string> sixValues = {
      "pos_abc_m", "pos_vel_m", "pos_vel_c",  "pos_acc_m",    "pos_acc_c",
      "ex_q_m",    "ex_dq_m",   "ex_motor_m", "tau_ext_base", "tau_ext_stiff"};
  static const std::set<std::string> oneValue = {"psi_m", "psi_c", "psi_vel_c", "psi_acc_c"};
  if (perAxis.count(name) != 0) return {joints == 5 || joints == 6 ? std::size_t(joints) : 7, 8};
  if (sixValues.count(name) != 0) return {6, 8};
  if (name == "pos_m" || name == "pos_c") return {16, 8};
  if (oneValue.count(name) != 0) return {1, 8};
  if (name == "motion_mode" || name == "control_mode") return {1, 1};
  if (name == "io_keypad") return {7, 1};
  return {0, 0};
}

// `count` little-endian doubles: `values` first, zeros after them.
std::string doubleBytes(const std::vector<double>& values, std::size_t count) {
  std::vector<double> sized(values.begin(), values.begin() + std::min(values.size(), count));
  sized.resize(count, 0.0);
  return leDoubles(sized);
}

// "trans" then "rot" of a posture, numbers only (anything else 0).
std::vector<double> postureValues(const Json::Value& posture) {
  std::vector<double> values(6, 0.0);
  for (int part = 0; part < 2; ++part) {
    const char* key = part == 0 ? "trans" : "rot";
    if (!posture.isObject() || !posture[key].isArray()) continue;
    const Json::Value& list = posture[key];
    for (Json::ArrayIndex i = 0; i < 3 && i < list.size(); ++i) {
      if (list[i].isNumeric()) values[part * 3 + i] = list[i].asDouble();
    }
  }
  return values;
}

Json::Value numberList(const std::vector<double>& values) {
  Json::Value list(Json::arrayValue);
  for (double value : values) list.append(value);
  return list;
}

// The numbers of a list; false for anything but a list of numbers.
bool readList(const Json::Value& value, std::vector<double>& out) {
  if (!value.isArray()) return false;
  out.clear();
  for (const Json::Value& element : value) {
    if (!element.isNumeric()) return false;
    out.push_back(element.asDouble());
  }
  return true;
}

Json::Value zeroPosture() {
  Json::Value posture;
  posture["trans"] = numberList({0, 0, 0});
  posture["rot"] = numberList({0, 0, 0});
  return posture;
}

}  // namespace

struct FakeArm::Readings {
  mutable std::mutex mutex;
  JointState joints;
  Json::Value posture = zeroPosture();
  Json::Value flangePosture = zeroPosture();
  bool softLimitEnabled = true;
  std::vector<double> lower = std::vector<double>(6, -3.0);
  std::vector<double> upper = std::vector<double>(6, 3.0);
  std::vector<std::string> streamed;
  std::function<int()> jointCount;

  // Under the lock.
  Json::Value softLimitRecord() const {
    Json::Value record;
    record["enable"] = softLimitEnabled;
    record["lower"] = numberList(lower);
    record["upper"] = numberList(upper);
    return record;
  }

  int setSoftLimit(const Json::Value& params) {
    const int joints = jointCount();
    std::vector<double> newLower;
    std::vector<double> newUpper;
    if (!params.isObject() || !params["enable"].isBool() || !readList(params["lower"], newLower) ||
        !readList(params["upper"], newUpper)) {
      return kReadingsRefused;
    }
    const bool keep = newLower.empty() && newUpper.empty();
    if (!keep && (newLower.size() != std::size_t(joints) || newUpper.size() != std::size_t(joints))) {
      return kReadingsRefused;
    }
    std::lock_guard<std::mutex> lock(mutex);
    softLimitEnabled = params["enable"].asBool();
    if (!keep) {
      lower = std::move(newLower);
      upper = std::move(newUpper);
    }
    return 0;
  }

  void fillStream(std::map<std::string, std::string>& fields) const {
    const int joints = jointCount();
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& name : streamed) {
      const FieldSize size = fieldSize(name, joints);
      if (size.count == 0) continue;
      if (size.bytesEach == 1) {
        fields[name] = std::string(size.count, '\0');
      } else if (name == "q_m") {
        fields[name] = doubleBytes(this->joints.positions, size.count);
      } else if (name == "dq_m") {
        fields[name] = doubleBytes(this->joints.velocities, size.count);
      } else if (name == "tau_m") {
        fields[name] = doubleBytes(this->joints.torques, size.count);
      } else if (name == "pos_abc_m") {
        fields[name] = doubleBytes(postureValues(posture), size.count);
      } else {
        fields[name] = doubleBytes({}, size.count);
      }
    }
  }
};

void FakeArm::installReadings(FakeController& controller, std::function<int()> jointCount) {
  readings_ = std::make_shared<Readings>();
  readings_->jointCount = std::move(jointCount);
  const std::shared_ptr<Readings> readings = readings_;
  const auto reading = [readings](Json::Value (*read)(const Readings&)) {
    return Script::compute([readings, read](const Json::Value&) {
      std::lock_guard<std::mutex> lock(readings->mutex);
      return read(*readings);
    });
  };
  controller.script("g", "sys.rt.jnt_pos",
                    reading([](const Readings& r) { return numberList(r.joints.positions); }));
  controller.script("g", "sys.rt.jnt_vel",
                    reading([](const Readings& r) { return numberList(r.joints.velocities); }));
  controller.script("g", "sys.rt.jnt_trq",
                    reading([](const Readings& r) { return numberList(r.joints.torques); }));
  controller.script("g", "sys.posture", reading([](const Readings& r) { return r.posture; }));
  controller.script("g", "sys.posture.flan_in_base",
                    reading([](const Readings& r) { return r.flangePosture; }));
  controller.script("g", "safety.soft_limit",
                    reading([](const Readings& r) { return r.softLimitRecord(); }));
  controller.script("c", "safety.soft_limit",
                    Script::compute([readings](const Json::Value& params) {
                      return Json::Value(readings->setSoftLimit(params));
                    }));
  controller.script("s", "eci.fields.out", Script::compute([readings](const Json::Value& names) {
                      std::lock_guard<std::mutex> lock(readings->mutex);
                      readings->streamed.clear();
                      for (const Json::Value& name : names) {
                        if (name.isString()) readings->streamed.push_back(name.asString());
                      }
                      return Json::Value(0);
                    }));
  controller.setStateSource(
      [readings](std::map<std::string, std::string>& fields) { readings->fillStream(fields); });
}

FakeArm::JointState FakeArm::jointState() const {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  return readings_->joints;
}

void FakeArm::setJointState(const JointState& joints) {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  readings_->joints = joints;
}

void FakeArm::setJointPositions(const std::vector<double>& positions) {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  readings_->joints.positions = positions;
}

void FakeArm::setPosture(const Json::Value& posture) {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  readings_->posture = posture;
}

void FakeArm::setFlangePosture(const Json::Value& posture) {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  readings_->flangePosture = posture;
}

Json::Value FakeArm::softLimits() const {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  return readings_->softLimitRecord();
}

std::vector<std::string> FakeArm::streamedFields() const {
  std::lock_guard<std::mutex> lock(readings_->mutex);
  return readings_->streamed;
}

}  // namespace kelmon_test

/*
 * Answers service calls that configure the arm: one passes collision values straight to the
 * machine, the other stores a force configuration for a later goal. Request text goes through
 * CheckYamlInput before it is parsed, and YAML errors are caught here, so they end in an answer or
 * in default values. The stored configuration travels through the shared pointer force_config_,
 * which MoveGoal empties with an atomic exchange, so one stored configuration serves at most one
 * goal.
 */
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/force_config.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/ros_centre/yaml_input_guard.h"
#include "vardek_machine/utility/vector_log.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr std::size_t kCollisionValues = 6;

std::string AnswerText(bool success, const std::string& message) {
  YAML::Node answer;
  answer["success"] = success;
  answer["message"] = message;
  return YAML::Dump(answer);
}

// YAML can spell .nan and .inf, and both convert to double without an error, so a successful
// conversion does not rule them out. An empty list passes; the caller checks the size itself.
bool AllFinite(const std::vector<double>& values) {
  for (const double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// The stiffness and force lists of `config.mode` from the YAML text: Cartesian for any mode but
// 0, joint space for 0. Both lists or neither: false leaves the defaults.
bool ReadForceLists(const std::string& text, RosCommunication::ForceConfig& config) {
  if (!CheckYamlInput(text)) return false;
  try {
    const YAML::Node paras = YAML::Load(text);
    const bool cartesian = config.mode != 0;
    // Both conversions run before either result is stored. If the second list is missing, as()
    // throws and the first one is dropped too, so config never holds a half-read pair.
    auto stiffness = paras[cartesian ? "cat_stiff" : "joint_stiff"].as<std::vector<double>>();
    auto force = paras[cartesian ? "cat_force" : "joint_trq"].as<std::vector<double>>();
    (cartesian ? config.cat_stiff : config.joint_stiff) = std::move(stiffness);
    (cartesian ? config.cat_force : config.joint_trq) = std::move(force);
    return true;
  } catch (const YAML::Exception&) {
    return false;
  }
}

}  // namespace

void RosCommunication::ArmConfigSetServiceCall(
    const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request>& request,
    const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
        response) {
  // Set before anything can fail, so the early return and the catch below both leave a complete
  // answer.
  response->response_text = AnswerText(false, "internal error");
  if (!CheckYamlInput(request->request_text)) return;
  try {
    const YAML::Node root = YAML::Load(request->request_text);
    if (!root["collision_set"]) {
      response->response_text = AnswerText(false, "no collision_set");
      return;
    }
    const auto values = root["collision_set"].as<std::vector<double>>();
    // The checks run left to right and stop at the first failure: a list of five values, or six
    // with a NaN, never reaches SetCollision.
    if (values.size() != kCollisionValues || !AllFinite(values) ||
        !machine_->SetCollision(values)) {
      response->response_text = AnswerText(false, "set collision failed");
      return;
    }
    response->response_text = AnswerText(true, "success");
  } catch (const YAML::Exception&) {
    // The "internal error" answer stands.
  }
}

void RosCommunication::ArmForceConfigServiceCall(
    const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Response>& response) {
  VARDEK_INFO("mode {} force {} dir {} threshold {} paras {}", request->mode, request->force,
              request->dir, request->threshold, request->paras);
  ForceConfig config;
  config.mode = request->mode;
  config.dir = request->dir;
  config.force = request->force;
  if (!ReadForceLists(request->paras, config)) VARDEK_INFO("no paras in {}", request->paras);
  // Stores a fresh object in one atomic step, because the goal's thread may take the pointer at
  // the same time. A second call before the next goal replaces the first configuration.
  std::atomic_store(&force_config_, std::make_shared<ForceConfig>(config));
  VARDEK_INFO("call force config success!!!");
  machine::utility::vardekLogInfoStd("cat_stiff", config.cat_stiff);
  machine::utility::vardekLogInfoStd("cat_force", config.cat_force);
  response->success = true;
}

void RosCommunication::ArmForceEnableServiceCall(
    const std::shared_ptr<std_srvs::srv::SetBool::Request>& /*request*/,
    const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
  VARDEK_INFO("fake success of force enabale call");
  response->success = true;
  response->message = "fake success";
}

}  // namespace orvis::arm_control::ros_centre

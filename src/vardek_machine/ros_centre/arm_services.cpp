/*
 * Translates service requests and one joint-state topic into calls on machine_, and turns each
 * call's result into the form its response type uses. The force and joint moves also record a flow
 * trace, with a start step and, only on success, a completed step. The conventions for success
 * differ: a bool for the SetBool and force services, 0 against -1 for the joint move, and 1
 * against 0 for the Cartesian move.
 */
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/flow_trace_guard.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/ros_centre/yaml_input_guard.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr const char* kForceP2PTask = "arm_force_point_to_point_task";
constexpr const char* kMoveJTask = "arm_moveJ_task";
constexpr const char* kTaskCompleted = "task_completed";

void AnswerSetBool(bool outcome, std_srvs::srv::SetBool::Response& response) {
  response.success = outcome;
  response.message = outcome ? "success" : "failed.";
}

// The speed ratio of a joint move, in 0 to 1; a ratio that is not a number moves at 0.
double SpeedRatio(double vel) { return vel > 0.0 ? std::min(vel, 1.0) : 0.0; }

// The stiffness, force and distance of a force point-to-point move from its YAML text: the
// Cartesian keys for any mode but 0, the joint keys for 0. Throws on text it cannot use.
void ReadForceP2PParas(const std::string& text, bool cartesian,
                       machine::MachineBase::ForceP2PConfig& config) {
  std::string reason;
  // Rejected text never reaches the YAML parser. The exception derives from std::exception, so
  // ForceP2PServiceCall's handler turns it into a failed answer.
  if (!CheckYamlInput(text, &reason)) throw std::invalid_argument(reason);
  const YAML::Node paras = YAML::Load(text);
  if (cartesian) {
    // as<> throws when a key is missing or has the wrong type. `config` may then be half filled,
    // but the caller drops it without starting a move.
    config.stiffness = paras["cat_stiff"].as<std::vector<double>>();
    config.force = paras["cat_force"].as<std::vector<double>>();
    // The distance is optional: without the key, the config keeps the value it came with.
    if (paras["move_distance"]) config.move_distance = paras["move_distance"].as<float>();
  } else {
    config.stiffness = paras["joint_stiff"].as<std::vector<double>>();
    config.force = paras["joint_trq"].as<std::vector<double>>();
  }
}

}  // namespace

void RosCommunication::ContinuousServiceCall(
    const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
    const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
  bool outcome = false;
  if (request->data) {
    outcome = machine_->ContinuousMove();
  } else {
    // Off stops the running stream and no other motion. The answer stays "failed.".
    machine_->EndContinuousMove();
  }
  AnswerSetBool(outcome, *response);
}

void RosCommunication::EStopServiceCall(
    const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
    const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
  // The flag is passed on unchanged, so true and false both reach the machine, and its result
  // becomes the answer.
  AnswerSetBool(machine_->EStop(request->data), *response);
}

void RosCommunication::DragServiceCall(
    const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
    const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
  AnswerSetBool(machine_->EnableDrag(request->data), *response);
}

void RosCommunication::ForceP2PServiceCall(
    const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Response>& response) {
  MachineBase::ForceP2PConfig config;
  // The mode serves twice: as the force type here, and below to choose the keys. Mode 0 reads
  // joint_stiff and joint_trq; mode 1 reads cat_stiff and cat_force.
  config.force_type = static_cast<MachineBase::ForceType>(request->mode);
  DumpForceP2PRequest(*request);
  vardek::trace::FlowTrace& trace = vardek::trace::FlowTrace::GetInstance();
  // Created before the first trace call and destroyed when the handler returns, by whatever route,
  // so its destructor runs after the last trace step.
  const FlowTraceGuard guard(kForceP2PTask);
  trace.ResetFlow(kForceP2PTask);
  trace.Trace(kForceP2PTask, "force_point_to_point", true);
  // Covers both the parsing and the move, so a standard exception from either is answered with
  // success = false instead of leaving the service callback.
  try {
    ReadForceP2PParas(request->paras, request->mode != 0, config);
    response->success = machine_->ForceP2P(config);
    if (response->success) trace.Trace(kForceP2PTask, kTaskCompleted, true);
  } catch (const std::exception& error) {
    VARDEK_INFO("no paras in {} error is {}", request->paras, error.what());
    response->success = false;
  }
}

void RosCommunication::DHServiceCall(
    const std::shared_ptr<vardek_protocol::srv::ArmdhParas::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::ArmdhParas::Response>& response) {
  VARDEK_INFO("req cmd value is {}", static_cast<bool>(request->cmd));
  MachineBase::DHPara dh;
  // On failure the response goes back unfilled, with no flag to say so. The request's cmd is only
  // logged and selects nothing.
  if (!machine_->GetDH(dh)) return;
  response->d = dh.d;
  response->a = dh.a;
  response->alpha = dh.alpha;
  response->offset = dh.offset;
}

void RosCommunication::MoveJServiceCall(
    const std::shared_ptr<vardek_protocol::srv::OneObjectiveJoint::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::OneObjectiveJoint::Response>& response) {
  // Set first, so that only the success branch can turn the answer into 0.
  response->result = -1;
  vardek::trace::FlowTrace& trace = vardek::trace::FlowTrace::GetInstance();
  const FlowTraceGuard guard(kMoveJTask);
  trace.ResetFlow(kMoveJTask);
  trace.Trace(kMoveJTask, "arm_moveJ", true);
  MachineBase::SingleTrajectoryPoint point;
  point.joint = request->datas;
  // A vel of 0.4 stays 0.4, 1.7 becomes 1.0, and -0.2 becomes 0.
  point.mov_j_speed = SpeedRatio(request->vel);
  const bool moved = machine_->MoveJ(point);
  // Dumped after the move so that the record includes its outcome.
  DumpMoveJRequest(*request, moved);
  if (moved) {
    trace.Trace(kMoveJTask, kTaskCompleted, true);
    response->result = 0;
  } else {
    response->message = "mov j failed";
  }
}

void RosCommunication::ArmMoveLServiceCall(
    const std::shared_ptr<vardek_protocol::srv::JogPositionMove::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::JogPositionMove::Response>& response) {
  // These failure values stand until MoveCat has answered, so a success is reported only once the
  // move has returned true.
  response->success = 0;
  response->message = "internal error";
  MachineBase::CatTrajectoryDiff diff;
  // The request gives offsets and not a target position; only the translation is set here, and the
  // rest of `diff` keeps its defaults.
  diff.translation = Eigen::Vector3d(request->dx, request->dy, request->dz);
  if (!machine_->MoveCat(diff)) {
    VARDEK_ERROR("move cat failed");
    response->message = "move cat failed";
    return;
  }
  response->success = 1;
  response->message = "success";
}

// Only the positions are used. Joint names are not matched, so the values must arrive in the
// machine's own joint order. A topic has no reply, so a refused point is only logged.
void RosCommunication::ContinuousControlCallBack(
    const std::shared_ptr<sensor_msgs::msg::JointState>& message) {
  MachineBase::SingleTrajectoryPoint point;
  point.joint = message->position;
  if (!machine_->PutSingleTrajectoryPoint(point))
    VARDEK_ERROR("put single trajectory point failed");
}

}  // namespace orvis::arm_control::ros_centre

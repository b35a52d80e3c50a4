// Jogging and the controller's path check.
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_payload_json.h"
#include "network/link_timeouts.h"
#include "network/process_imol_result.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

// Starting from an explicit array matters for an empty vector: the result is then an empty JSON
// array, where a default Json::Value would stay null.
Json::Value jointsArray(const std::vector<double>& joints) {
  Json::Value array(Json::arrayValue);
  for (double value : joints) array.append(value);
  return array;
}

// The start posture with the joints it is near.
Json::Value startPoint(const CartesianPosition& start, const std::vector<double>& startJoint) {
  Json::Value point = internal::postureToJson(start, false);
  point["near"] = jointsArray(startJoint);
  return point;
}

// Sends "move.path.check" and reads its answer into `ec`; writes "checkPath (<code><message>)"
// to the robot's log. The reply, null on a transport failure.
Json::Value askPathCheck(BaseRobot::Impl& core, const Json::Value& params, std::error_code& ec) {
  ec.clear();
  Json::Value reply;
  core.service_->command("move.path.check", params, reply, ec,
                         internal::LinkTimeouts::current().request);
  std::string message;
  // Runs after a failed request too, with the failure already in ec and a null reply. The message
  // stays empty for the log line unless this call fills it.
  internal::process_imol_result(reply, ec, message);
  // The checkPath overloads are noexcept, so an exception from writing the log would end the
  // program. It is dropped here because the outcome in ec and reply does not depend on the log.
  try {
    if (const auto log = core.logger()) log->info("checkPath ({}{})", ec.value(), message);
  } catch (...) {
  }
  return reply;
}

// The joints of the answer, or as many zeros as the start has after a failure.
std::vector<double> checkedJoints(const Json::Value& reply, std::size_t startJoints,
                                  std::error_code& ec) {
  // Seven start joints give seven zeros, so the caller gets a list of the length it passed in.
  // Only ec tells such a list from a real posture at zero.
  if (ec) return std::vector<double>(startJoints, 0.0);
  std::vector<double> joints;
  // An accepted check can still carry joints that cannot be read. The reader's non-zero code then
  // becomes ec, and the list is returned as the reader left it.
  if (const int code = internal::readPathJoints(reply, joints)) ec = internal::make_error_code(code);
  return joints;
}

}  // namespace

void BaseRobot::startJog(JogOpt::Space space, double rate, double step, unsigned int index,
                         bool direction, std::error_code& ec) noexcept {
  // The rate is a fraction: 0.3 is logged as 30% but handed on unscaled as 0.3.
  internal::traceLine(spdlog::level::debug, "uid: {} | startJog {}, {}%, {}, {}, {}",
                      internal::GlobalLogger::uid, space, rate * 100, step, index, direction);
  // The queue object comes into being when setMotionControlMode selects Idle or NrtCommand. Before
  // that there is nothing to jog through, and the call ends with uninitialized.
  if (!impl_->nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(spdlog::level::debug, "uid: {} | startJog end ({})",
                        internal::GlobalLogger::uid, ec.value());
    return;
  }
  ec.clear();
  impl_->nrtControl_->startJog(space, rate, step, index, direction, ec);
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | startJog end, space: {}, rate: {}%, step: {}, index: {}, "
                      "direction: {} ({})",
                      internal::GlobalLogger::uid, space, rate * 100, step, index, direction,
                      ec.value());
}

// Checks a single move between two postures. Only the start carries joints; the returned ones
// belong to the controller's answer, or are zeros if the check failed.
std::vector<double> BaseRobot::checkPath(const CartesianPosition& start,
                                         const std::vector<double>& start_joint,
                                         const CartesianPosition& target,
                                         std::error_code& ec) noexcept {
  Json::Value params;
  params["point0"] = startPoint(start, start_joint);
  params["point1"] = internal::postureToJson(target, false);
  const Json::Value reply = askPathCheck(*impl_, params, ec);
  return checkedJoints(reply, start_joint.size(), ec);
}

int BaseRobot::checkPath(const std::vector<double>& start_joint,
                         const std::vector<CartesianPosition>& points,
                         std::vector<double>& target_joint, std::error_code& ec) noexcept {
  // The first posture is the start and each later one a path entry, so fewer than two leave no
  // move to check. This return leaves target_joint untouched.
  if (points.size() < 2) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return 0;
  }
  Json::Value params;
  params["point0"] = startPoint(points.front(), start_joint);
  // The assignment returns the element stored in params, so path refers to the array inside the
  // request and the appends below land there.
  Json::Value& path = params["path"] = Json::Value(Json::arrayValue);
  // Three points give point0 from points[0] and two path entries, from points[1] and points[2].
  for (std::size_t i = 1; i < points.size(); ++i) {
    Json::Value entry;
    entry["point1"] = internal::postureToJson(points[i], false);
    path.append(entry);
  }
  const Json::Value reply = askPathCheck(*impl_, params, ec);
  // Must be taken before checkedJoints, which can itself set ec when the joints are unreadable.
  // The path was not refused in that case, so the result is 0 with ec set. After a refusal or a
  // failed request the index is read from the reply instead.
  const bool refused = static_cast<bool>(ec);
  target_joint = checkedJoints(reply, start_joint.size(), ec);
  return refused ? internal::readPathFailureIndex(reply) : 0;
}

std::vector<double> BaseRobot::checkPath(const CartesianPosition& start,
                                         const std::vector<double>& start_joint,
                                         const CartesianPosition& aux,
                                         const CartesianPosition& target, std::error_code& ec,
                                         double angle, MoveCFCommand::RotType rot_type) noexcept {
  Json::Value params;
  params["point0"] = startPoint(start, start_joint);
  params["point1"] = internal::postureToJson(aux, false);
  params["point2"] = internal::postureToJson(target, false);
  // With an angle of exactly 0 the request has no "circle" member and rot_type has no effect; the
  // check then covers just the three postures.
  if (angle != 0) {  // a NaN is not 0
    params["circle"]["angle"] = angle;
    params["circle"]["rot_type"] = internal::rotTypeName(rot_type);
  }
  const Json::Value reply = askPathCheck(*impl_, params, ec);
  return checkedJoints(reply, start_joint.size(), ec);
}

}  // namespace tarvo

// BaseCobot: hand guiding, and recording, saving, replaying and removing hand-guided paths on
// the controller.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_queue.h"
#include "robot/command_code.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;
using internal::GlobalLogger;
using internal::traceLine;

// Also compared with the chosen topic for the "rt" value in the traces. The topic is a std::string
// there, so the comparison is by text and not by pointer.
constexpr const char* kRealTimeDragTopic = "eci.drag";

// "eci.drag" while the arm is under real-time control; "sys.drag" otherwise, also when the
// state cannot be read (its code is left in `ec` for the next request to replace).
const char* dragTopic(const BaseRobot& robot, std::error_code& ec) {
  return robot.operationState(ec) == OperationState::zfk ? kRealTimeDragTopic : "sys.drag";
}

}  // namespace

void BaseCobot::enableDrag(DragParameter::Space space, DragParameter::Type type,
                           std::error_code& ec, bool quick) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | enableDrag {}, {}", GlobalLogger::uid, space, type);
  // In joint space only `freely` is accepted. The refusal comes before any request and before the
  // space and type are stored, so a later disableDrag still sends the earlier pair.
  if (space == DragParameter::jointSpace && type != DragParameter::freely) {
    ec = ApiErrorCode::argumentInvalid;
    traceLine(impl_->logger(), spdlog::level::err,
              "uid: {} | enableDrag not freely in joint space ({})", GlobalLogger::uid, ec.value());
    return;
  }
  Json::Value params;
  params["enable"] = true;
  // The enumerators' integer values go on the wire, so renumbering DragParameter would change what
  // the controller is told.
  params["type"] = static_cast<int>(type);
  params["space"] = static_cast<int>(space);
  params["quick"] = quick;
  // Chosen before the command because both write `ec`: the command's outcome has to be the last
  // one written.
  const std::string topic = dragTopic(*this, ec);
  internal::commandForCode(*impl_->service_, topic, params, ec);
  // Kept whatever the command's outcome.
  impl_->dragSpace_ = space;
  impl_->dragType_ = type;
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | enableDrag end, rt:{} ({})",
            GlobalLogger::uid, topic == kRealTimeDragTopic, ec.value());
}

void BaseCobot::disableDrag(std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | disableDrag", GlobalLogger::uid);
  Json::Value params;
  params["enable"] = false;
  // The controller is given the space and type of the last enableDrag that passed its check, or
  // the members' initial values if there was none.
  params["type"] = static_cast<int>(impl_->dragType_.load());
  params["space"] = static_cast<int>(impl_->dragSpace_.load());
  // The state is read again, not remembered from enableDrag, so the switch-off goes to the topic
  // that fits the arm's state now, which may differ from the one that switched dragging on.
  const std::string topic = dragTopic(*this, ec);
  internal::commandForCode(*impl_->service_, topic, params, ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | disableDrag end, rt:{} ({})",
            GlobalLogger::uid, topic == kRealTimeDragTopic, ec.value());
}

void BaseCobot::startRecordPath(int duration, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | startRecordPath {}", GlobalLogger::uid, duration);
  Json::Value params;
  params["type"] = "time";
  // Sent unchecked, zero and negative values included; the answer's code tells whether the
  // controller accepted it. The closing trace gives the unit as seconds.
  params["duration"] = duration;
  // An explicit empty array, as a default Json::Value would go out as null.
  params["signals"] = Json::Value(Json::arrayValue);
  internal::commandForCode(*impl_->service_, "move.record.start", params, ec);
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | startRecordPath end, duration: {}s ({})", GlobalLogger::uid, duration,
            ec.value());
}

void BaseCobot::stopRecordPath(std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | stopRecordPath", GlobalLogger::uid);
  // Whether a recording is running is not tracked here. Stop, cancel and save are sent in any
  // case, and the controller's answer becomes `ec`.
  internal::commandForCode(*impl_->service_, "move.record.stop", Json::Value(), ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | stopRecordPath end ({})",
            GlobalLogger::uid, ec.value());
}

void BaseCobot::cancelRecordPath(std::error_code& ec) noexcept {
  internal::commandForCode(*impl_->service_, "move.record.cancel", Json::Value(), ec);
}

void BaseCobot::saveRecordPath(const std::string& name, std::error_code& ec,
                               const std::string& saveAs) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | saveRecordPath {}, {}", GlobalLogger::uid, name,
            saveAs);
  Json::Value params;
  params["name"] = name;
  // Without a new name the "as" key is left out altogether, not sent as an empty string.
  if (!saveAs.empty()) params["as"] = saveAs;
  internal::commandForCode(*impl_->service_, "move.record.save", params, ec);
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | saveRecordPath end, name: {}, saveAs: {} ({})", GlobalLogger::uid, name,
            saveAs, ec.value());
}

void BaseCobot::replayPath(const std::string& name, double rate, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | replayPath {}, {}", GlobalLogger::uid, name, rate);
  ec.clear();
  // Must come before the queue is fetched below, which dereferences nrtControl_.
  if (!impl_->nrtControl_) {
    ec = ApiErrorCode::uninitialized;
    return;
  }
  // Copied once, so that the test and the trace use the same value. Idle and NrtCommand may
  // replay; any other mode is refused before the queue is touched.
  const MotionControlMode mode = impl_->motionControlMode_;
  if (mode != MotionControlMode::Idle && mode != MotionControlMode::NrtCommand) {
    ec = ApiErrorCode::motionControlModeError;
    traceLine(impl_->logger(), spdlog::level::err,
              "uid: {} | replayPath control mode error {} ({})", GlobalLogger::uid, mode,
              ec.value());
    return;
  }
  // Only finiteness is tested: a rate of 0 or -1 passes here and goes on to the queue.
  if (std::isfinite(rate)) {
    Json::Value params;
    params["name"] = name;
    params["rate"] = rate;
    // Held for the call, as the controller's own operations hold it.
    const std::shared_ptr<internal::NrtQueue> queue =
        internal::NrtQueue::of(*impl_->nrtControl_).shared_from_this();
    // The replay is handed to the motion queue, whereas the recording commands go straight through
    // service_. The local shared_ptr keeps the queue alive until this call returns.
    queue->appendReplay(params, ec);
  } else {
    ec = ApiErrorCode::parameterExceedLimit;  // it would go out as null or 1e+9999
  }
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | replayPath end, name: {}, rate: {} ({})", GlobalLogger::uid, name, rate,
            ec.value());
}

void BaseCobot::removePath(const std::string& name, std::error_code& ec, bool removeAll) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | removePath {}, {}", GlobalLogger::uid, name,
            removeAll);
  // `name` plays no part when removeAll is set; it then appears only in the traces.
  if (removeAll) {
    internal::commandForCode(*impl_->service_, "move.record.remove.all", Json::Value(), ec);
  } else {
    // The name itself is the whole parameter, a bare JSON string: for a path "weld" this sends
    // "weld", where saveRecordPath would send {"name": "weld"}.
    internal::commandForCode(*impl_->service_, "move.record.remove", Json::Value(name), ec);
  }
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | removePath end, name: {}, removeAll: {} ({})", GlobalLogger::uid, name,
            removeAll, ec.value());
}

std::vector<std::string> BaseCobot::queryPathLists(std::error_code& ec) noexcept {
  Json::Value reply;
  impl_->service_->get("move.record.paths", reply, ec);
  if (ec) return {};
  std::optional<std::vector<std::string>> names = internal::readPathList(reply);
  // An empty optional marks an unreadable answer. A list with no paths is a different, valid
  // result and is returned without an error.
  if (!names) {
    ec = ApiErrorCode::responseUnresolved;
    return {};
  }
  // `*names` is not a plain local variable, so without std::move the return would copy the whole
  // vector.
  return std::move(*names);
}

}  // namespace tarvo

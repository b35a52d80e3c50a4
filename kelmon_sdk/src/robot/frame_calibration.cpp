// Frame calibration: the controller computes a base, tool, work-object or rail frame from
// taught joint positions.
#include <array>
#include <cstddef>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {
namespace {

// The wire name of a frame type that can be calibrated from `count` points; null otherwise.
const char* calibratedFrameName(FrameType type, std::size_t count) {
  // The number of points must fit the type exactly: a tool with 4 points gives "tool", while a
  // tool with 5 or a base with 3 gives null, which calibrateFrame turns into a refusal.
  switch (type) {
    case FrameType::base:
      return count == 6 ? "base" : nullptr;
    case FrameType::tool:
      return count == 3 || count == 4 || count == 6 ? "tool" : nullptr;
    case FrameType::wobj:
      return count == 3 ? "wobj" : nullptr;
    case FrameType::rail:
      return count == 3 ? "rail" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

template <WorkType Type, unsigned short DoF>
CalibratedFrame Robot_T<Type, DoF>::calibrateFrame(
    FrameType type, const std::vector<std::array<double, DoF>>& points, bool held,
    std::error_code& ec, const std::array<double, 3>& aux) noexcept {
  // Checked before anything is built or sent, so a wrong count costs no request.
  const char* name = calibratedFrameName(type, points.size());
  if (name == nullptr) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return {};
  }
  ec.clear();
  Json::Value params;
  params["type"] = name;
  Json::Value& taught = params["points"] = Json::Value(Json::arrayValue);
  for (const std::array<double, DoF>& point : points) {
    // append returns a reference to the element it stored, so the joints are written straight into
    // `params`. Three points of a 6-axis arm become three arrays of six numbers, in the order they
    // were taught.
    Json::Value& joints = taught.append(Json::Value(Json::arrayValue));
    for (double value : point) joints.append(value);
  }
  params["held"] = held;
  // The three values are sent for every frame type; nothing here ties them to `type`.
  Json::Value& auxPoint = params["aux"] = Json::Value(Json::arrayValue);
  for (double value : aux) auxPoint.append(value);

  Json::Value reply;
  this->impl_->service_->command("utils.calibrate_frame", params, reply, ec,
                                 internal::LinkTimeouts::current().request);
  if (ec) return {};
  CalibratedFrame result;
  // The reader fills the frame and its errors and returns a code, which becomes `ec`. The result
  // is returned even when that code is an error, so callers must look at `ec` before using it.
  ec = internal::make_error_code(internal::readCalibratedFrame(reply, result.frame, result.errors));
  return result;
}

// The template body is in this source file, so each pair of work type and axis count needs an
// explicit instantiation; a pair not in the list would fail at link time for callers of
// calibrateFrame.
#define TARVO_INSTANTIATE_FRAME_CALIBRATION(Type, DoF)                                \
  template CalibratedFrame Robot_T<Type, DoF>::calibrateFrame(                        \
      FrameType, const std::vector<std::array<double, DoF>>&, bool, std::error_code&, \
      const std::array<double, 3>&) noexcept;
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_FRAME_CALIBRATION)
#undef TARVO_INSTANTIATE_FRAME_CALIBRATION

}  // namespace tarvo

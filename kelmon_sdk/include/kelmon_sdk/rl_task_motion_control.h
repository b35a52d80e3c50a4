// The motion controller of the mode in which the arm runs a project stored on the controller:
// it reads the project's tools and work objects.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "kelmon_sdk/base_motion_control.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

template <>
class MotionControl<MotionControlMode::NrtRLTask> : public BaseMotionControl {
 public:
  explicit MotionControl(std::shared_ptr<KService> service);
  ~MotionControl() override;

  std::vector<WorkToolInfo> getToolsInfo(std::error_code& ec);
  std::vector<WorkToolInfo> getWobjsInfo(std::error_code& ec);
  // The project's entries of `kind` ("tool" or "wobj") in ascending order of their names. An
  // integer answer is the controller's code; any other answer without a `kind` object gives
  // 257. The list is empty on every failure.
  std::vector<WorkToolInfo> getToolWobjInfo(const std::string& kind, std::error_code& ec);
};

}  // namespace tarvo

// Tools and work objects: the project's listings and the writes of one entry.
#include <string>
#include <vector>

#include "kelmon_sdk/format.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {
namespace {

// The closing line of a write, to the robot's log; dropped when it fails.
void toolWobjWriteLine(const BaseRobot::Impl& core, const char* operation, const WorkToolInfo& info,
                       const std::error_code& ec) noexcept {
  try {
    if (const std::shared_ptr<spdlog::logger> log = core.logger()) {
      log->info("{} name {} {} {} ({})", operation, info.name, info.coord, info.load, ec.value());
    }
  } catch (...) {
  }
}

}  // namespace

std::vector<WorkToolInfo> BaseRobot::toolsInfo(std::error_code& ec) noexcept {
  return impl_->getToolWobjInfo("tool", ec);
}

std::vector<WorkToolInfo> BaseRobot::wobjsInfo(std::error_code& ec) noexcept {
  return impl_->getToolWobjInfo("wobj", ec);
}

void BaseRobot::setToolInfo(const WorkToolInfo& info, std::error_code& ec) noexcept {
  impl_->setToolWobjInfo(info, "tool", ec);
  toolWobjWriteLine(*impl_, "setToolInfo", info, ec);
}

void BaseRobot::setWobjInfo(const WorkToolInfo& info, std::error_code& ec) noexcept {
  impl_->setToolWobjInfo(info, "wobj", ec);
  toolWobjWriteLine(*impl_, "setWobjInfo", info, ec);
}

}  // namespace tarvo

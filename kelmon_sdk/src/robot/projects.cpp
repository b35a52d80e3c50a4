// Projects: listing, loading, pointer to main, start, pause and the running options.
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;
using internal::traceLine;

// Both bounds are allowed values of the rate, which is a fraction: 1.0 is shown as 100 in the end
// line of setProjectRunningOpt.
constexpr double kMinProjectRate = 0.01;
constexpr double kMaxProjectRate = 1.0;

// The project motion controller's existence, the only mode test of the project commands; false
// with 262 and the operation's mode error line.
bool hasProjectControl(const BaseRobot::Impl& core, const char* operation, std::error_code& ec) {
  // Only the existence of rlTaskControl_ decides. motionControlMode_ is loaded merely to show the
  // current mode in the error line.
  if (core.rlTaskControl_) return true;
  ec = internal::ApiErrorCode::motionControlModeError;
  traceLine(core.logger(), spdlog::level::err, "uid: {} | {} control mode error {} ({})",
            GlobalLogger::uid, operation, core.motionControlMode_.load(), ec.value());
  return false;
}

// Sends a project command; the request's failure code, else its answer read as a code.
void projectCommand(BaseRobot::Impl& core, const std::string& name, const Json::Value& params,
                    std::error_code& ec) {
  Json::Value reply;
  core.service_->command(name, params, reply, ec, internal::LinkTimeouts::current().request);
  // The reply is read only after a request that succeeded; otherwise the request's error would be
  // overwritten by whatever an unfilled reply gives.
  if (!ec) ec = internal::make_error_code(internal::readProjectCommandReply(reply));
}

// ppToMain, runProject and pauseProject: the mode test, the command with null parameters and
// the end line.
void runProjectStep(BaseRobot::Impl& core, const char* operation, const std::string& command,
                    std::error_code& ec) {
  traceLine(spdlog::level::debug, "uid: {} | {}", GlobalLogger::uid, operation);
  ec.clear();
  // A refused step sends nothing and writes no end line; hasProjectControl has already set `ec`
  // and written the error line.
  if (!hasProjectControl(core, operation, ec)) return;
  projectCommand(core, command, Json::Value(), ec);
  traceLine(core.logger(), spdlog::level::info, "uid: {} | {} end ({})", GlobalLogger::uid,
            operation, ec.value());
}

}  // namespace

std::vector<RLProjectInfo> BaseRobot::projectsInfo(std::error_code& ec) noexcept {
  Json::Value reply;
  impl_->service_->get("project.list", Json::Value(), reply, ec);
  if (ec) return {};
  std::vector<RLProjectInfo> projects;
  // The list is returned whatever code readProjectList gives, so callers must look at `ec` before
  // relying on it. An empty list with `ec` clear is a valid answer.
  ec = internal::make_error_code(internal::readProjectList(reply, projects));
  return projects;
}

void BaseRobot::loadProject(const std::string& name, const std::vector<std::string>& tasks,
                            std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | loadProject {}, {}", GlobalLogger::uid, name, tasks);
  ec.clear();
  // The mode test precedes the argument test, so a call that fails both reports the mode error.
  if (!hasProjectControl(*impl_, "loadProject", ec)) return;
  if (name.empty() || tasks.empty()) {
    ec = internal::ApiErrorCode::argumentInvalid;
    traceLine(impl_->logger(), spdlog::level::err,
              "uid: {} | loadProject name or task list is empty ({})", GlobalLogger::uid,
              ec.value());
    return;
  }
  Json::Value params;
  params["name"] = name;
  // The assignment makes "tasks" an array and yields a reference to that member, so the appends
  // below write straight into `params`, in the order of `tasks`.
  Json::Value& list = params["tasks"] = Json::Value(Json::arrayValue);
  for (const std::string& task : tasks) list.append(task);
  projectCommand(*impl_, "project.load", params, ec);
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | loadProject end, name: {}, tasks: {} ({})", GlobalLogger::uid, name, tasks,
            ec.value());
}

void BaseRobot::ppToMain(std::error_code& ec) noexcept {
  runProjectStep(*impl_, "ppToMain", "project.pp.main", ec);
}

void BaseRobot::runProject(std::error_code& ec) noexcept {
  runProjectStep(*impl_, "runProject", "project.start", ec);
}

// The command behind a pause is "project.stop"; no separate pause command is sent.
void BaseRobot::pauseProject(std::error_code& ec) noexcept {
  runProjectStep(*impl_, "pauseProject", "project.stop", ec);
}

// Has no hasProjectControl test, unlike loading and starting, so the options can be sent whatever
// the motion control mode. The values go through `set`, not through projectCommand, and `ec` is
// therefore that of the request alone.
void BaseRobot::setProjectRunningOpt(double rate, bool loop, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setProjectRunningOpt {}, {}", GlobalLogger::uid, rate,
            loop);
  ec.clear();
  // Written as a negated range so that a comparison with NaN ends in the error branch; `rate < min
  // || rate > max` would let NaN through. 0.01 and 1 pass, 0 and 1.5 are refused and nothing is
  // sent.
  if (!(rate >= kMinProjectRate && rate <= kMaxProjectRate)) {  // NaN fails both
    ec = internal::ApiErrorCode::parameterExceedLimit;
    traceLine(impl_->logger(), spdlog::level::err,
              "uid: {} | setProjectRunningOpt {} over-range ({})", GlobalLogger::uid, rate,
              ec.value());
    return;
  }
  Json::Value params;
  params["override"] = rate;
  params["loop_mode"] = loop;
  impl_->service_->set("project.run_param", params, ec);
  // The log shows the rate as a percentage, 25 for 0.25, while the controller receives the
  // fraction.
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | setProjectRunningOpt end, rate: {}, loop: {} ({})", GlobalLogger::uid,
            rate * 100, loop, ec.value());
}

}  // namespace tarvo

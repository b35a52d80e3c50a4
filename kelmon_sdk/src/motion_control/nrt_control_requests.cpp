// The control commands of non-real-time motion: start, pause or stop, reset, defaults, jog.
#include <cmath>

#include "kelmon_sdk/error_code.h"
#include "motion_control/nrt_queue.h"
#include "network/link_timeouts.h"
#include "utils/global_logger.h"
#include "utils/utils.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;
using internal::NrtQueue;

// Read anew for each command, so a changed request timeout applies from the next command on.
std::chrono::nanoseconds commandTimeout() { return internal::LinkTimeouts::current().request; }

}  // namespace

// An empty result means ec is set, either by the link or because the reply was no integer. Any
// integer, negative ones included, counts as an answer, and each caller decides what it means.
std::optional<int> NrtQueue::controlCommand(const std::string& name, const Json::Value& params,
                                            std::error_code& ec) {
  Json::Value reply;
  service_->command(name, params, reply, ec, commandTimeout());
  if (ec) return std::nullopt;
  if (!reply.isInt()) {
    ec = ApiErrorCode::responseUnresolved;
    return std::nullopt;
  }
  return reply.asInt();
}

void NrtQueue::start(std::error_code& ec) {
  if (status_ == Status::Shutdown) init();
  const std::optional<int> answer = controlCommand("move.continue", Json::Value(0), ec);
  if (!answer) return;
  // Only a 0 moves the queue to Running. The answer -1 has its own meaning here, an empty cache,
  // while stop() reads the same number as a robot still stopping.
  if (*answer == 0) {
    setStatusUnlessShutdown(Status::Running);
  } else if (*answer == -1) {
    ec = ApiErrorCode::moveEmptyCache;
  } else {
    ec = internal::make_error_code(*answer);
  }
}

// A jog is ended with "move.stop", queued motion is held with "move.pause"; jogging_ decides which
// one is sent.
void NrtQueue::stop(StopLevel, std::error_code& ec) {
  std::optional<int> answer;
  if (jogging_.load()) {
    internal::traceLine(service_->logger(), spdlog::level::info, "uid: {} | stop jogging",
                        internal::GlobalLogger::uid);
    Json::Value params;
    params["task_space"] = 1;
    answer = controlCommand("move.stop", params, ec);
    // Only a stop the controller took ends the jog: after any other the next stop is one too.
    if (answer == 0) jogging_.store(false);
  } else {
    // Only Running becomes Paused; any other status stays as it is. This happens before the
    // request, so the queue stays paused even if the request fails.
    Status running = Status::Running;
    status_.compare_exchange_strong(running, Status::Paused);
    answer = controlCommand("move.pause", Json::Value(), ec);
  }
  if (!answer) return;
  ec = *answer == -1 ? internal::make_error_code(ApiErrorCode::robotStopping)
                     : internal::make_error_code(*answer);
}

void NrtQueue::reset(bool remainTraj, std::error_code& ec) {
  ec.clear();
  Json::Value params;
  params["remain_traj"] = remainTraj;
  const std::optional<int> answer = controlCommand("move.reset", params, ec);
  if (!answer) return;
  // The local queue and its records are cleared only after the controller has accepted the reset,
  // so a refused or failed one leaves them as they were.
  ec = internal::make_error_code(*answer);
  if (ec) return;
  clearCmdQueue();
  _clearInfo();
  setStatusUnlessShutdown(Status::Idle);
}

void NrtQueue::setDefaultSpeed(double speed, std::error_code& ec) {
  service_->set("move.default_speed", speed / internal::sm, ec);
}

void NrtQueue::setDefaultZone(double zone, std::error_code& ec) {
  service_->set("move.default_zone", zone / internal::sm, ec);
}

void NrtQueue::requestContinue(std::error_code& ec) {
  Json::Value reply;
  service_->command("move.continue", Json::Value(), reply, ec, commandTimeout());
  setStatusUnlessShutdown(Status::Running);
}

// Sends nothing unless both values pass: rate from 0.01 to 1.0 with both ends allowed, step above
// zero and finite.
void NrtQueue::startJog(JogOpt::Space space, double rate, double step, unsigned int index,
                        bool direction, std::error_code& ec) {
  // Written so that NaN fails: the arm is never jogged on a value that is not a number.
  if (!(rate >= 0.01 && rate <= 1.0) || !(step > 0 && std::isfinite(step))) {
    ec = ApiErrorCode::parameterExceedLimit;
    return;
  }
  Json::Value params;
  params["space"] = static_cast<int>(space);
  params["rate"] = rate;
  params["step"] = step;
  params["index"] = index;
  params["direction"] = direction;
  const std::optional<int> answer = controlCommand("move.jog", params, ec);
  if (!answer) return;
  ec = internal::make_error_code(*answer);
  // From here on stop() sends "move.stop" instead of a pause, so the flag is set only once the
  // controller has accepted the jog.
  if (!ec) jogging_ = true;
}

}  // namespace tarvo

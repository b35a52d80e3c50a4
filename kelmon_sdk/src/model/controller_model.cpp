// Model_T: inverse and forward kinematics asked of the controller.
#include <fmt/ranges.h>
#include <json/value.h>

#include <chrono>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "model/base_model_impl.h"
#include "model/calc_replies.h"
#include "network/kservice.h"
#include "network/link_timeouts.h"
#include "utils/global_logger.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;

// The member names are part of the request format that both toolset overloads send under
// "tool_set".
Json::Value toolsetToJson(const Toolset& toolset) {
  Json::Value out;
  out["ref"] = internal::frameToJson(toolset.ref);
  out["end"] = internal::frameToJson(toolset.end);
  out["load"] = internal::loadToJson(toolset.load);
  return out;
}

// The request's reply, or the transport's code in `ec`.
Json::Value askController(KService& service, const char* command, const Json::Value& params,
                          std::error_code& ec) {
  Json::Value reply;
  // The timeout is read from the current settings at each request, so a changed setting applies
  // from the next call on. `reply` starts as null, and callers test `ec` before reading it.
  service.command(command, params, reply, ec, internal::LinkTimeouts::current().request);
  return reply;
}

bool isAxisMismatch(const std::error_code& ec) {
  return ec == internal::make_error_code(internal::ApiErrorCode::axisMismatch);
}

// The failure line (error level) for an error other than 261, else the result line (info).
spdlog::level::level_enum calcLineLevel(const std::error_code& ec) {
  // For example, -32 gives an error line, while success and 261 both give an info line that also
  // carries the code.
  return ec && !isAxisMismatch(ec) ? spdlog::level::err : spdlog::level::info;
}

}  // namespace

template <std::uint16_t DoF>
Model_T<DoF>::~Model_T() = default;

template <std::uint16_t DoF>
std::array<double, DoF> Model_T<DoF>::calcIk(CartesianPosition posture,
                                             std::error_code& ec) noexcept {
  // The configuration is brought to exactly one entry per joint: for six joints, three entries
  // gain three zeros and eight lose the last two. An empty one stays empty, which keeps "no
  // configuration given" distinct from one of zeros. `posture` is a copy, so the caller's object
  // does not change, but the log shows the resized one.
  if (!posture.conf.empty()) posture.conf.resize(DoF);
  const Json::Value reply =
      askController(*impl_->service, "sys.calc.ik", internal::postureToJson(posture, true), ec);
  // Starts at zero and is filled only by a successful read, so after an error the caller gets
  // zeros and must consult `ec` to tell them from a real solution.
  std::array<double, DoF> joints{};
  // The reply is read only if the transport succeeded, so a transport code reaches the caller
  // unchanged.
  if (!ec) ec = internal::readIkReply(reply, joints.data(), DoF);
  const auto& logger = impl_->service->logger();
  // The error line leaves the joints out, as they hold no result; the info line prints them, so a
  // 261 shows up there with zeros.
  if (calcLineLevel(ec) == spdlog::level::err) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | calcIk {} ({})", GlobalLogger::uid,
                        posture, ec);
  } else {
    internal::traceLine(logger, spdlog::level::info, "uid: {} | calcIk {}, ret:{} ({})",
                        GlobalLogger::uid, posture, joints, ec);
  }
  return joints;
}

template <std::uint16_t DoF>
std::array<double, DoF> Model_T<DoF>::calcIk(CartesianPosition posture, const Toolset& toolset,
                                             std::error_code& ec) noexcept {
  if (!posture.conf.empty()) posture.conf.resize(DoF);
  Json::Value params = internal::postureToJson(posture, true);
  // The posture is already a JSON object, so the toolset joins it as one more member and the rest
  // of the request stays as in the overload without a toolset.
  params["tool_set"] = toolsetToJson(toolset);
  const Json::Value reply = askController(*impl_->service, "sys.calc.ik", params, ec);
  std::array<double, DoF> joints{};
  if (!ec) ec = internal::readIkReply(reply, joints.data(), DoF);
  const auto& logger = impl_->service->logger();
  if (calcLineLevel(ec) == spdlog::level::err) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | calcIk {} {} ({})",
                        GlobalLogger::uid, posture, toolset, ec);
  } else {
    internal::traceLine(logger, spdlog::level::info, "uid: {} | calcIk {} {}, ret:{} ({})",
                        GlobalLogger::uid, posture, toolset, joints, ec);
  }
  return joints;
}

template <std::uint16_t DoF>
CartesianPosition Model_T<DoF>::calcFk(const std::array<double, DoF>& joints,
                                       std::error_code& ec) noexcept {
  // Without a toolset the joint values themselves are the whole parameter, with no enclosing
  // object.
  const Json::Value reply = askController(*impl_->service, "sys.calc.fk",
                                          internal::doublesToJson(joints.data(), DoF), ec);
  // Returned as default-constructed after any error, because readFkReply assigns it only once the
  // whole reply has been checked.
  CartesianPosition posture;
  if (!ec) ec = internal::readFkReply(reply, posture);
  const auto& logger = impl_->service->logger();
  if (calcLineLevel(ec) == spdlog::level::err) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | calcFk {} ({})", GlobalLogger::uid,
                        joints, ec);
  } else {
    internal::traceLine(logger, spdlog::level::info, "uid: {} | calcFk {}, ret:{} ({})",
                        GlobalLogger::uid, joints, posture, ec);
  }
  return posture;
}

template <std::uint16_t DoF>
CartesianPosition Model_T<DoF>::calcFk(const std::array<double, DoF>& joints,
                                       const Toolset& toolset, std::error_code& ec) noexcept {
  Json::Value params;
  // A plain array has no room for a named member, so here the joints move under "jnt_pos" to sit
  // beside "tool_set". The two calcFk overloads therefore send differently shaped requests.
  params["jnt_pos"] = internal::doublesToJson(joints.data(), DoF);
  params["tool_set"] = toolsetToJson(toolset);
  const Json::Value reply = askController(*impl_->service, "sys.calc.fk", params, ec);
  CartesianPosition posture;
  // As in the other overload, the transport's code takes precedence over anything the reader would
  // report.
  if (!ec) ec = internal::readFkReply(reply, posture);
  const auto& logger = impl_->service->logger();
  if (calcLineLevel(ec) == spdlog::level::err) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | calcFk {} {} ({})",
                        GlobalLogger::uid, joints, toolset, ec);
  } else {
    internal::traceLine(logger, spdlog::level::info, "uid: {} | calcFk {} {}, ret:{} ({})",
                        GlobalLogger::uid, joints, toolset, posture, ec);
  }
  return posture;
}

// Models exist for three to seven joints; another count needs a line here, because the member
// definitions are visible only in this file.
template class Model_T<3>;
template class Model_T<4>;
template class Model_T<5>;
template class Model_T<6>;
template class Model_T<7>;

}  // namespace tarvo

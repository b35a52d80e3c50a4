// BaseRobot: reading and setting the controller's digital and analogue IO signals.
#include <cmath>
#include <string>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;
using internal::GlobalLogger;
using internal::traceLine;

// "DO1_12" for prefix "DO", board 1, port 12.
std::string ioSignalName(const char* prefix, unsigned int board, unsigned int port) {
  // The underscore keeps the two numbers apart: board 1, port 12 gives "DI1_12", while board 11,
  // port 2 gives "DI11_2". Neither number is range-checked here.
  return prefix + std::to_string(board) + "_" + std::to_string(port);
}

// "device.io" {key: null}; the reply, null after a failed request.
Json::Value readIoSignals(BaseRobot::Impl& core, const std::string& key, std::error_code& ec) {
  Json::Value params;
  params[key] = Json::Value();
  Json::Value reply;
  core.service_->get("device.io", params, reply, ec);
  return reply;
}

// One key serves for both the request and the lookup in the reply: group DO, board 1, port 12
// gives "DO.DO1_12". False is returned for a signal that is off and also for a failure, so a
// caller has to look at ec to tell them apart.
bool readDigitalIo(BaseRobot::Impl& core, const char* group, unsigned int board, unsigned int port,
                   std::error_code& ec) {
  const std::string key = std::string(group) + "." + ioSignalName(group, board, port);
  const Json::Value reply = readIoSignals(core, key, ec);
  bool state = false;
  // A failed request leaves nothing to look up. Returning here keeps the request's own error from
  // being replaced by one about an unreadable answer.
  if (ec) return false;
  ec = internal::make_error_code(internal::readDigitalSignal(reply, key, state));
  return !ec && state;
}

// Sends {"name", "value"} on `topic`; -1 in reply becomes `notFound`.
template <typename Value>
void setIoSignal(BaseRobot::Impl& core, const char* topic, const std::string& name,
                 const Value& value, ApiErrorCode notFound, std::error_code& ec) {
  Json::Value params;
  params["name"] = name;
  params["value"] = value;
  Json::Value reply;
  core.service_->command(topic, params, reply, ec, internal::LinkTimeouts::current().request);
  // The answer counts only after a request that went through; otherwise the request's error stays
  // in ec. The cast hands the reader a plain int to put in place of the controller's -1.
  if (!ec) {
    ec = internal::make_error_code(internal::readSetterReply(reply, static_cast<int>(notFound)));
  }
}

}  // namespace

bool BaseRobot::getDI(unsigned int board, unsigned int port, std::error_code& ec) noexcept {
  return readDigitalIo(*impl_, "DI", board, port, ec);
}

bool BaseRobot::getDO(unsigned int board, unsigned int port, std::error_code& ec) noexcept {
  return readDigitalIo(*impl_, "DO", board, port, ec);
}

// Works like readDigitalIo, with "AI.AI0_3" as the key for board 0, port 3. A failure gives 0.0,
// which a signal may also really have, so ec decides whether the value counts.
double BaseRobot::getAI(unsigned int board, unsigned int port, std::error_code& ec) noexcept {
  const std::string key = "AI." + ioSignalName("AI", board, port);
  const Json::Value reply = readIoSignals(*impl_, key, ec);
  double value = 0.0;
  if (ec) return 0.0;
  ec = internal::make_error_code(internal::readAnalogueSignal(reply, key, value));
  return ec ? 0.0 : value;
}

void BaseRobot::setDI(unsigned int board, unsigned int port, bool state,
                      std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setDI {}, {}, {}", GlobalLogger::uid, board, port,
            state);
  // Inputs are written on the simulation topic, not on an output topic as in setDO and setAO, and
  // a missing signal gets a code of its own, simulationSignalNotFound.
  setIoSignal(*impl_, "device.io.simu.di", ioSignalName("DI", board, port), state,
              ApiErrorCode::simulationSignalNotFound, ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setDI end, set DI{}_{} to {} ({})",
            GlobalLogger::uid, board, port, state, ec.value());
}

void BaseRobot::setDO(unsigned int board, unsigned int port, bool state,
                      std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setDO {}, {}, {}", GlobalLogger::uid, board, port,
            state);
  setIoSignal(*impl_, "device.io.out.do", ioSignalName("DO", board, port), state,
              ApiErrorCode::doSignalNotFound, ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setDO end, set DO{}_{} to {} ({})",
            GlobalLogger::uid, board, port, state, ec.value());
}

void BaseRobot::setAO(unsigned int board, unsigned int port, double value,
                      std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setAO {}, {}, {}", GlobalLogger::uid, board, port,
            value);
  // JSON has no number for NaN or infinity, so such a value ends in argumentInvalid and no request
  // is sent. The closing log line is written either way and shows the code.
  if (std::isfinite(value)) {
    setIoSignal(*impl_, "device.io.out.ao", ioSignalName("AO", board, port), value,
                ApiErrorCode::doSignalNotFound, ec);
  } else {
    ec = ApiErrorCode::argumentInvalid;
  }
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setAO end, set AO{}_{} to {} ({})",
            GlobalLogger::uid, board, port, value, ec.value());
}

}  // namespace tarvo

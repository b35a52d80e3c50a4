// Power, operating mode and operation state.
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Used by commandCode when readCode finds no code in the answer, so that an unreadable answer is
// reported as an error and not taken for success.
constexpr int kPowerUnresolved = static_cast<int>(internal::ApiErrorCode::responseUnresolved);

// Sends `name` with `params`; the request's failure code, else the controller's answer.
int commandCode(KService& service, const std::string& name, const Json::Value& params,
                std::error_code& ec) {
  // The failure is both left in `ec` and returned. The callers assign the returned code to the
  // same `ec`, so a failed request and a refusal by the controller reach the user by the same
  // path.
  Json::Value reply;
  service.command(name, params, reply, ec, internal::LinkTimeouts::current().request);
  if (ec) return ec.value();
  return internal::readCode(reply).value_or(kPowerUnresolved);
}

}  // namespace

// Asks for the state text, reduces it to a name that stateNames_ may hold and converts that. A
// failed request or an answer without a text gives unknown with `ec` set.
OperationState BaseRobot::operationState(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("sys.state", reply, ec);
  if (ec) return OperationState::unknown;
  const std::optional<std::string> name = internal::readString(reply);
  if (!name) {
    ec = internal::ApiErrorCode::responseUnresolved;
    return OperationState::unknown;
  }
  // Only the text before the first "/" counts: "idle/x" gives "idle". Without a "/" find returns
  // npos and substr keeps the whole text.
  std::string state = name->substr(0, name->find('/'));
  const std::size_t ing = state.find("ing");
  // A name the table holds as it stands is kept. Otherwise it is cut from its first "ing" on, so
  // "moving" would be looked up as "mov" if the table lacked "moving". Cutting without the table
  // test would lose names that are listed with their "ing".
  if (ing != std::string::npos && impl_->stateNames_.count(state) == 0) state.resize(ing);
  return impl_->convertState(state);
}

// A name outside the table is no error here: operationState then returns unknown with `ec` clear,
// so `ec` alone does not tell whether the state was recognised.
OperationState BaseRobot::Impl::convertState(const std::string& name) const {
  const auto found = stateNames_.find(name);
  return found != stateNames_.end() ? found->second : OperationState::unknown;
}

void BaseRobot::setPowerState(bool on, std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | setPowerState {}",
                      internal::GlobalLogger::uid, on);
  ec.clear();
  // The two directions are two separate commands without parameters, not one command with a flag.
  const int code = commandCode(*impl_->service_, on ? "sys.power.on" : "sys.power.off",
                               Json::Value(), ec);
  ec = internal::make_error_code(code);
  // `on` is the requested state, not one read back from the controller; the code in brackets tells
  // whether the request was accepted.
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | setPowerState end, switch motor {} ({})",
                      internal::GlobalLogger::uid, on, ec.value());
}

PowerState BaseRobot::powerState(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("sys.power", reply, ec);
  if (ec) return PowerState::unknown;
  const std::optional<PowerState> state = internal::readPowerState(reply);
  // An answer that cannot be read as a power state sets `ec` as well as giving unknown, which
  // tells it from a state successfully read.
  if (!state) ec = internal::ApiErrorCode::responseUnresolved;
  return state.value_or(PowerState::unknown);
}

OperateMode BaseRobot::operateMode(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("sys.mode", reply, ec);
  // A failed request leaves the reply null: an empty text.
  if (ec) return OperateMode::unknown;
  const std::optional<OperateMode> mode = internal::readOperateMode(reply);
  if (!mode) ec = internal::ApiErrorCode::responseUnresolved;
  return mode.value_or(OperateMode::unknown);
}

// The level of the two lines differs in target too: the debug line goes out before the request
// without naming a logger, the end line goes to the robot's logger with the result.
void BaseRobot::setOperateMode(OperateMode mode, std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | setOperateMode {}",
                      internal::GlobalLogger::uid, mode);
  ec.clear();
  // `ec` is both an argument of setMode and the target of the assignment. The call is complete
  // before the assignment takes place, so the returned code is what remains.
  ec = internal::make_error_code(impl_->setMode(mode, ec));
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | setOperationMode end, switch to {} ({})",
                      internal::GlobalLogger::uid, mode, ec.value());
}

int BaseRobot::Impl::setMode(OperateMode mode, std::error_code& ec) const {
  // Only automatic sends "auto"; every other value of the enumeration, unknown included, sends
  // "manual".
  const char* text = mode == OperateMode::automatic ? "auto" : "manual";
  return commandCode(*service_, "sys.mode.switch", Json::Value(text), ec);
}

void BaseRobot::rebootSystem(std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | rebootSystem", internal::GlobalLogger::uid);
  ec.clear();
  ec = internal::make_error_code(impl_->rebootSys(ec));
  internal::traceLine(impl_->logger(), spdlog::level::info, "uid: {} | rebootSystem({})",
                      internal::GlobalLogger::uid, ec.value());
}

int BaseRobot::Impl::rebootSys(std::error_code& ec) {
  // The controller takes the text "null", not a JSON null.
  return commandCode(*service_, "utils.reboot", Json::Value("null"), ec);
}

Info BaseRobot::robotInfo(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("sys.info", reply, ec);
  if (ec) return Info();
  // readInfo is reached only with a JSON object. Any other kind of answer gives a default Info
  // together with the error, so callers must test `ec` before using the fields.
  if (!reply.isObject()) {
    ec = internal::ApiErrorCode::responseUnresolved;
    return Info();
  }
  return internal::readInfo(reply);
}

void BaseRobot::clearServoAlarm(std::error_code& ec) noexcept {
  ec.clear();
  ec = internal::make_error_code(
      commandCode(*impl_->service_, "sys.servo.clear_alarm", Json::Value(), ec));
}

void BaseRobot::recoverState(int item, std::error_code& ec) noexcept {
  ec.clear();
  // Item 1 is the only one accepted. Any other number gives argumentInvalid and sends nothing.
  if (item == 1) {
    // Only the request's own failure counts: the answer is not read.
    Json::Value reply;
    impl_->service_->command("rsc.emer_stop.reset", Json::Value(), reply, ec,
                             internal::LinkTimeouts::current().request);
  } else {
    ec = internal::ApiErrorCode::argumentInvalid;
  }
  // The method is noexcept, so an exception that escaped from the logging would end the program.
  try {
    impl_->logger()->info("recover state, item: {}, id: {}", item, ec.value());
  } catch (...) {
  }
}

}  // namespace tarvo

// Power, operating mode and operation state.
#include "kelmon_sdk/error_code.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {

OperationState BaseRobot::operationState(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("sys.state", reply, ec);
  if (ec) return OperationState::unknown;
  const std::optional<std::string> name = internal::readString(reply);
  if (!name) {
    ec = internal::ApiErrorCode::responseUnresolved;
    return OperationState::unknown;
  }
  std::string state = name->substr(0, name->find('/'));
  const std::size_t ing = state.find("ing");
  if (ing != std::string::npos && impl_->stateNames_.count(state) == 0) state.resize(ing);
  return impl_->convertState(state);
}

OperationState BaseRobot::Impl::convertState(const std::string& name) const {
  const auto found = stateNames_.find(name);
  return found != stateNames_.end() ? found->second : OperationState::unknown;
}

}  // namespace tarvo

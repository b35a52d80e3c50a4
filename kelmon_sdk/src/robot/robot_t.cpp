// Robot_T: connecting, for the six instances of the library.
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {
namespace {

// The industrial arms of 3 and 4 axes never send the local address.
constexpr bool sendsLocalIp(WorkType type, unsigned short dof) {
  // Collaborative arms pass on type alone, so the 5-axis one sends its address although 5 is below
  // 6. Industrial arms with 3 or 4 axes give false, the one with 6 gives true.
  return type == WorkType::collaborative || dof >= 6;
}

}  // namespace

template <WorkType Type, unsigned short DoF>
Robot_T<Type, DoF>::Robot_T() = default;

template <WorkType Type, unsigned short DoF>
Robot_T<Type, DoF>::Robot_T(const std::string& remoteIp, const std::string& localIp) {
  this->impl_->reconnect(remoteIp, localIp, Type);
}

template <WorkType Type, unsigned short DoF>
Robot_T<Type, DoF>::~Robot_T() = default;

template <WorkType Type, unsigned short DoF>
void Robot_T<Type, DoF>::connectToRobot(std::error_code& ec) noexcept {
  ec.clear();
  Impl& core = *this->impl_;
  try {
    core.reconnect(core.remoteIp_, core.localIp_, Type);
    // Leaving here keeps a successful connection away from the disconnect at the end, which both
    // catch branches fall through to.
    return;
  } catch (const NetworkException&) {
    // This handler must stay ahead of the catch-all, or a network failure would be reported as a
    // general setup failure.
    ec = internal::ApiErrorCode::networkConnection;
  } catch (...) {
    ec = internal::ApiErrorCode::connectionSetupFailed;
  }
  // No link retries behind a robot reported unconnected.
  core.disconnect();
}

template <WorkType Type, unsigned short DoF>
void Robot_T<Type, DoF>::connectToRobot(const std::string& remoteIp, const std::string& localIp) {
  Impl& core = *this->impl_;
  try {
    core.reconnect(remoteIp, localIp, Type);
    // For the 3 and 4-axis industrial arms this call is dropped at compile time.
    if constexpr (sendsLocalIp(Type, DoF)) core.setLocalIp(localIp);
  } catch (...) {
    // After a failed attempt both stored addresses are emptied, so a later connectToRobot(ec),
    // which reads them, finds none left over. The original exception then goes on to the caller.
    core.disconnect();
    core.localIp_.clear();
    core.remoteIp_.clear();
    throw;
  }
}

template class Robot_T<WorkType::industrial, 3>;
template class Robot_T<WorkType::industrial, 4>;
template class Robot_T<WorkType::industrial, 6>;
template class Robot_T<WorkType::collaborative, 5>;
template class Robot_T<WorkType::collaborative, 6>;
template class Robot_T<WorkType::collaborative, 7>;

}  // namespace tarvo

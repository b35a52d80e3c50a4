// The real-time controller of one arm: the start of a motion in a controller mode, the loop's
// filter cut-off, and the Cartesian limit, end-effector frame and load settings.
#include <fmt/ranges.h>
#include <json/value.h>

#include <cmath>
#include <vector>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/format.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_control/base_motion_control_impl.h"
#include "motion_control_rt/rt_checks.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "utils/global_logger.h"

namespace tarvo {

namespace {

// Upper end of the accepted cutoff. The loop filters only below 1000, so this value itself turns
// the low-pass off.
constexpr double kLargestCutoff = 1000.0;

const char* modeLogName(RtControllerMode mode) {
  // Without a default label a compiler can warn about a mode that has no name here; the return
  // after the switch catches values outside the enum.
  switch (mode) {
    case RtControllerMode::joint_position:
      return "jointPosition";
    case RtControllerMode::cartesian_position:
      return "cartesianPosition";
    case RtControllerMode::joint_impedance:
      return "jointImpedance";
    case RtControllerMode::cartesian_impedance:
      return "cartesianImpedance";
    case RtControllerMode::torque:
      return "torque";
  }
  return "unknown";
}

// The command fields of a mode, announced to the controller and given to the UDP service alike.
// The position and impedance modes of one space share a list, just as generatorOf gives them the
// same motion generator.
std::vector<std::string> commandFields(RtControllerMode mode) {
  switch (mode) {
    case RtControllerMode::joint_position:
    case RtControllerMode::joint_impedance:
      return {"ts", "q_c"};
    case RtControllerMode::cartesian_position:
    case RtControllerMode::cartesian_impedance:
      return {"ts", "pos_c", "psi_valid", "psi_c"};
    case RtControllerMode::torque:
      return {"ts", "tau_c"};
  }
  return {};
}

template <std::size_t N>
Json::Value numbers(const std::array<double, N>& values) {
  Json::Value list(Json::arrayValue);
  for (double value : values) list.append(value);
  return list;
}

bool allFinite(const Load& load) {
  if (!std::isfinite(load.mass)) return false;
  for (double value : load.cog) {
    if (!std::isfinite(value)) return false;
  }
  for (double value : load.inertia) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// The rated payload of a "sys.info" record; 0 when it is no object or holds no number.
double ratedPayload(const Json::Value& info) {
  // JsonCpp's const lookup by name must not be used on a number or string. A missing "payload"
  // reads as null, which is not numeric and gives 0.
  if (!info.isObject()) return 0.0;
  const Json::Value& payload = info["payload"];
  return payload.isNumeric() ? payload.asDouble() : 0.0;
}

}  // namespace

template <WorkType Type, unsigned short DoF>
RtMotionControl<Type, DoF>::RtMotionControl(std::shared_ptr<KService> service, KService* rtService,
                                            DataReceiver* receiver, const std::string& localIp)
    : MotionControl<MotionControlMode::RtCommand>(std::move(service), rtService, receiver,
                                                  localIp) {
  // convertValues refuses a command with fewer values than dof_. rtDof is shared by the whole
  // process and starts at 7; each construction overwrites it.
  impld_->dof_ = DoF;
  internal::rtDof.store(DoF);
}

template <WorkType Type, unsigned short DoF>
RtMotionControl<Type, DoF>::~RtMotionControl() = default;

// Runs the whole start on the calling thread: claim it, check the mode, settle the previous
// motion, announce the fields, open UDP and let startMotion send "start_move". Failures are
// thrown. The scope object closes the start on each way out, which also wakes a stop that waits
// for this start.
template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::startMove(RtControllerMode mode) {
  Impld& loop = *impld_;
  const Impld::StartScope starting(loop, Impld::StartScope::Of::motion);
  const std::shared_ptr<spdlog::logger>& logger = impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  // A start during a disconnection is singled out first because it is reported as a connection
  // error and not as a second motion. requireOwnership throws for it, so the next test is not
  // reached.
  if (starting.refusal() == Impld::StartScope::Refusal::disconnection) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | startMove refused while the real-time link is stopped", uid);
    starting.requireOwnership();
  }
  // What remains is a start on another thread, a motion still started or a loop that has not
  // ended. A motion whose stop failed passes mayStart, as prepareStart sends that stop again.
  if (starting.refusal() != Impld::StartScope::Refusal::none || !loop.mayStart()) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | startMove already start", uid);
    throw RealtimeStateException(internal::getExceptionStr(internal::kMultipleMotionsText));
  }
  const int value = static_cast<int>(mode);
  // A cast can put a number outside the enumerators into mode. The test relies on torque being the
  // largest one, so a mode added after it has to move this bound.
  if (value < 0 || value > static_cast<int>(RtControllerMode::torque)) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | startMove invalid mode {}", uid,
                        value);
    throw RealtimeParameterException(
        internal::make_error_code(internal::ApiErrorCode::argumentInvalid).message());
  }
  // Compiled only into the industrial variant, where both impedance modes and torque are refused.
  if constexpr (Type == WorkType::industrial) {
    if (mode != RtControllerMode::joint_position && mode != RtControllerMode::cartesian_position) {
      internal::traceLine(logger, spdlog::level::err,
                          "uid: {} | startMove industrial robot not support impedance mode", uid);
      throw RealtimeParameterException(
          internal::getExceptionStr(internal::kIndustrialPositionOnlyText));
    }
  }

  // Waits for the previous loop's end, retries a stop still owed and throws if a stop has landed
  // on this start. It has to come before the first message of the new motion, so that no motion
  // starts beside one never stopped.
  loop.prepareStart();
  const std::vector<std::string> fields = commandFields(mode);
  Json::Value list(Json::arrayValue);
  for (const std::string& field : fields) list.append(field);
  std::error_code ec;
  impl_->service->set("eci.fields.in", list, ec);
  if (ec) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | startMove set out cmd", uid);
    throw RealtimeControlException(internal::getExceptionStr(internal::kSetupCommandText) +
                                   ec.message());
  }
  // A stop or abort may have arrived while the field list was being sent; it ends the start here,
  // before UDP is opened.
  loop.endStartIfKept();
  // The same list that was sent to the controller, so that both sides agree on what a packet
  // holds.
  loop.udpService_->setCmds(fields);
  ec.clear();
  loop.udpService_->start(ec, false);
  // Two signs count as failure: an error from start, and a service that is not connected although
  // ec is empty.
  if (ec || !loop.udpService_->isConnected()) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | startMove open udp ({})", uid,
                        ec.value());
    throw RealtimeControlException(std::to_string(loop.udpService_->localPort()) + " " +
                                   internal::getExceptionStr(internal::kOpenUdpFailedText) +
                                   ec.message());
  }
  // Comes last because it sends "mode" and then "start_move", after which the arm may move; the
  // command path has to be open by then.
  loop.startMotion(mode);
  internal::traceLine(logger, spdlog::level::info, "uid: {} | RtControlT startMove {}", uid,
                      modeLogName(mode));
}

// A result of true means that both values were stored.
template <WorkType Type, unsigned short DoF>
bool RtMotionControl<Type, DoF>::setFilterLimit(bool limit, double cutoffFrequency) noexcept {
  const bool taken =
      std::isfinite(cutoffFrequency) && cutoffFrequency <= kLargestCutoff && cutoffFrequency >= 0.0;
  // The loop reads cutoffFrequency_ without a lock while it converts a command, so the values may
  // only be written while no loop runs or starts.
  const bool set = impld_->unlessLoopInputBusy([&] {
    impld_->filterLimitFlag_ = limit;
    if (taken) impld_->cutoffFrequency_ = cutoffFrequency;
  });
  if (!set || !taken) return false;
  internal::traceLine(impl_->service->logger(), spdlog::level::info,
                      "uid: {} | setFilterLimit {} {}", internal::GlobalLogger::uid, limit,
                      cutoffFrequency);
  return true;
}

template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::setCartesianLimit(const std::array<double, 3>& length,
                                                   const std::array<double, 16>& centre,
                                                   std::error_code& ec) noexcept {
  const std::shared_ptr<spdlog::logger>& logger = impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  for (double side : length) {
    // Negated so that NaN is refused together with zero and negative sides.
    if (!(side > 0.0)) {
      internal::traceLine(logger, spdlog::level::err,
                          "uid: {} | setCartesianLimit invalid length {}", uid, length);
      ec = internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
      return;
    }
  }
  if (internal::checkMatrix(centre) != 0) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | setCartesianLimit invalid matrix {}",
                        uid, centre);
    ec = internal::make_error_code(internal::ApiErrorCode::invalidTransformation);
    return;
  }
  // Building the JSON can throw as well as sending it, and nothing may leave a noexcept method, so
  // both stand inside the try.
  try {
    Json::Value limit;
    limit["length"] = numbers(length);
    limit["centre"] = numbers(centre);
    impld_->rtService_->set("cartesian_limit", limit, ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setCartesianLimit {} {} ({})", uid,
                      length, centre, ec.value());
}

template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::setEndEffectorFrame(const std::array<double, 16>& frame,
                                                     std::error_code& ec) noexcept {
  const std::shared_ptr<spdlog::logger>& logger = impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  // Tested before the frame itself, so a call while a loop runs or starts is refused whatever it
  // carries.
  if (impld_->loopInputBusy()) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setEndEffectorFrame refused while a loop runs or starts", uid);
    ec = internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
    return;
  }
  if (internal::checkMatrix(frame) != 0) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setEndEffectorFrame invalid frame {}", uid, frame);
    ec = internal::make_error_code(internal::ApiErrorCode::invalidTransformation);
    return;
  }
  try {
    // The sixteen numbers go out in array order, which is row by row.
    impld_->rtService_->set("coor", numbers(frame), ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  impld_->endEffectorFrame_ = frame;
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setEndEffectorFrame {} ({})", uid,
                      frame, ec.value());
}

// After a local finiteness test it asks for the rated payload, so a call makes a request on the
// ordinary service before the load goes out on the real-time one.
template <WorkType Type, unsigned short DoF>
void RtMotionControl<Type, DoF>::setLoad(const Load& load, std::error_code& ec) noexcept {
  const std::shared_ptr<spdlog::logger>& logger = impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  if (!allFinite(load)) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | RtMotion setLoad invalid {}", uid,
                        load);
    ec = internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
    return;
  }
  try {
    Json::Value info;
    impl_->service->get("sys.info", info, ec);
    // Without the record the mass cannot be checked, so nothing is sent and ec keeps the query's
    // error.
    if (ec) return;
    const double rated = ratedPayload(info);
    // With a rated payload of 7, a mass of 7 passes and 7.5 is refused. A rated value of 0, as
    // when none was found, leaves only the test for a negative mass.
    if (load.mass < 0.0 || (rated > 0.0 && load.mass > rated)) {
      internal::traceLine(logger, spdlog::level::err, "uid: {} | RtMotion setLoad overload {}", uid,
                          load);
      ec = internal::make_error_code(internal::ApiErrorCode::loadMassExceedsLimit);
      return;
    }
    Json::Value value;
    value["mass"] = load.mass;
    value["cog"] = numbers(load.cog);
    value["inertia"] = numbers(load.inertia);
    impld_->rtService_->set("load", value, ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  internal::traceLine(logger, spdlog::level::info, "uid: {} | RtMotion setLoad {} ({})", uid, load,
                      ec.value());
}

template <unsigned short DoF>
RtMotionControlIndustrial<DoF>::~RtMotionControlIndustrial() = default;

// The member templates are defined in this source file, so a new pairing of work type and axis
// count has to be added to this list before other code can link against it.
template class RtMotionControl<WorkType::collaborative, 5>;
template class RtMotionControl<WorkType::collaborative, 6>;
template class RtMotionControl<WorkType::collaborative, 7>;
template class RtMotionControl<WorkType::industrial, 6>;
template class RtMotionControlIndustrial<6>;

}  // namespace tarvo

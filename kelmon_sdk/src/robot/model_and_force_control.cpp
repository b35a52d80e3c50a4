// The robot's model and force-control objects, built on its connection, and the calibration
// of a collaborative arm's force sensor.
#include "kelmon_sdk/error_code.h"
#include "robot/command_code.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {

// The template's body is in this source file, so other sources can link only against the
// instantiations below. A new robot type needs an entry in TARVO_FOR_EACH_ROBOT_T.
template <WorkType Type, unsigned short DoF>
Model_T<DoF> Robot_T<Type, DoF>::model() {
  // The model is given the robot's own service_, so no second connection is opened here.
  return Model_T<DoF>(this->impl_->service_);
}

#define TARVO_INSTANTIATE_CONTROLLER_MODEL(Type, DoF) \
  template Model_T<DoF> Robot_T<Type, DoF>::model();
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_CONTROLLER_MODEL)
#undef TARVO_INSTANTIATE_CONTROLLER_MODEL

template <unsigned short DoF>
pavlinModel<DoF> Cobot<DoF>::model() {
  // Unlike the model of Robot_T, this one also receives the robot's info, so it should be built
  // after that info has been filled in.
  return pavlinModel<DoF>(this->impl_->service_, this->impl_->info_.info);
}

template <unsigned short DoF>
ForceControl_T<DoF> Cobot<DoF>::forceControl() {
  return ForceControl_T<DoF>(this->impl_->service_);
}

template <unsigned short DoF>
void Cobot<DoF>::calibrateForceSensor(bool all_axes, int axis_index, std::error_code& ec) noexcept {
  using internal::GlobalLogger;
  internal::traceLine(spdlog::level::debug, "uid: {} | calibrateForceSensor {}, {}",
                      GlobalLogger::uid, all_axes, axis_index);
  // Axes count from 0: with DoF 7 the valid indices are 0 to 6, and 7 is refused before a request
  // is sent. With all_axes set the index is not checked, because it is not sent either.
  if (!all_axes && (axis_index < 0 || axis_index >= static_cast<int>(DoF))) {
    ec = internal::ApiErrorCode::parameterExceedLimit;
    internal::traceLine(this->impl_->logger(), spdlog::level::err,
                        "uid: {} | calibrateForceSensor index:{} over-range | ({})",
                        GlobalLogger::uid, axis_index, ec.value());
    return;
  }
  Json::Value params;  // null: every axis
  if (!all_axes) params["index"] = axis_index;
  internal::commandForCode(*this->impl_->service_, "utils.calibrate_force_sensor", params, ec);
  internal::traceLine(this->impl_->logger(), spdlog::level::info,
                      "uid: {} | calibrateForceSensor end {}, {}, ({})", GlobalLogger::uid,
                      all_axes, axis_index, ec.value());
}

#define TARVO_INSTANTIATE_COBOT_MODEL_AND_FORCE(DoF)       \
  template pavlinModel<DoF> Cobot<DoF>::model();           \
  template ForceControl_T<DoF> Cobot<DoF>::forceControl(); \
  template void Cobot<DoF>::calibrateForceSensor(bool, int, std::error_code&) noexcept;
// These are the joint counts for which the three Cobot members can be linked; another count needs
// its own line here.
TARVO_INSTANTIATE_COBOT_MODEL_AND_FORCE(5)
TARVO_INSTANTIATE_COBOT_MODEL_AND_FORCE(6)
TARVO_INSTANTIATE_COBOT_MODEL_AND_FORCE(7)
#undef TARVO_INSTANTIATE_COBOT_MODEL_AND_FORCE

}  // namespace tarvo

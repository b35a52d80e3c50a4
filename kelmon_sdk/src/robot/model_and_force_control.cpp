// The robot's model objects, built on its connection.
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {

template <WorkType Type, unsigned short DoF>
Model_T<DoF> Robot_T<Type, DoF>::model() {
  return Model_T<DoF>(this->impl_->service_);
}

#define TARVO_INSTANTIATE_CONTROLLER_MODEL(Type, DoF) \
  template Model_T<DoF> Robot_T<Type, DoF>::model();
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_CONTROLLER_MODEL)
#undef TARVO_INSTANTIATE_CONTROLLER_MODEL

template <unsigned short DoF>
pavlinModel<DoF> Cobot<DoF>::model() {
  return pavlinModel<DoF>(this->impl_->service_, this->impl_->info_.info);
}

template pavlinModel<5> Cobot<5>::model();
template pavlinModel<6> Cobot<6>::model();
template pavlinModel<7> Cobot<7>::model();

}  // namespace tarvo

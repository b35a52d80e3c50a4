// The private part of a local model.
#pragma once

#include "kelmon_sdk/model.h"
#include "model/local_model.h"

namespace tarvo {

template <std::uint16_t DoF>
struct pavlinModel<DoF>::Impld : internal::LocalModel {
  using internal::LocalModel::LocalModel;
};

}  // namespace tarvo

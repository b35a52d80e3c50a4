// A local model whose parts a test can read, and the arm-description fixtures it is built on.
#pragma once

#include <memory>
#include <string>

#include "kelmon_sdk/model.h"
#include "model/pavlin_model_impld.h"
#include "support/arm_description.h"

namespace kelmon_test {

template <std::uint16_t DoF>
class LocalModelProbe : public tarvo::pavlinModel<DoF> {
 public:
  using tarvo::pavlinModel<DoF>::pavlinModel;
  tarvo::internal::LocalModel& local() { return *this->impld_; }
};

inline tarvo::Info robotInfo(const std::string& type) {
  tarvo::Info info;
  info.type = type;
  return info;
}

}  // namespace kelmon_test

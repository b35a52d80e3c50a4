// A six-axis force-control object on a fresh fake controller (made by SetUp), beside the
// fake's force-control side.
#pragma once

#include <memory>

#include "kelmon_sdk/force_control.h"
#include "model/controller_fixture.h"
#include "support/fake_force_control.h"

namespace kelmon_test {

class ForceControlTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    control_ = std::make_unique<tarvo::ForceControl_T<6>>(service_);
  }

  FakeForceControl controller_{fake_};
  std::unique_ptr<tarvo::ForceControl_T<6>> control_;
};

}  // namespace kelmon_test

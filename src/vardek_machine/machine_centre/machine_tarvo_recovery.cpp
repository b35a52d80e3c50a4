#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

bool MachineTarvo::MyReset() {
  VARDEK_ERROR("MyReset is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyEStop(bool /*stop*/) {
  VARDEK_ERROR("MyEStop is not supported on the real arm");
  return false;
}

bool MachineTarvo::ArmReset() {
  VARDEK_ERROR("ArmReset is not supported on the real arm");
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

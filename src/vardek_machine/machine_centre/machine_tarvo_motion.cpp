#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

bool MachineTarvo::ContinuousMoveFunc() {
  VARDEK_ERROR("ContinuousMoveFunc is not supported on the real arm");
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

bool MachineTarvo::SolveInverseKinematics(const Eigen::Matrix4d& /*pose*/,
                                          const std::vector<double>& /*seed*/,
                                          std::vector<double>& /*joints*/) {
  VARDEK_ERROR("SolveInverseKinematics is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyRS485Reader(const std::vector<uint8_t>& /*send*/,
                                 std::vector<uint8_t>& /*receive*/) {
  VARDEK_ERROR("MyRS485Reader is not supported on the real arm");
  return false;
}

bool MachineTarvo::GetDHFromRobot(DHPara& /*dh*/) {
  VARDEK_ERROR("GetDHFromRobot is not supported on the real arm");
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

// Admittance controller of force-controlled trajectories: its configuration and the records
// that its caller fills in every control cycle.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvis::arm_control::machine::force_control {

class admittanceControl {
 public:
  // Frame in which the force direction, stiffness and damping are given.
  enum CoordinateType { TOOL = 1, BASE = 3 };

  // One tool that can be mounted.
  struct ToolPara {
    uint32_t id = 0;
    std::string tool_name;
    std::vector<float> tool_com;  // centre of mass x, y, z in metres, sensor frame
    float tool_mass = 0.0f;       // kg
  };

  struct AdmittanceControlConfig {
    std::vector<float> stiffness_vec;  // x, y, z (N/m), then rotations (N·m/rad)
    std::vector<float> dumping_vec;    // N·s/m, then N·m·s/rad
    std::vector<float> mass = std::vector<float>(6, 1.0f);  // kg, then kg·m²
    // Sensor on the flange: x, y, z (m), then yaw, pitch, roll (rad) of Rz·Ry·Rx.
    std::vector<float> sensor_pose = {0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f};
    Eigen::Matrix<float, 6, 1> force_sensor_offset = Eigen::Matrix<float, 6, 1>::Zero();
    std::vector<double> reserved_vec = std::vector<double>(6, 8.72);
    double reserved_value = (1.0 / (2.0 * 3.141592653589793)) / 0.01;
    std::map<uint32_t, ToolPara> tool_list;  // keyed by tool id
    bool use_cmd_output = false;             // send the commanded joints unchanged
  };

  // Measured state of one control cycle.
  struct StateInfo {
    std::vector<double> joints;                                                    // rad
    Eigen::Matrix<float, 6, 1> sensor_force = Eigen::Matrix<float, 6, 1>::Zero();  // F, then T
  };

  // Command of one control cycle.
  struct CmdInfo {
    std::vector<float> joints;            // rad
    std::vector<float> dumping;           // along, then across the force direction
    std::vector<float> stiff;             // along, then across the force direction
    std::vector<float> cat_force_torque;  // the first three give the wanted force
    int32_t tool_id = 0;
  };
};

}  // namespace orvis::arm_control::machine::force_control

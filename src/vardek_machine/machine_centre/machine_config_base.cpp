/*
 * Fills machine_config_ from one YAML file: LoadFromFile reads the loop period, hands the
 * admittance section to its own reader, takes the remaining motion settings, and calls the derived
 * class's LoadMyConfig last. Values go straight into the shared struct, not into a temporary copy.
 * The helpers report bad input by throwing, as the YAML conversions do, and LoadFromFile turns
 * these exceptions into a log line and false.
 */
#include "vardek_machine/machine_centre/machine_config_base.h"

#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine {

namespace {

using AdmittanceControlConfig = force_control::admittanceControl::AdmittanceControlConfig;
using ToolPara = force_control::admittanceControl::ToolPara;

// Fixed height of the sensor above the flange, in metres.
constexpr float kSensorHeight = 0.03f;

double DegToRad(double degrees) { return degrees / 180.0 * 3.141592653589793; }

// The finite test matters for infinity, which would pass the comparison with zero; NaN fails both.
bool IsPositiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

// x, y, z, then the angles a, b, c of R = Rz(a)·Ry(b)·Rx(c) of the rotation vector's rotation.
std::vector<float> SensorPoseFromRotationVector(const std::vector<float>& r_vec) {
  if (r_vec.size() < 3) {
    throw std::out_of_range("sensor_r_vec must contain at least 3 element!");
  }
  const Eigen::Vector3d r(r_vec[0], r_vec[1], r_vec[2]);
  const double angle = r.norm();
  // Dividing a zero vector by its norm would give NaN. Angle 0 with a zero axis still yields the
  // identity matrix, so a zero r_vec means no rotation.
  const Eigen::Vector3d axis = angle > 0.0 ? Eigen::Vector3d(r / angle) : Eigen::Vector3d::Zero();
  // Axes 2, 1, 0 put the z angle first: r_vec {0, 0, 1.5708} gives the pose {0, 0, 0.03, 1.5708,
  // 0, 0}.
  const Eigen::Vector3d zyx =
      Eigen::AngleAxisd(angle, axis).toRotationMatrix().eulerAngles(2, 1, 0);
  return {0.0f,
          0.0f,
          kSensorHeight,
          static_cast<float>(zyx[0]),
          static_cast<float>(zyx[1]),
          static_cast<float>(zyx[2])};
}

// All four keys are required: a missing or unconvertible one throws, which fails the whole load
// and not just this tool.
ToolPara ReadTool(const YAML::Node& entry) {
  ToolPara tool;
  tool.id = entry["id"].as<uint32_t>();
  tool.tool_com = entry["tool_com"].as<std::vector<float>>();
  if (tool.tool_com.size() < 3) {
    throw std::out_of_range("tool_com must contain at least 3 element!");
  }
  tool.tool_mass = entry["tool_mass"].as<float>();
  tool.tool_name = entry["tool_name"].as<std::string>();
  return tool;
}

void ReadAdmittanceSection(const YAML::Node& section, MachineConfigBase::MachineConfig& config) {
  AdmittanceControlConfig& admittance = config.admittance_control_config;
  admittance.dumping_vec = section["dumping_vec"].as<std::vector<float>>();
  admittance.mass = section["mass"].as<std::vector<float>>();
  admittance.stiffness_vec = section["stiffness_vec"].as<std::vector<float>>();
  const auto offset = section["force_sensor_offset"].as<std::vector<float>>();
  // The map below reads six floats from a bare pointer with no length of its own, so a shorter
  // list would be read past its end.
  if (offset.size() != 6) {
    throw std::runtime_error("force_sensor_offset must contain 6 element!");
  }
  admittance.force_sensor_offset = Eigen::Map<const Eigen::Matrix<float, 6, 1>>(offset.data());
  const auto r_vec = section["sensor_r_vec"].as<std::vector<float>>();
  config.enalbe_contact_first_point = section["enalbe_contact_first_point"].as<bool>();
  config.enable_admittance_control = section["enable_admittance_control"].as<bool>();
  config.enable_filter = section["enable_filter"].as<bool>();
  admittance.use_cmd_output = section["use_cmd_output"].as<bool>();

  admittance.sensor_pose = SensorPoseFromRotationVector(r_vec);

  const YAML::Node tools = section["tool_list"];
  // The list is optional, but a key written without a value is a defined null node and fails the
  // sequence check; an empty list passes.
  if (!tools) return;
  if (!tools.IsSequence()) throw std::runtime_error("tool_list must be a sequence");
  for (const YAML::Node& entry : tools) {
    ToolPara tool = ReadTool(entry);
    // A later entry with the same id replaces the earlier one.
    admittance.tool_list[tool.id] = std::move(tool);
  }
}

}  // namespace

bool MachineConfigBase::LoadFromFile(const std::string& path) {
  std::error_code error;
  // The error_code overload answers false instead of throwing when the path can't be queried,
  // which matters because this call is outside the try block.
  if (!std::filesystem::exists(path, error)) {
    VARDEK_ERROR("path of config file {} not exist", path);
    return false;
  }
  try {
    const YAML::Node root = YAML::LoadFile(path);
    const YAML::Node machine = root["machine_config"];
    machine_config_.control_loop_ms = machine["control_loop_ms"].as<int>();
    ReadAdmittanceSection(root["admittance_control_config"], machine_config_);
    // Without this key the path already in the struct stays in force.
    if (const YAML::Node dh_path = machine["dh_config_path"]) {
      machine_config_.dh_config_path = dh_path.as<std::string>();
    }
    machine_config_.retry_num = machine["retry_num"].as<int>();
    // The count includes the first attempt: with 0, the loops in MoveJ and RunAttempts would end
    // before moving.
    VARDEK_CHECK(machine_config_.retry_num >= 1);
    machine_config_.interp_method = machine["interp_method"].as<int>();
    machine_config_.max_angle_acc = DegToRad(machine["max_angle_acc_deg"].as<double>());
    machine_config_.max_angle_vel = DegToRad(machine["max_angle_vel_deg"].as<double>());
  } catch (const std::exception& e) {
    VARDEK_ERROR("read {} of machine config failed", e.what());
    return false;
  }
  // MoveIt multiplies this by 0.001 to get the interpolation step, so 0 would mean a step of zero
  // seconds.
  VARDEK_CHECK(machine_config_.control_loop_ms >= 1);
  // YAML can spell infinity and NaN as numbers, so a successful conversion doesn't prove that the
  // limit is usable for retiming.
  VARDEK_CHECK(IsPositiveFinite(machine_config_.max_angle_vel));
  VARDEK_CHECK(IsPositiveFinite(machine_config_.max_angle_acc));
  VARDEK_CHECK(LoadMyConfig(path));
  return true;
}

}  // namespace orvis::arm_control::machine

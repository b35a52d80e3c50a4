/*
 * Fills param_ from the node's ROS parameters. RosCommunication::ReadParam walks a fixed list of
 * names, and each entry goes through ReadParameter, which turns exceptions into a logged failure,
 * to ReadValue, which declares the parameter and reads it back into its field. Whatever the field
 * holds beforehand is the parameter's default. Once the whole list has been read, the four
 * configuration paths are resolved against config_dir_.
 */
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace orvis::arm_control::ros_centre {

namespace {

// Declares `name` with the field's value as default, then reads the effective value into it.
template <typename T>
bool ReadValue(rclcpp::Node& node, const std::string& name, T& field) {
  // The default also fixes the parameter's type, so a launch value of 1 for a double field throws
  // here, while 1.0 is accepted. Declaring a name twice on one node throws too, which
  // ReadParameter reports as a failed read.
  node.declare_parameter(name, field);
  return node.get_parameter(name, field);
}

// Integers go through the parameter's 64 bits: a value beyond 32 bits is refused, not cut.
bool ReadValue(rclcpp::Node& node, const std::string& name, int32_t& field) {
  // The int64_t variable selects the template above, because it cannot bind to this overload's
  // int32_t&; with an int32_t the call would recurse.
  int64_t value = field;
  if (!ReadValue(node, name, value)) return false;
  // 2147483647 still passes and 2147483648 is refused; the field then keeps its default.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    VARDEK_ERROR("parameter {} value {} does not fit 32 bits", name, value);
    return false;
  }
  field = static_cast<int32_t>(value);
  return true;
}

// One parameter, with its success or failure line. A launch value of the wrong type is a
// failed read, logged with the ROS layer's reason.
template <typename T>
bool ReadParameter(rclcpp::Node& node, const std::string& name, T& field) {
  bool read = false;
  try {
    read = ReadValue(node, name, field);
  } catch (const std::exception& error) {
    VARDEK_ERROR("parameter {} refused: {}", name, error.what());
  }
  if (!read) {
    VARDEK_INFO("Read {} failed", name);
    return false;
  }
  // Logged before ReadParam joins the paths, so a configuration path appears here as it was given.
  VARDEK_INFO("Read {} success value is {}", name, field);
  return true;
}

// A relative file lies in the directory, an absolute one stays, an empty one is the directory
// with a trailing separator.
std::string InDirectory(const std::string& dir, const std::string& file) {
  return (std::filesystem::path(dir) / file).string();
}

}  // namespace

bool RosCommunication::ReadParam() {
  RosParam& p = param_;
  p.config_dir = config_dir_;
  rclcpp::Node& node = *this;
  // The && chain stops at the first failed read: the names after it are neither declared nor
  // logged, so the last failure line names the parameter that ended the reading.
  const bool all_read =
      ReadParameter(node, "machine_config_path", p.machine_config_path) &&
      ReadParameter(node, "flow_config_path", p.flow_config_path) &&
      ReadParameter(node, "force_sensor_config_path", p.force_sensor_config_path) &&
      ReadParameter(node, "chassis_control_config_path", p.chassis_control_config_path) &&
      ReadParameter(node, "joint_state_name", p.joint_state_name) &&
      ReadParameter(node, "drag_button_status_name", p.drag_button_status_name) &&
      ReadParameter(node, "force_torque_cat_name", p.force_torque_cat_name) &&
      ReadParameter(node, "force_torque_ext_name", p.force_torque_ext_name) &&
      ReadParameter(node, "continuous_service_name", p.continuous_service_name) &&
      ReadParameter(node, "e_stop_service_name", p.e_stop_service_name) &&
      ReadParameter(node, "drag_service_name", p.drag_service_name) &&
      ReadParameter(node, "ctrl_tool_service_name", p.ctrl_tool_service_name) &&
      ReadParameter(node, "force_p2p_service_name", p.force_p2p_service_name) &&
      ReadParameter(node, "dh_para_service", p.dh_para_service) &&
      ReadParameter(node, "move_j_service_name", p.move_j_service_name) &&
      ReadParameter(node, "motor_ctrl_service_name", p.motor_ctrl_service_name) &&
      ReadParameter(node, "arm_config_set_service_name", p.arm_config_set_service_name) &&
      ReadParameter(node, "force_config_service_name", p.force_config_service_name) &&
      ReadParameter(node, "force_enable_service_name", p.force_enable_service_name) &&
      ReadParameter(node, "action_name", p.action_name) &&
      ReadParameter(node, "continuous_control_topic", p.continuous_control_topic) &&
      ReadParameter(node, "motor_speed_topic", p.motor_speed_topic) &&
      ReadParameter(node, "motor_angle_topic", p.motor_angle_topic) &&
      ReadParameter(node, "get_angle_try_num", p.get_angle_try_num) &&
      ReadParameter(node, "reach_angle_try_num", p.reach_angle_try_num) &&
      ReadParameter(node, "angle_delta_deg", p.angle_delta_deg) &&
      ReadParameter(node, "save_debug", p.save_debug) &&
      ReadParameter(node, "save_input", p.save_input) &&
      ReadParameter(node, "save_input_path", p.save_input_path) &&
      ReadParameter(node, "mpc_arm_control", p.mpc_arm_control) &&
      ReadParameter(node, "mpc_car_control", p.mpc_car_control) &&
      ReadParameter(node, "angle_res", p.angle_res);
  // On failure param_ keeps the values read so far, with its configuration paths not yet joined.
  if (!all_read) return false;
  // Only param_ receives the joined paths; the declared ROS parameters keep the given text. With
  // config_dir_ /opt/cfg, arm.yaml becomes /opt/cfg/arm.yaml. save_input_path is not in this list
  // and stays as read.
  for (std::string* path : {&p.machine_config_path, &p.flow_config_path,
                            &p.force_sensor_config_path, &p.chassis_control_config_path}) {
    *path = InDirectory(config_dir_, *path);
  }
  return true;
}

}  // namespace orvis::arm_control::ros_centre

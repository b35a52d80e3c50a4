/*
 * Checks how the node reads its parameters: the values it ends up with, the order of reading and
 * how a bad value ends it. The fixture starts ROS with exact arguments and lets the node read for
 * a chosen directory; the tests then look at the node's parameter fields and at the "Read ..."
 * lines in the captured log. The list of default lines also gives the positions that the refused
 * cases count against, so a change in the reading order touches both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_fixtures.h"

namespace node_test {
namespace {

// The success lines of a node started without any parameter, in the order of reading.
const std::vector<std::string> kDefaultLines = {
    "Read machine_config_path success value is ",
    "Read flow_config_path success value is ",
    "Read force_sensor_config_path success value is ",
    "Read chassis_control_config_path success value is ",
    "Read joint_state_name success value is /joint_states",
    "Read drag_button_status_name success value is /robot/drag_button",
    "Read force_torque_cat_name success value is /robot/force_torque/cat",
    "Read force_torque_ext_name success value is /robot/force_torque/ext",
    "Read continuous_service_name success value is /robot/canfd_open",
    "Read e_stop_service_name success value is /robot/estop_service",
    "Read drag_service_name success value is /robot/drag_service",
    "Read ctrl_tool_service_name success value is /robot/ctrl_tool_service",
    "Read force_p2p_service_name success value is /robot/force_p2p_service",
    "Read dh_para_service success value is /robot/get_DH_para_service",
    "Read move_j_service_name success value is /robot/movj_service",
    "Read motor_ctrl_service_name success value is /robot/servo_motor_ctrl",
    "Read arm_config_set_service_name success value is /robot/arm_config_set_service",
    "Read force_config_service_name success value is /robot/force_ctrl_config_service",
    "Read force_enable_service_name success value is /robot/force_position_enable_service",
    "Read action_name success value is /robot/follow_joint_trajectory",
    "Read continuous_control_topic success value is /robot/movj_canfd",
    "Read motor_speed_topic success value is /robot/servo_motor_ctrl_topic",
    "Read motor_angle_topic success value is /robot/servo_ctrl_topic_new",
    "Read get_angle_try_num success value is 20",
    "Read reach_angle_try_num success value is 3",
    "Read angle_delta_deg success value is 0.17453292519943295",
    "Read save_debug success value is false",
    "Read save_input success value is true",
    "Read save_input_path success value is "
    "/opt/vardek/rosbag-donot-touch-me-v2/camera/other/arm_driver",
    "Read mpc_arm_control success value is false",
    "Read mpc_car_control success value is false",
    "Read angle_res success value is 0.1",
};

// Keeps the order of logging and both outcomes, success and failure. The space in the prefix
// matters: "ReadParam() failed file " starts with "Read" too but is left out, so the lines count
// parameters alone.
std::vector<std::string> ReadLines(const test_support::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& message : Messages(log)) {
    if (message.rfind("Read ", 0) == 0) lines.push_back(message);
  }
  return lines;
}

// Goes round StartRos, so neither the sandbox's arguments nor the capture node comes in: a test
// sees just the overrides it passes.
class Parameters : public NodeTest {
 protected:
  // ROS with exactly `arguments`, and the node read in `dir`.
  bool Read(const std::vector<std::string>& arguments, const std::string& dir = "/cfg") {
    // ROS takes the arguments before the node exists, because the node gets its overrides from
    // them.
    ros_.emplace(arguments);
    node_ = std::make_shared<TestNode>(devices_.Factory());
    return node_->ReadParamIn(dir);
  }
};

TEST_F(Parameters, WithoutOverridesEveryDefaultIsReadInOrder) {
  ASSERT_TRUE(Read({}));
  EXPECT_EQ(ReadLines(log_), kDefaultLines);
  const TestNode::RosParam& p = node_->param_;
  for (const std::string& path : {p.machine_config_path, p.flow_config_path,
                                  p.force_sensor_config_path, p.chassis_control_config_path}) {
    // The default is empty, as its logged line shows, and is still joined to the directory, which
    // leaves "/cfg/".
    EXPECT_EQ(path, "/cfg/");
  }
  EXPECT_EQ(p.config_dir, "/cfg");
  // These fields are filled as well, though the exact match above shows that reading them logs no
  // "Read" line.
  EXPECT_EQ(p.tool_status_name, "/robot/tool_status_topic");
  EXPECT_EQ(p.cmd_vel_name, "/cmd_vel");
  EXPECT_EQ(p.jog_position_move_service_name, "/robot/jog_position_move_service");
}

TEST_F(Parameters, ARelativePathLiesInTheDirectoryAndAnAbsoluteOneStays) {
  ASSERT_TRUE(Read({"--ros-args", "-p", "machine_config_path:=machine.yaml", "-p",
                    "flow_config_path:=/etc/flow.yaml"}));
  EXPECT_EQ(node_->param_.machine_config_path, "/cfg/machine.yaml");
  EXPECT_EQ(node_->param_.flow_config_path, "/etc/flow.yaml");
}

TEST_F(Parameters, TheParamsFileNamesTheFourFiles) {
  const std::string dir = sandbox_.ConfigDir().string();
  ASSERT_TRUE(Read(sandbox_.NodeArguments(), dir));
  const TestNode::RosParam& p = node_->param_;
  EXPECT_EQ(p.machine_config_path, dir + "/machine_config.yaml");
  EXPECT_EQ(p.flow_config_path, dir + "/flow_trace_config.yaml");
  EXPECT_EQ(p.force_sensor_config_path, dir + "/force_sensor_config.yaml");
  EXPECT_EQ(p.chassis_control_config_path, dir + "/chassis_control_config.yaml");
  EXPECT_EQ(p.save_input_path, sandbox_.SaveInputPath().string());
}

TEST_F(Parameters, AngleDeltaIsKeptAsGiven) {
  ASSERT_TRUE(Read({"--ros-args", "-p", "angle_delta_deg:=10.0"}));
  // Stored without conversion: 10.0 stays 10.0 and does not become about 0.1745, its value in
  // radians.
  EXPECT_EQ(node_->param_.angle_delta_deg, 10.0);
}

struct RefusedCase {
  const char* name;
  const char* override_;
  const char* failed_line;
  size_t lines_before;  // success lines before the failure
};

class RefusedParameter : public Parameters, public ::testing::WithParamInterface<RefusedCase> {};

// Reading stops at the first refusal, so the failure is the last line and later parameters log
// nothing. The machine path was read before that but is joined to the directory only after a
// complete reading: it stays "machine.yaml" instead of becoming "/cfg/machine.yaml".
TEST_P(RefusedParameter, EndsTheReadingAndLeavesThePathsAlone) {
  EXPECT_FALSE(
      Read({"--ros-args", "-p", GetParam().override_, "-p", "machine_config_path:=machine.yaml"}));
  const std::vector<std::string> lines = ReadLines(log_);
  // Fatal on a mismatch, which also keeps back() off an empty list.
  ASSERT_EQ(lines.size(), GetParam().lines_before + 1);
  EXPECT_EQ(lines.back(), GetParam().failed_line);
  EXPECT_EQ(node_->param_.machine_config_path, "machine.yaml");
}

// Each count is the parameter's zero-based place in kDefaultLines: angle_res is the last of 32
// lines, so 31 come before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedParameter,
    ::testing::Values(
        // An integer where a double is declared.
        RefusedCase{"integer_for_a_double", "angle_res:=1", "Read angle_res failed", 31},
        RefusedCase{"integer_for_a_bool", "save_debug:=3", "Read save_debug failed", 26},
        // Beyond the field's 32 bits.
        RefusedCase{"integer_too_large", "get_angle_try_num:=5000000000",
                    "Read get_angle_try_num failed", 23}),
    [](const auto& info) { return std::string(info.param.name); });

// Init gives up before it chooses a machine, so the line about the type is absent.
TEST_F(Parameters, ARefusedParameterFailsInit) {
  StartRos({"-p", "angle_res:=1"});
  EXPECT_FALSE(node_->Init(sandbox_.ConfigDir().string(), true));
  EXPECT_EQ(CountLines(log_, "ReadParam() failed file "), 1);
  EXPECT_EQ(CountLines(log_, "select type machine"), 0);
}

}  // namespace
}  // namespace node_test

/*
 * Feeds scripted status and force samples into the fake devices and compares what the node
 * publishes on four topics. The fixture subscribes first, then initialises the node, and Feed
 * passes samples on one at a time. To show that something was not published, Settle sends a
 * complete sentinel sample behind the one under test: once the sentinel has arrived on a topic,
 * anything sent earlier on that topic is there too. Wrenches come from the force sensor instead of
 * the status samples and are therefore tested separately.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "node_fixtures.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"

namespace node_test {
namespace {

using geometry_msgs::msg::WrenchStamped;
using sensor_msgs::msg::JointState;
using std_msgs::msg::Bool;
using test_support::Captured;
using test_support::ScriptedForceSensor;

constexpr auto kTimeout = std::chrono::seconds(10);

// The lists share no values, so a list published in the wrong field shows up in the comparison.
const std::vector<double> kJoints = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
const std::vector<double> kEfforts = {1, 2, 3, 4, 5, 6};
const std::vector<double> kVelocities = {-1, -2, -3, -4, -5, -6};
const std::vector<double> kExternal = {7, 8, 9, 10, 11, 12};
const std::vector<std::string> kNames = {"joint1", "joint2", "joint3",
                                         "joint4", "joint5", "joint6"};

// Builds a sample in which a part marked invalid still carries its values, so a node that ignored
// the flag would publish them and fail the test. A key_state of -1 gives an invalid button, 0 a
// valid released one and 1 a valid pressed one.
MachineBase::Info Sample(bool joint, bool effort, bool velocity, int key_state, bool external) {
  MachineBase::Info info;
  // A quarter has an exact binary form, so the stamp must split into exactly 12 s and 250000000
  // ns.
  info.time_stamp = 12.25;
  info.joint = {{joint, kJoints}};
  info.effort = {{effort, kEfforts}};
  info.joint_vel = {{velocity, kVelocities}};
  info.key_state.valid = key_state >= 0;
  info.key_state.state = key_state == 1;
  info.ext_effort = {{external, kExternal}};
  return info;
}

// Every part valid and the button pressed: published on all three topics.
MachineBase::Info Sentinel() {
  MachineBase::Info info = Sample(true, true, true, 1, true);
  // Differs from the stamp in Sample, because Feed recognises a sample by its stamp.
  info.time_stamp = 99.5;
  return info;
}

class StatePublishing : public NodeTest {
 protected:
  void SetUp() override {
    StartRos();
    // The subscriptions exist before Init, so the node cannot publish ahead of them.
    joint_states_ = capture_->Capture<JointState>("/joint_states");
    buttons_ = capture_->Capture<Bool>("/robot/drag_button");
    external_ = capture_->Capture<JointState>("/robot/force_torque/ext");
    wrenches_ = capture_->Capture<WrenchStamped>("/robot/force_torque/cat");
    ASSERT_TRUE(node_->Init(sandbox_.ConfigDir().string(), true));
  }

  // Hands `info` to the machine and waits until the node has taken it out of the machine's
  // single-slot queue, so that the next sample cannot replace it. The machine fills its second
  // queue after the first: once that holds `info`, an empty first queue means taken.
  void Feed(const MachineBase::Info& info) {
    devices_.FeedStatus(info);
    const test_support::FakeMachine& machine = *devices_.Machine(0);
    ASSERT_TRUE(WaitUntil([&] {
      MachineBase::Info latest;
      return machine.second_status_queue_ptr_->TryFront(latest) &&
             latest.time_stamp == info.time_stamp && machine.status_queue_ptr_->Size() == 0;
    }));
  }

  // Feeds the sentinel after what came before and waits until all three topics have it, so
  // that everything published before has arrived.
  void Settle(size_t joint_states, size_t buttons, size_t external) {
    // The arguments count the messages expected before the sentinel, which adds one to each topic.
    // For joints alone, Settle(1, 0, 0) waits for 2, 1 and 1 messages.
    Feed(Sentinel());
    ASSERT_TRUE(joint_states_->WaitForCount(joint_states + 1, kTimeout));
    ASSERT_TRUE(buttons_->WaitForCount(buttons + 1, kTimeout));
    ASSERT_TRUE(external_->WaitForCount(external + 1, kTimeout));
  }

  std::shared_ptr<Captured<JointState>> joint_states_;
  std::shared_ptr<Captured<Bool>> buttons_;
  std::shared_ptr<Captured<JointState>> external_;
  std::shared_ptr<Captured<WrenchStamped>> wrenches_;
};

// One sample and what it should produce. The first group of fields goes to Sample, the second
// describes the messages.
struct SampleCase {
  const char* name;
  bool joint, effort, velocity;
  int key_state;  // -1 invalid, 0 released, 1 pressed
  bool external;
  // What arrives: joint states (0 or 1) with effort and velocity lists, button values.
  size_t joint_states;
  bool with_effort, with_velocity;
  std::vector<bool> buttons;
};

class SamplePublishing : public StatePublishing,
                         public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SamplePublishing, PublishesTheValidParts) {
  const SampleCase& c = GetParam();
  Feed(Sample(c.joint, c.effort, c.velocity, c.key_state, c.external));
  const size_t external = c.external ? 1 : 0;
  Settle(c.joint_states, c.buttons.size(), external);

  const std::vector<JointState> states = joint_states_->Messages();
  // An exact count also catches a surplus message. The sample's message, if there is one, is at
  // the front and the sentinel's at the back.
  ASSERT_EQ(states.size(), c.joint_states + 1);
  if (c.joint_states == 1) {
    const JointState& state = states.front();
    EXPECT_EQ(state.name, kNames);
    EXPECT_EQ(state.position, kJoints);
    // An invalid part leaves its list empty; it is not filled with zeros.
    EXPECT_EQ(state.effort, c.with_effort ? kEfforts : std::vector<double>{});
    EXPECT_EQ(state.velocity, c.with_velocity ? kVelocities : std::vector<double>{});
    EXPECT_EQ(state.header.stamp.sec, 12);
    EXPECT_EQ(state.header.stamp.nanosec, 250000000u);
    EXPECT_EQ(state.header.frame_id, "");
  }
  const std::vector<Bool> buttons = buttons_->Messages();
  ASSERT_EQ(buttons.size(), c.buttons.size() + 1);
  // The loop stops before the sentinel's value, which is the last one.
  for (size_t i = 0; i < c.buttons.size(); ++i) EXPECT_EQ(buttons[i].data, c.buttons[i]);

  const std::vector<JointState> torques = external_->Messages();
  ASSERT_EQ(torques.size(), external + 1);
  if (c.external) {
    // External torques travel in the effort field alone, so names and positions stay empty.
    EXPECT_EQ(torques.front().effort, kExternal);
    EXPECT_TRUE(torques.front().name.empty());
    EXPECT_TRUE(torques.front().position.empty());
    EXPECT_EQ(torques.front().header.stamp.sec, 12);
  }
}

// Valid effort and velocity without valid joints give no joint state, because the message depends
// on the joints. The button and the external torques are independent of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplePublishing,
    ::testing::Values(
        SampleCase{"everything", true, true, true, 1, true, 1, true, true, {true}},
        SampleCase{"joints_alone", true, false, false, -1, false, 1, false, false, {}},
        SampleCase{"effort_without_velocity", true, true, false, -1, false, 1, true, false, {}},
        SampleCase{"velocity_without_effort", true, false, true, -1, false, 1, false, true, {}},
        SampleCase{"no_joints_no_joint_state", false, true, true, -1, false, 0, false, false, {}},
        SampleCase{"button_released", false, false, false, 0, false, 0, false, false, {false}},
        SampleCase{"external_torques_alone", false, false, false, -1, true, 0, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatePublishing, AWrenchComesOnlyOfAMeasuredSampleWithThreeAxesEach) {
  ScriptedForceSensor& sensor = *devices_.Sensor(0);
  ScriptedForceSensor::Info unmeasured;
  ScriptedForceSensor::Info short_sample = ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6);
  // Shortens the force and leaves the torque at three axes, so the force length is the one thing
  // wrong with this sample.
  short_sample.cat_info.force.resize(2);
  sensor.Script({unmeasured, short_sample});
  // First the sensor must have handed over both samples, then the node must have emptied its
  // queue. In the opposite order the queue could look empty before the samples reach it.
  ASSERT_TRUE(WaitUntil([&] { return sensor.Pending() == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return node_->force_info_queue_->Size() == 0; }));

  sensor.Script({ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6, 7.5)});
  ASSERT_TRUE(wrenches_->WaitForCount(1, kTimeout));
  const std::vector<WrenchStamped> wrenches = wrenches_->Messages();
  // A wrench made from either of the first two samples would have come earlier and would change
  // the count or the values below.
  ASSERT_EQ(wrenches.size(), 1u);
  const auto& w = wrenches.front().wrench;
  EXPECT_EQ(
      std::vector<double>({w.force.x, w.force.y, w.force.z, w.torque.x, w.torque.y, w.torque.z}),
      std::vector<double>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(wrenches.front().header.stamp.sec, 7);
  EXPECT_EQ(wrenches.front().header.stamp.nanosec, 500000000u);
}

TEST_F(StatePublishing, StatusSamplesWithoutAForceSampleGiveNoWrench) {
  Feed(Sentinel());
  // The sentinel fed above is itself expected once on each of the three topics; a second one marks
  // the end.
  Settle(1, 1, 1);
  EXPECT_EQ(wrenches_->Count(), 0u);
}

}  // namespace
}  // namespace node_test

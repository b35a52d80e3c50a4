// The joint-space force control: measured torques, and the joint arrays of five, six and seven
// axes.
#include <gmock/gmock.h>

#include "force_control/force_control_fixture.h"
#include "json_test_util.h"
#include "kelmon_sdk/force_control.h"

namespace kelmon_test {
namespace {

using tarvo::FrameType;
using Triple = std::array<double, 3>;

// Checks that end torques are read from the key of the chosen frame, that a faulty reply fills
// only the parts before its fault, and that joint arrays follow the axis count. Each test sets or
// keeps a reply on the fake controller, reads it through a Torques object, and compares the arrays
// and the error code. Torques starts with marker values, so a test can tell a part that was stored
// from one left alone.
template <std::uint16_t DoF>
struct Torques {
  std::array<double, DoF> joint;
  std::array<double, DoF> external;
  Triple torque;
  Triple force;

  Torques() {
    // The marker is -1 because zero is a valid reading, which expectAxes expects; the replies in
    // these tests hold no negative numbers.
    joint.fill(-1);
    external.fill(-1);
    torque.fill(-1);
    force.fill(-1);
  }

  std::error_code read(tarvo::ForceControl_T<DoF>& control, FrameType frame) {
    // Starting from 99 makes a successful read prove that it clears the code.
    std::error_code ec = code(99);
    control.getEndTorque(frame, joint, external, torque, force, ec);
    return ec;
  }
};

using EndTorqueTest = ForceControlTest;

TEST_F(EndTorqueTest, FramesChooseTheKey) {
  const std::pair<FrameType, const char*> keys[] = {
      {FrameType::world, "eci.fc.end_torque.ref_world"},
      {FrameType::flange, "eci.fc.end_torque.ref_flange"},
      {FrameType::tool, "eci.fc.end_torque.ref_tcp"},
  };
  for (const auto& [frame, key] : keys) {
    // The external torques reverse the joint ones and the triples share no number, so swapped
    // parts would show.
    controller_.setEndTorque(
        key, FakeForceControl::endTorqueReply({1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {7, 8, 9},
                                              {10, 11, 12}));
    Torques<6> read;
    EXPECT_FALSE(read.read(*control_, frame));
    EXPECT_EQ(read.joint, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(read.external, (std::array<double, 6>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(read.torque, (Triple{7, 8, 9}));
    EXPECT_EQ(read.force, (Triple{10, 11, 12}));
    EXPECT_THAT(received("g", key), ::testing::ElementsAre(Json::Value()));
  }
  const std::size_t sent = requestCount();
  // These frames have no key: the call gives 259 before anything is sent, as the unchanged request
  // count shows, and leaves the joints alone.
  for (FrameType frame : {FrameType::base, FrameType::wobj, FrameType::path, FrameType::rail,
                          static_cast<FrameType>(9)}) {
    Torques<6> read;
    EXPECT_EQ(read.read(*control_, frame), code(259));
    EXPECT_THAT(read.joint, ::testing::Each(-1.0));
  }
  EXPECT_EQ(requestCount(), sent);
}

TEST_F(EndTorqueTest, RepliesFillWhatTheyHold) {
  const char* const key = "eci.fc.end_torque.ref_tcp";
  Json::Value longJoint =
      FakeForceControl::endTorqueReply({1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0}, {}, {});
  Json::Value shortExternal =
      FakeForceControl::endTorqueReply({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}, {1, 1, 1}, {2, 2, 2});
  Json::Value noTorque =
      FakeForceControl::endTorqueReply({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {}, {2, 2, 2});
  noTorque["cart"].removeMember("torque");
  // The flags follow the order of filling: joint, external, force, torque. The first bad part ends
  // the read with 261 and keeps what was stored before it. A bare 5 is passed on as the code,
  // while a bare 0 gives 261, since success without data is no reading.
  const struct {
    const char* label;
    Json::Value reply;
    int code;
    bool joint, external, force, torque;  // filled
  } rows[] = {
      {"eight joints", longJoint, 0, true, true, true, true},
      {"short external", shortExternal, 261, true, false, false, false},
      {"no torque", noTorque, 261, true, true, true, false},
      {"zero", 0, 261, false, false, false, false},
      {"code", 5, 5, false, false, false, false},
      {"error object", parseJson(R"({"error": 5})"), 261, false, false, false, false},
      {"text joints", parseJson(R"({"joint": "1,2,3,4,5,6"})"), 261, false, false, false, false},
      {"a null joint",
       [&] {
         Json::Value reply = longJoint;
         // JsonCpp's asDouble turns null into 0.0, so the entry's kind has to be checked before it
         // is converted.
         reply["joint"][2] = Json::Value();
         return reply;
       }(),
       261, false, false, false, false},
      {"a boolean force",
       [&] {
         Json::Value reply = longJoint;
         // A boolean would likewise convert, to 1.0, and pass for a force.
         reply["cart"]["force"][1] = true;
         return reply;
       }(),
       261, true, true, false, false},
      {"cart not an object",
       [&] {
         Json::Value reply = longJoint;
         // JsonCpp does not allow looking up a name in an array, so the kind of cart must be known
         // before force is sought.
         reply["cart"] = Json::Value(Json::arrayValue);
         return reply;
       }(),
       261, true, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    controller_.setEndTorque(key, row.reply);
    Torques<6> read;
    EXPECT_EQ(read.read(*control_, FrameType::tool).value(), row.code);
    EXPECT_EQ(read.joint[5] != -1.0, row.joint);
    EXPECT_EQ(read.external[0] != -1.0, row.external);
    // In the boolean row the bad entry is force[1], so an untouched force[0] shows that a triple
    // is stored whole or not at all.
    EXPECT_EQ(read.force[0] != -1.0, row.force);
    EXPECT_EQ(read.torque[0] != -1.0, row.torque);
  }
}

template <std::uint16_t DoF>
void expectAxes(FakeController& fake, const std::shared_ptr<tarvo::KService>& service) {
  FakeForceControl controller(fake, DoF);
  tarvo::ForceControl_T<DoF> control(service);
  std::array<double, DoF> values;
  values.fill(1.5);
  std::error_code ec;
  control.setJointStiffness(values, ec);
  control.setJointMaxEnergy(values, ec);
  // A failure here leaves only this helper, so the next axis count still runs.
  ASSERT_FALSE(ec);
  const ForceControlRecord record = controller.record();
  // The size shows that the whole array was sent: 5 or 7 values, not a fixed 6.
  EXPECT_EQ(record.settings.at("joint_stiff")["values"].size(), DoF);
  EXPECT_EQ(record.settings.at("joint_energy_max")["values"].size(), DoF);
  Torques<DoF> read;
  EXPECT_FALSE(read.read(control, FrameType::world));
  EXPECT_THAT(read.joint, ::testing::Each(0.0));
}

// Derives from ControllerTest because ForceControlTest would already put a six-axis fake and
// control on the same controller.
class AxisCountTest : public ControllerTest {};

TEST_F(AxisCountTest, FiveAndSevenAxes) {
  expectAxes<5>(fake_, service_);
  expectAxes<7>(fake_, service_);
}

}  // namespace
}  // namespace kelmon_test

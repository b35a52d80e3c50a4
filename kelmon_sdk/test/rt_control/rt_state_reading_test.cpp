// State reading through the real-time controller, on the receiver it shares with the robot.
#include "motion_control_rt/rt_loop_impl.h"
#include "rt_fixture.h"

namespace kelmon_test {
namespace {

using testing::HasSubstr;

TEST_F(RtControlTest, StateReadingStartsOnceForOneSetOfFields) {
  std::size_t before = fake_.requests().size();
  // An empty list of fields is accepted but starts nothing: no request goes out.
  controller_->startReceiveRobotState({});
  EXPECT_EQ(fake_.requests().size(), before);

  fake_.setPublication({Publication::Pace::rate, 1ms, 5ms});
  ASSERT_NO_THROW(controller_->startReceiveRobotState({"q_m", "tau_m"}));
  EXPECT_EQ(request("eci.fields.out", Channel::main).params["eci.fields.out"],
            texts({"q_m", "tau_m"}));
  EXPECT_EQ(request("eci.pub.start", Channel::main).params["eci.pub.start"], 1);
  EXPECT_TRUE(receiver_.isReceiving());

  before = fake_.requests().size();
  // The fields are compared as a set: another order and a repeated "tau_m" still name the two
  // already being received, so the call does nothing. The smaller set {"q_m"} below differs and is
  // refused.
  EXPECT_NO_THROW(controller_->startReceiveRobotState({"tau_m", "q_m", "tau_m"}));
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_THAT([&] { controller_->startReceiveRobotState({"q_m"}); },
              testing::ThrowsMessage<tarvo::RealtimeStateException>(
                  HasSubstr("Client has already start receiving state data")));

  arm_.setJointPositions({1, 2, 3, 4, 5, 6});
  std::array<double, 6> joints{};
  // Packets published before the new positions may be read first, so the update is repeated until
  // the last joint shows 6.
  ASSERT_TRUE(eventually([&] {
    controller_->updateRobotState();
    return controller_->getStateData("q_m", joints) == 0 && joints[5] == 6.0;
  }));
  // Nothing within 3 ms: no error, the values stay.
  fake_.stopPublishing();
  // These zeros are never published; if they reached the controller, joints[5] would no longer be
  // 6.
  arm_.setJointPositions({0, 0, 0, 0, 0, 0});
  EXPECT_NO_THROW(controller_->updateRobotState());
  EXPECT_EQ(controller_->getStateData("q_m", joints), 0);
  EXPECT_EQ(joints[5], 6.0);
  double notAnArray = 0.0;
  // "q_m" holds an array of six, so reading it into a single double returns -1 and does not throw.
  EXPECT_EQ(controller_->getStateData("q_m", notAnArray), -1);

  controller_->stopReceiveRobotState();
  request("eci.pub.stop", Channel::main);
  EXPECT_FALSE(receiver_.isReceiving());
  before = fake_.requests().size();
  // A second stop finds nothing to stop and sends no request.
  controller_->stopReceiveRobotState();
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_THAT(
      [&] { controller_->updateRobotState(); },
      testing::ThrowsMessage<tarvo::RealtimeStateException>(HasSubstr("Not start receiving data")));
}

TEST_F(RtControlTest, FieldsAreCheckedAgainstTheLastControllersAxes) {
  // Building this controller sets the shared axis count to 5, although the fixture's six-axis
  // controller still exists.
  const auto fiveAxes = make<tarvo::RtMotionControlCobot<5>>();
  EXPECT_EQ(tarvo::internal::rtDof.load(), 5);
  // Accepted by the controller, then refused by the five-axis catalogue.
  EXPECT_THAT([&] { fiveAxes->startReceiveRobotState({"ddq_m"}); },
              testing::ThrowsMessage<tarvo::RealtimeControlException>(
                  HasSubstr("RT mode fields unsupported")));
  request("eci.fields.out", Channel::main);
  // The refusal comes after the fields were sent but before the receiver is started.
  EXPECT_FALSE(receiver_.isReceiving());
}

// Starting takes two requests in order, the output fields and then the publication; each is made
// to fail in turn, and the error names the step and its cause.
TEST_F(RtControlTest, RefusedStateReadingSteps) {
  fake_.script("s", "eci.fields.out", Script::value(-1));
  EXPECT_THAT([&] { controller_->startReceiveRobotState({"q_m"}); },
              testing::ThrowsMessage<tarvo::RealtimeControlException>(
                  testing::AllOf(HasSubstr("Controller failed to set output data."),
                                 HasSubstr("RT mode fields unsupported"))));
  // The first step now succeeds, so the next call gets as far as "eci.pub.start", whose reply is
  // text where a number is expected. That it gets there also shows that the failed attempt did not
  // count as started.
  fake_.script("s", "eci.fields.out", Script::value(0));
  fake_.script("c", "eci.pub.start", Script::value("yes"));
  EXPECT_THAT([&] { controller_->startReceiveRobotState({"q_m"}); },
              testing::ThrowsMessage<tarvo::RealtimeControlException>(
                  testing::AllOf(HasSubstr("Controller failed to publish state data."),
                                 HasSubstr("response unresolved"))));
}

}  // namespace
}  // namespace kelmon_test

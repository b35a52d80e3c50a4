// Doubts that end the real arm's other motions: a force move whose arm stopped (the
// controller's e-stop or power, its state stream) in each of its windows, a link lost before a
// force move, and an e-stop or the node's stop during hand guiding's switch-on.
#include <gmock/gmock.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/fake_force_control.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::doubt_test {
namespace {

using kelmon_test::FakeArm;
using kelmon_test::FakeController;
using kelmon_test::LoggedRequest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Checks that a force move or a switch to hand guiding fails and is undone when an event strikes
// midway. The parameterised tests arm a HeldReply on one request, start the operation on another
// thread, wait until the request is held, cause the event and then release the answer. What the
// machine did is read back from the controller's request log, through ForceCommands() for force
// moves and directly for the drag switch, and compared along with the return value and the error
// log.
class DoubtTest : public MachineTarvoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    // Requests sent while the machine started lie below this index, so ForceCommands() reports
    // just what came after it.
    mark_ = fake_.requests().size();
  }

  // "<name>" of each force-control command since SetUp, "monitor <enable>" for the monitoring
  // switch; the desired forces as "force".
  std::vector<std::string> ForceCommands() const {
    std::vector<std::string> commands;
    // Copied once, so the loop's bound and its entries belong to the same state of the log.
    const std::vector<LoggedRequest> requests = fake_.requests();
    for (std::size_t i = mark_; i < requests.size(); ++i) {
      for (const std::string& name : requests[i].names) {
        const Json::Value& params = requests[i].params[name];
        // Other commands under this name or under eci.fc.set are left out, so the expected lists
        // hold only switches, starts, stops and desired forces.
        if (name == "eci.fc.monitor" && params["cmd"].asString() == "monitor") {
          commands.push_back(params["param"]["enable"].asBool() ? "monitor true" : "monitor false");
        } else if (name == "eci.fc.set" && params["cmd"].asString() == "cart_force") {
          commands.push_back("force");
        } else if (name == "eci.fc.start" || name == "eci.fc.stop") {
          // The prefix "eci.fc." is 7 characters long, which leaves "start" or "stop".
          commands.push_back(name.substr(7));
        }
      }
    }
    return commands;
  }

  // A base-frame press whose only non-zero force is the 10 in the third place. `steps` sets the
  // ramp: 3 gives a ramp to interrupt, 0 goes straight to the hold.
  static MachineBase::ForceP2PConfig Press(int steps) {
    MachineBase::ForceP2PConfig config;
    config.force = {0, 0, 10, 0, 0, 0};
    config.stiffness = {500, 500, 500, 50, 50, 50};
    config.force_type = MachineBase::ForceType::cartesian_base;
    config.force_steps = steps;
    return config;
  }

  // Built from fake_, which belongs to the base class and is therefore constructed earlier and
  // destroyed later.
  kelmon_test::FakeForceControl force_{fake_};
  std::size_t mark_ = 0;
};

// ---- A force move whose arm stopped ------------------------------------------------------------

// The event comes while the move's first power reading waits for its answer: with a ramp, the
// check before its first sample; without one, the check after the hold. It may answer the
// reading itself.
struct StoppedArmCase {
  const char* name;
  int steps;
  // A returned value answers the held reading; nullopt leaves the answer to the reply's own
  // function, which reports arm_.power().
  std::function<std::optional<Json::Value>(FakeController&, FakeArm&)> event;
  const char* line;
};

void PrintTo(const StoppedArmCase& c, std::ostream* out) { *out << c.name; }

class StoppedArmTest : public DoubtTest, public ::testing::WithParamInterface<StoppedArmCase> {};

TEST_P(StoppedArmTest, EndsTheForceMoveWithForceControlStopped) {
  const StoppedArmCase& c = GetParam();
  HeldReply power(fake_, "g", "sys.power", [this] { return Json::Value(arm_.power()); });
  power.Arm();
  // On another thread because the move blocks on the held answer. The future is declared after
  // `power`, so on leaving the scope it goes first, and its destructor waits for the task while
  // `power` still exists.
  std::future<bool> pressed =
      std::async(std::launch::async, [&] { return machine_->MyForceP2P(Press(c.steps)); });
  ASSERT_TRUE(power.WaitHeld());
  const std::optional<Json::Value> answer = c.event(fake_, arm_);
  if (answer) {
    power.Release(*answer);
  } else {
    power.Release();
  }

  EXPECT_FALSE(pressed.get());
  const std::vector<std::string> commands = ForceCommands();
  // min(3, 1) = 1 and min(0, 1) = 0: the stopped move has sent one desired force out of a
  // three-step ramp, and none without a ramp.
  const std::vector<std::string> expected_ramp(static_cast<std::size_t>(std::min(c.steps, 1)),
                                               "force");
  std::vector<std::string> expected = {"monitor true", "start"};
  expected.insert(expected.end(), expected_ramp.begin(), expected_ramp.end());
  // Force control stops before its monitoring is switched off, the reverse of the start. The whole
  // list is compared, so a further force after the event would fail the test.
  expected.insert(expected.end(), {"stop", "monitor false"});
  EXPECT_EQ(commands, expected);
  EXPECT_FALSE(force_.record().started);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(HasSubstr(c.line)));
}

// The power rows fix how a reading appears in the log: 2 for the emergency stop, 3 for the guard
// stop, 1 for "off" and -1 for an answer that is a number instead of a string. In the state stream
// rows the event leaves the power answer alone, so the stop has to come from the stream.
INSTANTIATE_TEST_SUITE_P(
    Events, StoppedArmTest,
    ::testing::Values(
        StoppedArmCase{"ControllerEStopDuringTheRamp", 3,
                       [](FakeController&, FakeArm& arm) -> std::optional<Json::Value> {
                         arm.pressEmergencyStop();
                         return std::nullopt;
                       },
                       "force p2p stopped, power state 2"},
        StoppedArmCase{"GuardStopDuringTheRamp", 3,
                       [](FakeController&, FakeArm& arm) -> std::optional<Json::Value> {
                         arm.guardStop();
                         return std::nullopt;
                       },
                       "force p2p stopped, power state 3"},
        StoppedArmCase{"PowerOffDuringTheRamp", 3,
                       [](FakeController&, FakeArm&) -> std::optional<Json::Value> {
                         return Json::Value("off");
                       },
                       "force p2p stopped, power state 1"},
        StoppedArmCase{
            "PowerUnreadableDuringTheRamp", 3,
            [](FakeController&, FakeArm&) -> std::optional<Json::Value> { return Json::Value(7); },
            "force p2p stopped, power state -1"},
        StoppedArmCase{"StateStreamSilentDuringTheRamp", 3,
                       [](FakeController& fake, FakeArm&) -> std::optional<Json::Value> {
                         fake.setSilent(true);
                         return std::nullopt;
                       },
                       "force p2p: no state packet within 1000 ms"},
        StoppedArmCase{"StatePacketsFlaggedDuringTheRamp", 3,
                       [](FakeController& fake, FakeArm&) -> std::optional<Json::Value> {
                         fake.setStateErrors({3});
                         return std::nullopt;
                       },
                       "force p2p: state packet refused"},
        StoppedArmCase{"StatePacketsWithTheEStopFlagDuringTheRamp", 3,
                       [](FakeController& fake, FakeArm&) -> std::optional<Json::Value> {
                         fake.setStateErrors({5});
                         return std::nullopt;
                       },
                       "force p2p: the state packet carries the controller's e stop"},
        StoppedArmCase{"ControllerEStopDuringTheHold", 0,
                       [](FakeController&, FakeArm& arm) -> std::optional<Json::Value> {
                         arm.pressEmergencyStop();
                         return std::nullopt;
                       },
                       "force p2p stopped, power state 2"}),
    [](const ::testing::TestParamInfo<StoppedArmCase>& info) { return info.param.name; });

// ---- A link lost before the operation ----------------------------------------------------------

// The loss ended nothing that runs now: the next force move presses as any other.
TEST_F(DoubtTest, ALinkLostBeforeAForceMoveLetsItRun) {
  const auto link_ups = [this] {
    const std::vector<std::string> lines = LinesAt(log_, spdlog::level::info);
    return std::count(lines.begin(), lines.end(), std::string("controller link up"));
  };
  // The line can already be in the log from startup, so the wait looks for one more than before
  // the cut, not for its mere presence.
  const auto before = link_ups();
  fake_.cutLinks(true);
  ASSERT_TRUE(test_support::WaitUntil([&] { return link_ups() > before; }, 30s));

  EXPECT_TRUE(machine_->ForceP2P(Press(1)));
  EXPECT_EQ(ForceCommands(),
            (std::vector<std::string>{"monitor true", "start", "force", "stop", "monitor false"}));
}

// ---- A stop during hand guiding's switch-on ----------------------------------------------------

// The stop comes while the controller has the switch in hand (an e-stop that stays or is
// released before the answer, or the node's stop): the switch-on fails and hand guiding is
// switched off again.
struct StopDuringSwitchOnCase {
  const char* name;
  std::function<void(TestableMachineTarvo&)> stop;
  const char* line;
};

void PrintTo(const StopDuringSwitchOnCase& c, std::ostream* out) { *out << c.name; }

class StopDuringSwitchOnTest : public DoubtTest,
                               public ::testing::WithParamInterface<StopDuringSwitchOnCase> {};

TEST_P(StopDuringSwitchOnTest, SwitchesHandGuidingOffAgain) {
  const StopDuringSwitchOnCase& c = GetParam();
  HeldReply drag(fake_, "c", "sys.drag", [] { return Json::Value(0); });
  drag.Arm();
  std::future<bool> switched =
      std::async(std::launch::async, [this] { return machine_->EnableDrag(true); });
  // Fixes the moment of the stop: the request has reached the controller and its answer is still
  // outstanding.
  ASSERT_TRUE(drag.WaitHeld());
  c.stop(*machine_);
  drag.Release();

  EXPECT_FALSE(switched.get());
  EXPECT_FALSE(machine_->drag_enabled_.load());
  std::vector<bool> switches;
  for (const LoggedRequest& request : fake_.requests()) {
    if (request.kind == "c" && request.params.isMember("sys.drag")) {
      switches.push_back(request.params["sys.drag"]["enable"].asBool());
    }
  }
  // Collected from the whole request log, not from mark_, and matched in full: one switch-on, then
  // one switch-off, with no retry in between.
  EXPECT_THAT(switches, ElementsAre(true, false));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopDuringSwitchOnTest,
    ::testing::Values(
        StopDuringSwitchOnCase{"EStopPressed",
                               [](TestableMachineTarvo& machine) { machine.EStop(true); },
                               "hand guiding switched off, e stop flag set"},
        StopDuringSwitchOnCase{"EStopPressedAndReleased",
                               [](TestableMachineTarvo& machine) {
                                 machine.EStop(true);
                                 // The flag is clear again before the answer is released, so a
                                 // look at the flag alone would miss the stop. The switch-on has
                                 // to notice that one occurred since it began, and the expected
                                 // log line says so.
                                 machine.EStop(false);
                               },
                               "hand guiding switched off, e stop since the operation began"},
        StopDuringSwitchOnCase{"TheNodesStop",
                               [](TestableMachineTarvo& machine) { machine.StopEveryMotion(); },
                               "hand guiding switched off, stop requested"}),
    [](const ::testing::TestParamInfo<StopDuringSwitchOnCase>& info) { return info.param.name; });

}  // namespace
}  // namespace machine_tarvo_test::doubt_test

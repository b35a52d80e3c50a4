// Hand guiding on the real arm: the order of its steps and their pause, each step that fails,
// the steps an arm already in place skips, switching off, and the refusals while a motion runs
// or the e-stop holds.
#include <gmock/gmock.h>
#include <json/value.h>

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::drag_test {
namespace {

using kelmon_test::FakeController;
using kelmon_test::LoggedRequest;
using kelmon_test::Script;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Drives the machine's hand guiding against the fake controller and judges it by three records:
// the requests the fake logged, the switches its arm took and the lines in the log. Every fixture
// here derives from DragTest, whose mark_ splits the request log into what came before the step
// under test and what that step sent. A test starts the machine, arranges a failure by a script on
// the fake or by the machine's own flags and motion mutex, takes the mark again if the arranging
// sent requests, makes its call and compares. EnableDrag runs the whole operation with its
// refusals and its reset, while MyEnableDrag runs the steps alone.
constexpr char kDragCalibration[] = "c utils.calibrate_force_sensor";

// Base of the parameterised fixtures too, so each case gets its own machine, fake and mark.
class DragTest : public MachineTarvoTest {
 protected:
  void Start(const TarvoWaits& waits = ShortWaits()) {
    ASSERT_TRUE(StartMachine(waits));
    // The status threads stop before the mark is taken, so that the requests counted after it come
    // from the test's own calls.
    machine_->StopStatusThreads();
    mark_ = fake_.requests().size();
  }

  // Works on a snapshot of the fake's log and drops its first mark_ requests: with a mark of 12
  // and 15 requests logged, the last three are returned. The mark must come from the same log, as
  // a larger one would put the start past the end.
  std::vector<LoggedRequest> Sent() const {
    const std::vector<LoggedRequest> requests = fake_.requests();
    return std::vector<LoggedRequest>(requests.begin() + static_cast<std::ptrdiff_t>(mark_),
                                      requests.end());
  }
  // "<kind> <name>" of each command since the mark.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const LoggedRequest& request : Sent()) {
      // Only commands count here; queries of kind "g" are left out. A test that wants to show that
      // nothing at all was sent must therefore look at Sent.
      if (request.kind != "c") continue;
      // One request may carry several names, and each becomes an entry of its own, in the
      // request's order.
      for (const std::string& name : request.names) commands.push_back("c " + name);
    }
    return commands;
  }

  // Index in the fake's request log of the first request under test. Start sets it once, so a test
  // that prepares more afterwards has to set it again.
  std::size_t mark_ = 0;
};

// The parameters expected of the switch. "quick" belongs to switching on alone, and the comparison
// covers the whole object, so a switch-off that carried the key would fail.
Json::Value DragParameters(bool enable) {
  Json::Value params;
  params["enable"] = enable;
  params["type"] = 2;
  params["space"] = 0;
  if (enable) params["quick"] = false;
  return params;
}

TEST_F(DragTest, SwitchesOnAfterManualModeIdlePowerOffAndTheCalibration) {
  TarvoWaits waits = ShortWaits();
  // A pause long enough to be measured between the two request times below.
  waits.before_drag = std::chrono::milliseconds(50);
  Start(waits);

  EXPECT_TRUE(machine_->EnableDrag(true));

  // The reset's recovery powers the arm first; the hand guiding's steps follow it.
  std::vector<std::string> names;
  // Both times are overwritten at each match, so they end up holding the last calibration and the
  // last switch. The exact list checked below proves that there was one of each after the mode
  // switch.
  std::chrono::steady_clock::time_point calibrated;
  std::chrono::steady_clock::time_point switched;
  for (const LoggedRequest& request : Sent()) {
    for (const std::string& name : request.names) {
      names.push_back(request.kind + " " + name);
      if (names.back() == kDragCalibration) calibrated = request.time;
      if (names.back() == "c sys.drag") switched = request.time;
    }
  }
  // The mode switch is the first step of the hand guiding itself, so cutting the list there leaves
  // out whatever the reset sent before it.
  const auto first = std::find(names.begin(), names.end(), "c sys.mode.switch");
  ASSERT_NE(first, names.end());
  // The list is exact and holds the queries too: the power is asked for before it is switched off,
  // and the state is asked for again between the calibration and the switch. One more query in
  // these steps would fail the test.
  EXPECT_THAT(std::vector<std::string>(first, names.end()),
              ElementsAre("c sys.mode.switch", "g sys.state", "g sys.power", "c sys.power.off",
                          kDragCalibration, "g sys.state", "c sys.drag"));
  // Only a lower bound is checked, so a slow test run cannot fail it.
  EXPECT_GE(switched - calibrated, waits.before_drag);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "Control mode set to 0"));
  EXPECT_EQ(arm_.mode(), "manual");
  EXPECT_EQ(arm_.power(), "off");
  // One calibration, recorded with a null JSON value.
  EXPECT_THAT(arm_.forceSensorCalibrations(), ElementsAre(Json::Value()));
  ASSERT_EQ(arm_.dragSwitches().size(), 1u);
  EXPECT_EQ(arm_.dragSwitches()[0].topic, "sys.drag");
  EXPECT_EQ(arm_.dragSwitches()[0].params, DragParameters(true));
}

// One step made to fail. The expected commands include the failing one where that step is a
// command, since it was sent before its answer came back.
struct DragFailureCase {
  const char* name;
  std::function<void(FakeController&)> arrange;
  std::vector<std::string> commands;  // sent, in order
  std::string line;                   // the failure's line
};

class DragFailure : public DragTest, public ::testing::WithParamInterface<DragFailureCase> {};

// Calls MyEnableDrag directly, so no reset adds its own requests and the commands after the mark
// are the steps alone.
TEST_P(DragFailure, StopsAtTheFailingStep) {
  const DragFailureCase& c = GetParam();
  Start();
  // Scripted after Start, so that the failure meets the hand guiding's step and not a request of
  // the start-up.
  c.arrange(fake_);

  EXPECT_FALSE(machine_->MyEnableDrag(true));

  EXPECT_THAT(Commands(), ElementsAreArray(c.commands));
  // The expected line is a fragment, as the text after "file " or "message: " is left open.
  // LineIndex yields npos when no logged line matches.
  EXPECT_NE(LineIndex(log_, c.line), std::string::npos) << c.line;
}

// The cases follow the order of the steps, and the command list grows by one with each command
// that fails. The idle step is the exception: it fails at its state query, which Commands leaves
// out, so its list is the same as that of the refused mode switch and only the log line tells the
// two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, DragFailure,
    ::testing::Values(
        DragFailureCase{
            "manual_mode_refused",
            [](FakeController& fake) { fake.script("c", "sys.mode.switch", Script::value(-1)); },
            {"c sys.mode.switch"},
            "ArmSetOperateMode(OperateMode::OPERATE_MODE_MANUAL) failed file "},
        DragFailureCase{
            "idle_mode_refused",
            [](FakeController& fake) { fake.script("g", "sys.state", Script::missingKey()); },
            {"c sys.mode.switch"},
            "ArmSetControlMode(TarvoControlMode::TARVO_CONTROL_MODE_IDLE) failed file "},
        DragFailureCase{
            "power_off_refused",
            [](FakeController& fake) { fake.script("c", "sys.power.off", Script::value(-1)); },
            {"c sys.mode.switch", "c sys.power.off"},
            "ArmSetPowerState(false) failed file "},
        DragFailureCase{"calibration_refused",
                        [](FakeController& fake) {
                          // The calibration still appears among the commands, as it was sent; what
                          // the refusal holds back is the switch after it.
                          fake.script("c", "utils.calibrate_force_sensor", Script::value(-1));
                        },
                        {"c sys.mode.switch", "c sys.power.off", kDragCalibration},
                        "CalibrateSensor() failed file "},
        DragFailureCase{
            "switch_refused",
            [](FakeController& fake) { fake.script("c", "sys.drag", Script::value(-515)); },
            {"c sys.mode.switch", "c sys.power.off", kDragCalibration, "c sys.drag"},
            "ec error code -515 message: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call leaves the arm in manual mode with its power off, so the second has nothing to
// change there. The calibration is repeated all the same. MyEnableDrag is used because the reset
// in EnableDrag would power the arm again and undo what the test prepares.
TEST_F(DragTest, AnArmAlreadyInPlaceGetsOnlyTheCalibrationAndTheSwitch) {
  Start();
  ASSERT_TRUE(machine_->MyEnableDrag(true));
  // Taken again so that the full sequence of the first call is not counted.
  mark_ = fake_.requests().size();

  EXPECT_TRUE(machine_->MyEnableDrag(true));

  EXPECT_THAT(Commands(), ElementsAre(kDragCalibration, "c sys.drag"));
}

// The arm is in auto mode and powered after the start, and both must still hold afterwards:
// switching off neither changes the mode nor touches the power.
TEST_F(DragTest, SwitchingOffSendsOnlyTheSwitch) {
  Start();

  EXPECT_TRUE(machine_->MyEnableDrag(false));

  EXPECT_THAT(Commands(), ElementsAre("c sys.drag"));
  ASSERT_EQ(arm_.dragSwitches().size(), 1u);
  EXPECT_EQ(arm_.dragSwitches()[0].params, DragParameters(false));
  EXPECT_EQ(arm_.mode(), "auto");
  EXPECT_EQ(arm_.power(), "on");

  // The same call with the switch refused by the controller: the refusal must reach the caller as
  // false.
  fake_.script("c", "sys.drag", Script::value(-515));
  EXPECT_FALSE(machine_->MyEnableDrag(false));
}

// Switching off: beside a motion that holds the arm, carried out at once while hand guiding is
// on (the motion holding it is one being refused), refused otherwise with nothing sent, as any
// reset or request would reach the running motion; in e-stop, carried out.
struct SwitchOffCase {
  const char* name;
  bool guiding;   // hand guiding switched on before
  bool arm_held;  // by a motion
  bool e_stop;
  bool switched;
  std::vector<std::string> commands;
  // For a refused case this is the exact line, and the test then also requires that nothing was
  // sent. With nullptr both checks are skipped.
  const char* line;  // ERROR, or nullptr
};

class SwitchOff : public DragTest, public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(SwitchOff, GoesAheadUnlessAnotherMotionHoldsTheArm) {
  const SwitchOffCase& c = GetParam();
  Start();
  // Hand guiding has to be switched on before the flag and the lock are set, since either would
  // make EnableDrag(true) refuse.
  if (c.guiding) {
    ASSERT_TRUE(machine_->EnableDrag(true));
  }
  mark_ = fake_.requests().size();
  // Stored directly instead of through EStop, so that the steps of an e-stop add nothing after the
  // mark.
  machine_->e_stop_flag_.store(c.e_stop);
  // Built without locking, so it takes the mutex only in the cases that ask for it and releases it
  // only then. The test's thread keeps it while waiting for the result, so a switch-off that
  // waited for this mutex would hang the test. The call needs another thread also because a
  // std::mutex must not be tried by the thread that owns it.
  std::unique_lock<std::mutex> motion(machine_->move_mutex_, std::defer_lock);
  if (c.arm_held) motion.lock();

  // On a thread of its own, as the drag service calls it beside the motion's thread.
  EXPECT_EQ(std::async(std::launch::async, [this] { return machine_->EnableDrag(false); }).get(),
            c.switched);

  EXPECT_THAT(Commands(), ElementsAreArray(c.commands));
  if (c.line != nullptr) {
    // Stronger than the empty command list above, as it rules out queries too.
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
  }
}

// In the e-stop case hand guiding was never switched on and the switch is sent all the same: with
// the arm free, switching off does not depend on hand guiding being on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchOff,
    ::testing::Values(
        SwitchOffCase{
            "hand_guiding_on_beside_a_motion", true, true, false, true, {"c sys.drag"}, nullptr},
        SwitchOffCase{"hand_guiding_off_beside_a_motion",
                      false,
                      true,
                      false,
                      false,
                      {},
                      "hand guiding off refused, a motion is running"},
        SwitchOffCase{"in_e_stop", false, false, true, true, {"c sys.drag"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct DragRefusalCase {
  const char* name;
  std::function<void(TestableMachineTarvo&)> arrange;
  // Kept apart from arrange because the lock must be held during the call; one taken inside
  // arrange would be released when it returns.
  bool hold_motion_lock;  // as a running trajectory or joint move does
  std::string line;
};

class DragRefusal : public DragTest, public ::testing::WithParamInterface<DragRefusalCase> {};

// Refused before its reset: the running motion is not touched, nothing reaches the controller.
TEST_P(DragRefusal, SendsNothing) {
  const DragRefusalCase& c = GetParam();
  Start();
  c.arrange(*machine_);
  std::unique_lock<std::mutex> motion(machine_->move_mutex_, std::defer_lock);
  if (c.hold_motion_lock) motion.lock();

  // On a thread of its own, as the drag service calls it beside the motion's thread.
  EXPECT_FALSE(std::async(std::launch::async, [this] { return machine_->EnableDrag(true); }).get());

  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
}

// A running motion shows itself in two ways, by the held mutex or by the stream's flag with the
// mutex free, and both must give the same refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DragRefusal,
    ::testing::Values(DragRefusalCase{"while_a_motion_holds_the_lock", [](TestableMachineTarvo&) {},
                                      true, "hand guiding refused, a motion is running"},
                      DragRefusalCase{"while_a_stream_runs",
                                      [](TestableMachineTarvo& machine) {
                                        machine.continuous_task_running_.store(true);
                                      },
                                      false, "hand guiding refused, a motion is running"},
                      DragRefusalCase{
                          "in_e_stop",
                          [](TestableMachineTarvo& machine) { machine.e_stop_flag_.store(true); },
                          false, "hand guiding refused, e stop flag set"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DragTest, AnEStopDuringTheStepsKeepsTheSwitchOff) {
  Start();
  // The fake works out its calibration answer by raising the e-stop in the machine, while the drag
  // steps are waiting for that very answer. MyEStop must therefore not wait for those steps.
  fake_.script("c", "utils.calibrate_force_sensor", Script::compute([this](const Json::Value&) {
                 machine_->MyEStop(true);
                 // The calibration itself succeeds, so only a look at the e-stop flag between it
                 // and the switch can hold the switch back.
                 return Json::Value(0);
               }));

  EXPECT_FALSE(machine_->MyEnableDrag(true));

  EXPECT_THAT(Commands(), ElementsAre("c sys.mode.switch", "c sys.power.off", kDragCalibration));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, "hand guiding refused, e stop flag set"));
}

// The e-stop ends hand guiding that is on, once; it sends no switch when none is on.
TEST_F(DragTest, AnEStopEndsHandGuidingThatIsOn) {
  Start();
  // No hand guiding is on yet, so this first e-stop must leave the list of switches empty. It is
  // released again because EnableDrag refuses while the flag is set.
  ASSERT_TRUE(machine_->EStop(true));
  ASSERT_TRUE(machine_->EStop(false));
  EXPECT_THAT(arm_.dragSwitches(), IsEmpty());

  ASSERT_TRUE(machine_->EnableDrag(true));
  ASSERT_TRUE(machine_->EStop(true));
  ASSERT_TRUE(machine_->EStop(true));

  const std::vector<kelmon_test::FakeArm::DragSwitch> switches = arm_.dragSwitches();
  // One switch on and one off: the second EStop(true) finds hand guiding already ended and adds
  // none.
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[1].params, DragParameters(false));
}

// Every motion requested while a person guides the arm is refused before any request: no reset
// powers the motors, no move drives the arm.
struct GuidedMotionCase {
  const char* name;
  // Takes the base class, so each case calls the motion through the interface that MachineBase
  // declares.
  std::function<bool(MachineBase&)> request;
  const char* line;
};

class GuidedMotion : public DragTest, public ::testing::WithParamInterface<GuidedMotionCase> {};

TEST_P(GuidedMotion, IsRefusedBeforeAnyRequest) {
  const GuidedMotionCase& c = GetParam();
  Start();
  ASSERT_TRUE(machine_->EnableDrag(true));
  mark_ = fake_.requests().size();
  // The rt channel is read separately, so it needs a count of its own from before the request.
  const std::size_t rt_requests = fake_.requests(kelmon_test::Channel::rt).size();

  EXPECT_FALSE(c.request(*machine_));

  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_EQ(fake_.requests(kelmon_test::Channel::rt).size(), rt_requests);
  EXPECT_TRUE(fake_.commands().empty());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
}

// Three points with all six joints at 0, 0.1 and 0.2 and times 0, 1 and 2. The exact log line in
// the test shows that it is refused for the hand guiding and not for its points.
MachineBase::Trajectories GuidedTrajectory() {
  MachineBase::Trajectories trajectory;
  for (int k = 0; k < 3; ++k) {
    MachineBase::SingleTrajectoryPoint point;
    point.joint.assign(6, 0.1 * k);
    point.time_from_start = k;
    trajectory.points.push_back(point);
  }
  return trajectory;
}

INSTANTIATE_TEST_SUITE_P(
    Motions, GuidedMotion,
    ::testing::Values(GuidedMotionCase{"goal",
                                       [](MachineBase& m) { return m.MoveIt(GuidedTrajectory()); },
                                       "move it refused, hand guiding on"},
                      GuidedMotionCase{"joint_move",
                                       [](MachineBase& m) { return m.MoveJ(JointTarget(0.2)); },
                                       "move j refused, hand guiding on"},
                      GuidedMotionCase{"jog",
                                       [](MachineBase& m) {
                                         MachineBase::CatTrajectoryDiff diff;
                                         diff.translation = Eigen::Vector3d(0.01, 0.0, 0.0);
                                         return m.MoveCat(diff);
                                       },
                                       "move cat diff refused, hand guiding on"},
                      GuidedMotionCase{"force_move",
                                       [](MachineBase& m) {
                                         MachineBase::ForceP2PConfig config;
                                         config.force = {0, 0, 5, 0, 0, 0};
                                         config.stiffness = {100, 100, 100, 10, 10, 10};
                                         config.force_type = MachineBase::ForceType::cartesian_base;
                                         return m.ForceP2P(config);
                                       },
                                       "force p2p refused, hand guiding on"},
                      GuidedMotionCase{"stream", [](MachineBase& m) { return m.ContinuousMove(); },
                                       "streamed control refused, hand guiding on"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hand guiding left on, or possibly on: by a switch-off the controller refuses, or by a switch-on
// it never answers (its link lost meanwhile). Motions stay refused until a switch-off is
// answered.
struct LeftOnCase {
  const char* name;
  // Gets the fake as well as the machine, since a case has to script the answer and make the call
  // in its own order.
  std::function<void(TestableMachineTarvo&, FakeController&)> leave_on;
  const char* line;  // a fragment of an ERROR line
  bool link_lost;
};

class LeftOn : public DragTest, public ::testing::WithParamInterface<LeftOnCase> {};

TEST_P(LeftOn, KeepsRefusingMotionsUntilASwitchOffIsAnswered) {
  const LeftOnCase& c = GetParam();
  Start();
  // Counts the link-up lines logged so far, so that a reconnection can be told from the connection
  // made at the start.
  const auto link_ups = [this] {
    const std::vector<std::string> lines = LinesAt(log_, spdlog::level::info);
    return std::count(lines.begin(), lines.end(), std::string("controller link up"));
  };
  // Counted before leave_on runs, because the link may be back before the test begins to wait for
  // it.
  const auto ups = link_ups();
  c.leave_on(*machine_, fake_);
  EXPECT_NE(LineIndex(log_, c.line), std::string::npos) << c.line;
  const MachineBase::SingleTrajectoryPoint point = JointTarget(0.2);
  mark_ = fake_.requests().size();

  EXPECT_FALSE(machine_->MoveJ(point));
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, "move j refused, hand guiding on"));

  // Replaces the script that refused the switch or closed the link, so that the next switch-off is
  // answered with success.
  fake_.script("c", "sys.drag", Script::value(0));
  // The library brings a lost link back on its own.
  if (c.link_lost) {
    // Without this wait the switch-off could be sent while the link is still down and go
    // unanswered itself.
    ASSERT_TRUE(test_support::WaitUntil([&] { return link_ups() > ups; }, 30s));
  }
  ASSERT_TRUE(machine_->EnableDrag(false));
  EXPECT_TRUE(machine_->MoveJ(point));
  // Hand guiding had switched the power off, so finding it on shows that the move went through its
  // own power-on.
  EXPECT_EQ(arm_.power(), "on");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOn,
    ::testing::Values(LeftOnCase{"switch_off_refused",
                                 [](TestableMachineTarvo& machine, FakeController& fake) {
                                   ASSERT_TRUE(machine.EnableDrag(true));
                                   // Scripted only after the switch-on has succeeded, as both
                                   // directions send the same command name.
                                   fake.script("c", "sys.drag", Script::value(-515));
                                   EXPECT_FALSE(machine.EnableDrag(false));
                                 },
                                 "ec error code -515 message: ", false},
                      LeftOnCase{"switch_on_unanswered",
                                 [](TestableMachineTarvo& machine, FakeController& fake) {
                                   // The link closes on the switch itself, so the machine cannot
                                   // know whether the arm took it and has to act as if hand
                                   // guiding were on.
                                   fake.script("c", "sys.drag", Script::closeLink());
                                   EXPECT_FALSE(machine.EnableDrag(true));
                                 },
                                 "hand guiding may be on, its switch was not answered", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine with a hook run right after the switch-off has found hand guiding on.
class DecisionWindowMachine : public TestableMachineTarvo {
 public:
  using TestableMachineTarvo::TestableMachineTarvo;
  // Stops the status threads while this class's override and its hook still exist; by the time the
  // base destructor runs, both are gone. The test stops them as well, so this is usually a second
  // call.
  ~DecisionWindowMachine() override { StopStatusThreads(); }

  // Mutable because the const MyHandGuidingOn empties it when it runs it.
  mutable std::function<void()> after_decision;  // run once

 protected:
  // The answer is taken before the hook runs and returned after it, so the caller acts on a state
  // that the hook may already have ended. The hook is emptied before it is called, so when the
  // e-stop inside it asks MyHandGuidingOn again, it does not start a second time.
  bool MyHandGuidingOn() const override {
    const bool on = TestableMachineTarvo::MyHandGuidingOn();
    if (on && after_decision) std::exchange(after_decision, {})();
    return on;
  }
};

// Hand guiding ends (an e-stop pressed and released) right after the switch-off found it on,
// and a motion takes the arm then: it begins once the switch-off is done, which sends only its
// switch, and nothing of the two interleaves.
TEST_F(DragTest, TheSwitchOffDecidesAndActsBeforeAMotionBegins) {
  // Set up by hand instead of through Start, as the machine must be of the derived type. The typed
  // pointer is kept to reach the hook.
  config_ = std::make_shared<MachineTarvoConfig>();
  ASSERT_TRUE(config_->LoadFromFile(WriteConfig()));
  auto machine = std::make_shared<DecisionWindowMachine>(ShortWaits());
  machine_ = machine;
  ASSERT_TRUE(machine_->Init(config_));
  machine_->StopStatusThreads();
  ASSERT_TRUE(machine_->EnableDrag(true));
  std::future<bool> motion;
  // Set only after hand guiding is on, so that the switch-on cannot use up the hook. It captures
  // locals by reference and must run before the test ends.
  machine->after_decision = [&] {
    ASSERT_TRUE(machine_->EStop(true));
    ASSERT_TRUE(machine_->EStop(false));
    // Taken after the e-stop, whose own switch-off would otherwise be counted as a second "c
    // sys.drag".
    mark_ = fake_.requests().size();
    // What every motion begins with: the free arm, then its reset.
    motion = std::async(std::launch::async, [this] {
      const std::unique_lock<std::mutex> arm = machine_->TakeFreeArm("the next motion");
      return arm.owns_lock() && machine_->Reset();
    });
    // Waits until someone else holds the motion mutex, releasing it at once whenever the try
    // succeeds. Without this wait the motion could start after the switch-off had ended, and the
    // test would show nothing about the two meeting.
    ASSERT_TRUE(test_support::WaitUntil([this] {
      if (!machine_->move_mutex_.try_lock()) return true;
      machine_->move_mutex_.unlock();
      return false;
    }));
  };

  EXPECT_TRUE(machine_->EnableDrag(false));
  // Shows that the hook ran; calling get on a future that was never assigned is undefined.
  ASSERT_TRUE(motion.valid());
  EXPECT_TRUE(motion.get());

  const std::vector<std::string> commands = Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "c sys.drag");
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "c sys.drag"), 1);
  // The one log query belongs to the motion's reset; a second would mean that the switch-off had
  // run a reset too.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "c user_log.query"), 1);
}

TEST_F(DragTest, IsAllowedOnceTheMotionHasEnded) {
  Start();
  {
    // The block ends the lock's life before the second attempt. The refused attempt leaves no
    // trace, which is why one switch is expected at the end.
    const std::lock_guard<std::mutex> motion(machine_->move_mutex_);
    ASSERT_FALSE(
        std::async(std::launch::async, [this] { return machine_->EnableDrag(true); }).get());
  }

  EXPECT_TRUE(machine_->EnableDrag(true));
  EXPECT_EQ(arm_.dragSwitches().size(), 1u);
}

}  // namespace
}  // namespace machine_tarvo_test::drag_test

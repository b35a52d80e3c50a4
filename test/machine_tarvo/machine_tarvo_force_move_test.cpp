// The real arm's force point-to-point move over scripted flange poses: the ramp of desired
// forces, how a step ends, the unwrapped rotation, the stop on every failure after the start,
// no force set after a stop, and the input and flags that keep force control from starting.
#include <gmock/gmock.h>
#include <json/value.h>

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/fake_force_control.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::force_move_test {
namespace {

using kelmon_test::FakeController;
using kelmon_test::FakeForceControl;
using kelmon_test::LoggedRequest;
using kelmon_test::Script;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// Passed as move_distance where a case sets no travel limit; its steps then end on a stall or
// after ten samples.
constexpr double kNoDistance = std::numeric_limits<double>::quiet_NaN();
// The scripts and the trace both match on this name, so the flange reads a test counts are the
// ones it scripted.
constexpr char kFlangeRead[] = "sys.posture.flan_in_base";

// Builds a flange pose with a rotation, which Posture leaves at zero. The angles are in radians:
// the tool frame cases pass EIGEN_PI / 2 as yaw for a quarter turn.
Json::Value Pose(double x, double y, double z, double roll = 0.0, double pitch = 0.0,
                 double yaw = 0.0) {
  Json::Value pose;
  for (double v : {x, y, z}) pose["trans"].append(v);
  for (double v : {roll, pitch, yaw}) pose["rot"].append(v);
  return pose;
}

// The flange pose of each read, by its index (0 is the start pose).
using PoseSequence = std::function<Json::Value(std::size_t read)>;

void ScriptFlange(FakeController& fake, PoseSequence poses) {
  // The counter lives on the heap because the script outlasts this call. Scripting the flange
  // again starts a new count at 0, while a second move under the same script goes on from where
  // the first one ended.
  auto reads = std::make_shared<std::atomic<std::size_t>>(0);
  fake.script("g", kFlangeRead,
              Script::compute([reads, poses = std::move(poses)](const Json::Value&) {
                return poses(reads->fetch_add(1));
              }));
}

// Answers -1 to the `nth` (from 1) `command` whose "cmd" is `cmd`, 0 to every other one, in
// place of FakeForceControl's script (whose record then no longer follows `command`).
void RefuseSetting(FakeController& fake, const std::string& command, const std::string& cmd,
                   std::size_t nth) {
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  fake.script("c", command, Script::compute([seen, cmd, nth](const Json::Value& params) {
                // Other settings pass without being counted. With `cmd` "cart_force" and `nth` 2,
                // the stiffness gets 0, the first force 0, the second force -1 and a third one 0
                // again.
                if (params.get("cmd", "").asString() != cmd) return Json::Value(0);
                return Json::Value(seen->fetch_add(1) + 1 == nth ? -1 : 0);
              }));
}

// The move's conversation: "pose" for a flange read, "start", "stop", "monitor <enable>",
// "set <cmd>" for each setting, and "init"; other requests left out.
std::vector<std::string> ForceMoveTrace(const FakeController& fake, std::size_t from) {
  // `from` is an index into the fake's whole request log; passing the count taken before a move
  // leaves out what came earlier, such as the machine's start-up.
  std::vector<std::string> trace;
  const std::vector<LoggedRequest> requests = fake.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    const LoggedRequest& request = requests[i];
    for (const std::string& name : request.names) {
      const Json::Value& params = request.params[name];
      if (name == kFlangeRead) {
        trace.push_back("pose");
      } else if (name == "eci.fc.start" || name == "eci.fc.stop" || name == "eci.fc.init") {
        // "eci.fc." is seven characters long, so "eci.fc.start" becomes "start".
        trace.push_back(name.substr(7));
      } else if (name == "eci.fc.monitor" && params["cmd"].asString() == "monitor") {
        trace.push_back(std::string("monitor ") +
                        (params["param"]["enable"].asBool() ? "true" : "false"));
      } else if (name == "eci.fc.set") {
        trace.push_back("set " + params["cmd"].asString());
      }
    }
  }
  return trace;
}

// The desired wrench of each step.
std::vector<std::vector<double>> DesiredForces(const FakeController& fake) {
  // Walks the whole log and not just the part after a mark, so it suits a test that makes a single
  // move.
  std::vector<std::vector<double>> forces;
  for (const LoggedRequest& request : fake.requests()) {
    if (request.kind != "c" || !request.params.isMember("eci.fc.set")) continue;
    const Json::Value& params = request.params["eci.fc.set"];
    if (params["cmd"].asString() != "cart_force") continue;
    std::vector<double> values;
    for (const Json::Value& v : params["param"]["values"]) values.push_back(v.asDouble());
    forces.push_back(values);
  }
  return forces;
}

// The flange reads of each step: those after each desired force.
std::vector<int> SamplesPerStep(const std::vector<std::string>& trace) {
  // Each desired force opens a new count and each later read adds to the last one. The start pose
  // comes before the first force and is dropped: pose, set cart_force, pose, pose, set cart_force,
  // pose gives {2, 1}.
  std::vector<int> samples;
  for (const std::string& entry : trace) {
    if (entry == "set cart_force") {
      samples.push_back(0);
    } else if (entry == "pose" && !samples.empty()) {
      ++samples.back();
    }
  }
  return samples;
}

// The trace without its flange reads.
std::vector<std::string> Commands(const std::vector<std::string>& trace) {
  std::vector<std::string> commands;
  for (const std::string& entry : trace) {
    if (entry != "pose") commands.push_back(entry);
  }
  return commands;
}

// A valid move whose stiffness has its six values; a test changes only what it is about. By
// default it has two steps, no travel limit and forces given in the base frame.
MachineBase::ForceP2PConfig Press(
    std::vector<double> force, int steps = 2, double move_distance = kNoDistance,
    MachineBase::ForceType type = MachineBase::ForceType::cartesian_base) {
  MachineBase::ForceP2PConfig config;
  config.force = std::move(force);
  config.stiffness = {500, 500, 500, 50, 50, 50};
  config.force_type = type;
  config.force_steps = steps;
  config.move_distance = move_distance;
  return config;
}

// Starts the machine with its status threads stopped, so that the requests logged after the mark
// come from the move under test. `force_` is built with the fixture, before SetUp starts the
// machine, and so its answers are in place from the first request on.
class ForceMoveTest : public MachineTarvoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    // Taken after the start, so Trace leaves out the start-up's requests and the input tests can
    // show that nothing was sent by comparing the count with it.
    mark_ = fake_.requests().size();
  }

  std::vector<std::string> Trace() const { return ForceMoveTrace(fake_, mark_); }

  FakeForceControl force_{fake_};
  std::size_t mark_ = 0;
};

// ---- The ramp -------------------------------------------------------------------------------

struct RampCase {
  const char* name;
  std::vector<double> force;
  std::vector<std::vector<double>> desired;  // per step
};

class ForceMoveRamp : public ForceMoveTest, public ::testing::WithParamInterface<RampCase> {};

// Checks both the values of each step and the full order of the conversation. The stiffness is set
// after the start and before the first force, and monitoring encloses the whole of force control,
// going on before the start and off after the stop.
TEST_P(ForceMoveRamp, RaisesTheForceInEqualStepsAndKeepsTheTorque) {
  const RampCase& c = GetParam();
  // Each read lies a millimetre further along z, so the travel grows with every sample and neither
  // step stalls early.
  ScriptFlange(fake_, [](std::size_t read) { return Pose(0, 0, 0.001 * read); });

  EXPECT_TRUE(machine_->ForceP2P(Press(c.force)));

  const std::vector<std::vector<double>> desired = DesiredForces(fake_);
  ASSERT_EQ(desired.size(), c.desired.size());
  for (std::size_t step = 0; step < desired.size(); ++step) {
    ASSERT_EQ(desired[step].size(), 6u);
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_NEAR(desired[step][k], c.desired[step][k], 1e-12) << "step " << step << " " << k;
  }
  EXPECT_THAT(Commands(Trace()),
              ElementsAre("init", "monitor true", "set control_type", "start", "set cart_stiff",
                          "set cart_force", "set cart_force", "stop", "monitor false"));
  // Built from doubles, since Json::Value takes an integer 500 and a real 500.0 for different
  // values.
  Json::Value stiffness;
  for (double v : {500, 500, 500, 50, 50, 50}) stiffness.append(v);
  EXPECT_EQ(force_.record().settings["cart_stiff"]["values"], stiffness);
  // The fake's own record must agree with the trace: after the move force control is stopped and
  // monitoring is off.
  EXPECT_FALSE(force_.record().started);
  EXPECT_FALSE(force_.record().monitor);
}

// The first force has size 10 along (0, 0.6, 0.8); two steps give sizes 5 and 10, so {0, 3, 4} and
// then {0, 6, 8}. The second has size 0.5, from 0.3 and 0.4, and is expected along z instead of
// its own direction, at 0.25 and then 0.5. The torque stands at its full value from the first step
// in both.
INSTANTIATE_TEST_SUITE_P(Cases, ForceMoveRamp,
                         ::testing::Values(RampCase{"along_the_force",
                                                    {0, 6, 8, 0.5, 0, 0},
                                                    {{0, 3, 4, 0.5, 0, 0}, {0, 6, 8, 0.5, 0, 0}}},
                                           RampCase{"a_small_force_along_z",
                                                    {0.3, 0.4, 0, 0, 0, 2},
                                                    {{0, 0, 0.25, 0, 0, 2}, {0, 0, 0.5, 0, 0, 2}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- How a step ends --------------------------------------------------------------------------

struct StepCase {
  // One scripted flange path and the number of samples it should give in each step. The force
  // defaults to 10 along the base's z, so only the cases about the tool frame name their own force
  // and frame.
  const char* name;
  double move_distance;
  PoseSequence poses;
  std::vector<int> samples;  // flange reads of each step
  std::vector<double> force = {0, 0, 10, 0, 0, 0};
  MachineBase::ForceType type = MachineBase::ForceType::cartesian_base;
};

class ForceMoveSteps : public ForceMoveTest, public ::testing::WithParamInterface<StepCase> {};

// Read 0 is the start pose, so the first step's samples are reads 1 and on, and the second step
// continues the same sequence.
TEST_P(ForceMoveSteps, EndEachStepAsTheFlangeMoves) {
  const StepCase& c = GetParam();
  ScriptFlange(fake_, c.poses);

  EXPECT_TRUE(machine_->ForceP2P(Press(c.force, 2, c.move_distance, c.type)));

  EXPECT_THAT(SamplesPerStep(Trace()), ElementsAreArray(c.samples));
}

// With a limit of 0.0025, reads 1 to 3 give 0.001, 0.002 and 0.003, so the third ends the step,
// and read 4 ends the next at once. In the stall, reads 4 and 5 both give 0.004, so the fifth
// sample shows no growth. A flange moving against the force still travels and gets its ten
// samples. Motion across the force counts as none: the first sample sets the largest travel, the
// second doesn't exceed it, and the next step needs one look.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveSteps,
    ::testing::Values(
        // The second step's first sample is already past the travel.
        StepCase{"on_the_move_distance",
                 0.0025,
                 [](std::size_t read) { return Pose(0, 0, 0.001 * read); },
                 {3, 1}},
        // The largest travel carries over: the second step stalls at once.
        StepCase{
            "on_a_stall",
            kNoDistance,
            [](std::size_t read) { return Pose(0, 0, 0.001 * std::min<std::size_t>(read, 4)); },
            {5, 1}},
        StepCase{"after_ten_samples",
                 kNoDistance,
                 [](std::size_t read) { return Pose(0, 0, 0.001 * read); },
                 {10, 10}},
        StepCase{"moving_against_the_force",
                 kNoDistance,
                 [](std::size_t read) { return Pose(0.5, 0, -0.001 * read); },
                 {10, 10}},
        StepCase{"across_the_force",
                 kNoDistance,
                 [](std::size_t read) { return Pose(0.001 * read, 0, 0); },
                 {2, 1}},
        // Along the base's y, which is the x of a flange turned a quarter about z.
        StepCase{"along_the_force_in_the_tool_frame",
                 kNoDistance,
                 [](std::size_t read) { return Pose(0, 0.001 * read, 0, 0, 0, EIGEN_PI / 2); },
                 {10, 10},
                 {10, 0, 0, 0, 0, 0},
                 MachineBase::ForceType::cartesian_tool},
        StepCase{"across_the_force_in_the_tool_frame",
                 kNoDistance,
                 [](std::size_t read) { return Pose(0.001 * read, 0, 0, 0, 0, EIGEN_PI / 2); },
                 {2, 1},
                 {10, 0, 0, 0, 0, 0},
                 MachineBase::ForceType::cartesian_tool}),
    [](const auto& info) { return std::string(info.param.name); });

// A path of pure rotation about the flange's z, and the samples expected in the single step.
struct TurnCase {
  const char* name;
  PoseSequence poses;
  int samples;
};

class ForceMoveTurn : public ForceMoveTest, public ::testing::WithParamInterface<TurnCase> {};

// With no force, the torque alone carries the move, and the log line shows the force part being
// left out. One step is enough, as the cases differ only in how the angle develops.
TEST_P(ForceMoveTurn, WatchesTheRotationAboutTheTorqueAxisUnwrapped) {
  const TurnCase& c = GetParam();
  ScriptFlange(fake_, c.poses);

  EXPECT_TRUE(machine_->ForceP2P(
      Press({0, 0, 0, 0, 0, 1}, 1, kNoDistance, MachineBase::ForceType::cartesian_tool)));

  EXPECT_THAT(SamplesPerStep(Trace()), ElementsAre(c.samples));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "force size 0 is to small, ignore"));
}

// The first sample serves as the reference, so a jump from 0 to 2.9 doesn't count as a turn, and a
// second sample at 2.9 ends the step. Turning back gives -0.1 and then -0.2, which is less, so it
// also ends after two samples: rotation is judged with its sign, unlike the travel of a flange
// moving against the force.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveTurn,
    ::testing::Values(
        // 2.9 rad on, a tenth more each sample: past pi from the sixth sample on.
        TurnCase{"across_pi",
                 [](std::size_t read) {
                   // The tenth sample is at 3.8, which an angle folded into the range from -pi to
                   // pi would show as about -2.48. Ten samples are reached only if that fold isn't
                   // taken for a turn back.
                   return Pose(0, 0, 0, 0, 0, read == 0 ? 0.0 : 2.8 + 0.1 * read);
                 },
                 10},
        TurnCase{"a_stall_after_the_reference",
                 [](std::size_t read) { return Pose(0, 0, 0, 0, 0, read == 0 ? 0.0 : 2.9); }, 2},
        TurnCase{"turning_back", [](std::size_t read) { return Pose(0, 0, 0, 0, 0, -0.1 * read); },
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Ends without a ramp ----------------------------------------------------------------------

TEST_F(ForceMoveTest, NeitherPartLargeEnoughStopsForceControlAtOnce) {
  // The poses would allow a full ramp, so a missing flange read below comes from the move and not
  // from the script.
  ScriptFlange(fake_, [](std::size_t read) { return Pose(0, 0, 0.001 * read); });

  // The force has size 0.71 and the torque 0.005, both under what the move acts on. It still
  // succeeds: force control has started by then and is stopped again without a force having been
  // set.
  EXPECT_TRUE(machine_->MyForceP2P(Press({0.5, 0, 0.5, 0, 0.005, 0})));

  EXPECT_THAT(Commands(Trace()), ElementsAre("init", "monitor true", "set control_type", "start",
                                             "set cart_stiff", "stop"));
  EXPECT_THAT(Trace(), Not(Contains("pose")));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "torque size 0.005 is too small, ignore"));
}

// The same early end, but the stop is answered with -1, and the move must report that instead of
// the success it gives when there is nothing to press with.
TEST_F(ForceMoveTest, NeitherPartLargeEnoughWithTheStopRefusedFails) {
  force_.answer("eci.fc.stop", -1);

  EXPECT_FALSE(machine_->MyForceP2P(Press({0, 0, 0, 0, 0, 0})));

  EXPECT_THAT(Commands(Trace()), ElementsAre("init", "monitor true", "set control_type", "start",
                                             "set cart_stiff", "stop"));
  EXPECT_NE(LineIndex(log_, "ec error code -1 message: "), std::string::npos);
}

// Zero or negative steps leave the ramp empty: no desired force is sent, yet the move starts,
// stops and switches monitoring off as usual, and succeeds.
TEST_F(ForceMoveTest, NoStepsHoldsThenStops) {
  ScriptFlange(fake_, [](std::size_t read) { return Pose(0, 0, 0.001 * read); });
  for (int steps : {0, -3}) {
    // A mark for each round, because the second move's requests follow the first one's in the same
    // log.
    const std::size_t before = fake_.requests().size();

    EXPECT_TRUE(machine_->MyForceP2P(Press({0, 0, 10, 0, 0, 0}, steps))) << steps;

    EXPECT_THAT(Commands(ForceMoveTrace(fake_, before)),
                ElementsAre("init", "monitor true", "set control_type", "start", "set cart_stiff",
                            "stop", "monitor false"))
        << steps;
  }
}

// ---- Failures after the start -----------------------------------------------------------------

struct FailureCase {
  // `arrange` sets up one failure, and `line` is a fragment of the message that it should leave in
  // the log.
  const char* name;
  std::function<void(FakeController&, FakeForceControl&, TestableMachineTarvo&)> arrange;
  std::string line;  // logged
};

class ForceMoveFailure : public ForceMoveTest, public ::testing::WithParamInterface<FailureCase> {};

// Whatever fails once the start has been sent, the last two commands must be the stop and the
// switching off of monitoring, and the move must return false.
TEST_P(ForceMoveFailure, StopsForceControlAndFails) {
  const FailureCase& c = GetParam();
  ScriptFlange(fake_, [](std::size_t read) { return Pose(0, 0, 0.001 * read); });
  // Runs after the default flange script, so that a case can put its own in place of it.
  c.arrange(fake_, force_, *machine_);

  EXPECT_FALSE(machine_->MyForceP2P(Press({0, 0, 10, 0, 0, 0.5}, 3)));

  const std::vector<std::string> commands = Commands(Trace());
  // Keeps end() - 2 below inside the vector when the move sent too little.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_THAT(commands, Contains("start"));
  EXPECT_THAT(std::vector<std::string>(commands.end() - 2, commands.end()),
              ElementsAre("stop", "monitor false"));
  EXPECT_NE(LineIndex(log_, c.line), std::string::npos) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveFailure,
    ::testing::Values(
        FailureCase{"start_refused",
                    [](FakeController&, FakeForceControl& force, TestableMachineTarvo&) {
                      // The start itself is refused, and the stop is expected all the same.
                      force.answer("eci.fc.start", -1);
                    },
                    "ec error code -1 message: "},
        FailureCase{"stiffness_refused",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo&) {
                      RefuseSetting(fake, "eci.fc.set", "cart_stiff", 1);
                    },
                    "ec error code -1 message: "},
        FailureCase{"second_desired_force_refused",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo&) {
                      // The first step runs in full, so the failure falls in the middle of the
                      // ramp.
                      RefuseSetting(fake, "eci.fc.set", "cart_force", 2);
                    },
                    "ec error code -1 message: "},
        FailureCase{"e_stop_during_the_ramp",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo& machine) {
                      ScriptFlange(fake, [&machine](std::size_t read) {
                        // Read 3 is the third sample of the first step. The e-stop is raised
                        // before this pose is answered, so the move finds the flag at its next
                        // check.
                        if (read == 3) machine.MyEStop(true);
                        return Pose(0, 0, 0.001 * read);
                      });
                    },
                    "force p2p stopped, e stop flag set"},
        FailureCase{"start_pose_unreadable",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo&) {
                      // Every flange read fails, the start pose first. The trace must still hold a
                      // start, so this pose is read after force control has begun.
                      fake.script("g", kFlangeRead, Script::missingKey());
                    },
                    "ec error code 257 message: "},
        FailureCase{"a_later_pose_unreadable",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo&) {
                      ScriptFlange(fake, [](std::size_t read) {
                        // The fourth sample is a string where a pose belongs; the start pose and
                        // three samples before it are valid.
                        return read == 4 ? Json::Value("no pose") : Pose(0, 0, 0.001 * read);
                      });
                    },
                    "ec error code 257 message: "},
        FailureCase{"final_stop_refused",
                    [](FakeController&, FakeForceControl& force, TestableMachineTarvo&) {
                      // The ramp itself succeeds here. A refused stop turns the result into a
                      // failure, and monitoring is switched off even so.
                      force.answer("eci.fc.stop", -1);
                    },
                    "ec error code -1 message: "},
        // The set-up's switch is the first.
        FailureCase{"monitoring_off_refused",
                    [](FakeController& fake, FakeForceControl&, TestableMachineTarvo&) {
                      RefuseSetting(fake, "eci.fc.monitor", "monitor", 2);
                    },
                    "ec error code -1 message: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds the count of flange reads to the e-stop case above: the move has to end on the flag and not
// finish the step's ten samples.
TEST_F(ForceMoveTest, AnEStopDuringTheRampReadsNoFurtherPose) {
  ScriptFlange(fake_, [this](std::size_t read) {
    if (read == 3) machine_->MyEStop(true);
    return Pose(0, 0, 0.001 * read);
  });

  EXPECT_FALSE(machine_->MyForceP2P(Press({0, 0, 10, 0, 0, 0}, 3)));

  // The start pose and three samples: the check before the fourth sample ends the move.
  const std::vector<std::string> trace = Trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string("pose")), 4);
}

// ---- A stop sets no further force --------------------------------------------------------------

// The stop comes while the controller holds the answer to the start, to the first step's force,
// or to the flange read of the first of two steps' last sample: force control is stopped, by
// the time the stop returns once it had started, and no stiffness or force follows it.
struct StopCase {
  // `held` names the request whose answer is kept back while `stop` runs. `commands` is the whole
  // conversation expected, and `line` the exact error logged.
  const char* name;
  enum class Held { start, force, sample } held;
  std::function<void(TestableMachineTarvo&)> stop;
  std::vector<std::string> commands;
  const char* line;
};

class ForceMoveStop : public ForceMoveTest, public ::testing::WithParamInterface<StopCase> {};

// The move and the stop each run in a thread of their own, while the test decides when the held
// answer goes. The order is: arm, start the move, wait until its request is held, stop, wait until
// the stop is visible, release.
TEST_P(ForceMoveStop, EndsWithForceControlStoppedAndNoFurtherSetting) {
  const StopCase& c = GetParam();
  // These scripts take the place of FakeForceControl's for the two names, so this test reads the
  // request log and not `force_`'s record. While not armed they answer 0 at once.
  HeldReply start(fake_, "c", "eci.fc.start", [] { return Json::Value(0); });
  HeldReply setting(fake_, "c", "eci.fc.set", [] { return Json::Value(0); });
  std::atomic<std::size_t> reads{0};
  // Declared before it is built, because its own answer calls Arm on it.
  std::unique_ptr<HeldReply> flange;
  flange = std::make_unique<HeldReply>(fake_, "g", kFlangeRead, [&] {
    const std::size_t read = reads.fetch_add(1);
    // The next read is the first step's last sample.
    if (c.held == StopCase::Held::sample && read == 9) flange->Arm();
    return Pose(0, 0, 0.001 * static_cast<double>(read));
  });
  HeldReply& held = c.held == StopCase::Held::start   ? start
                    : c.held == StopCase::Held::force ? setting
                                                      : *flange;
  if (c.held == StopCase::Held::start) start.Arm();
  if (c.held == StopCase::Held::force) {
    // The same name also carries the control type and the stiffness; without the filter one of
    // those would be held instead of the first step's force.
    setting.Arm([](const Json::Value& params) { return params["cmd"].asString() == "cart_force"; });
  }
  // Declared after the held replies, so if an assertion ends the test early, this future's
  // destructor waits for the move while they still exist.
  std::future<bool> pressed = std::async(std::launch::async, [this] {
    return machine_->ForceP2P(Press({0, 0, 10, 0, 0, 0}));
  });
  ASSERT_TRUE(held.WaitHeld());
  // In a thread of its own, because the stop may not return until the held answer has been
  // released.
  std::future<void> stopped = std::async(std::launch::async, [&] { c.stop(*machine_); });
  // The stop counted before the held answer goes: the move sees it at its next look.
  const std::string reason = std::string(c.line).substr(std::string("force p2p stopped, ").size());
  ASSERT_TRUE(test_support::WaitUntil([&] {
    const char* why = machine_->OperationEndReason();
    // The pointer is null as long as nothing ends the operation; otherwise the texts are compared,
    // not the addresses.
    return why != nullptr && why == reason;
  }));
  // Force control stopped by the time the stop returns; for a sample, while the move still
  // waits for it.
  const auto stopped_at_once = [&] {
    stopped.get();
    const std::vector<std::string> commands = Commands(Trace());
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
              (std::vector<std::string>{"stop", "monitor false"}));
  };
  // Before the release: the stop must not depend on the outstanding flange read.
  if (c.held == StopCase::Held::sample) stopped_at_once();
  held.Release();
  // After the release, since the stop is only expected to return once the force being set has its
  // answer.
  if (c.held == StopCase::Held::force) stopped_at_once();
  // get() leaves a future invalid, so this joins the stop only in the case held at the start,
  // where it wasn't collected above.
  if (stopped.valid()) stopped.get();

  EXPECT_FALSE(pressed.get());
  EXPECT_THAT(Commands(Trace()), ElementsAreArray(c.commands));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
}

// No stiffness follows the start, as the stop was already raised when the start's answer came. The
// control type belongs to the set-up before it.
const std::vector<std::string> kStoppedAtTheStart = {"init",  "monitor true", "set control_type",
                                                     "start", "stop",         "monitor false"};
// A single desired force although the move has two steps: the second is never sent.
const std::vector<std::string> kStoppedAfterAStep = {"init",  "monitor true",   "set control_type",
                                                     "start", "set cart_stiff", "set cart_force",
                                                     "stop",  "monitor false"};

const auto kEStop = [](TestableMachineTarvo& machine) { machine.EStop(true); };
// What the node's stop raises first.
const auto kStop = [](TestableMachineTarvo& machine) { machine.RaiseStop(); };

// Each of the three moments is paired with both kinds of stop. The commands depend on the moment
// alone, the logged reason on the kind of stop alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveStop,
    ::testing::Values(StopCase{"e_stop_during_the_start", StopCase::Held::start, kEStop,
                               kStoppedAtTheStart, "force p2p stopped, e stop flag set"},
                      StopCase{"stop_during_the_start", StopCase::Held::start, kStop,
                               kStoppedAtTheStart, "force p2p stopped, stop requested"},
                      StopCase{"e_stop_while_the_force_is_set", StopCase::Held::force, kEStop,
                               kStoppedAfterAStep, "force p2p stopped, e stop flag set"},
                      StopCase{"stop_while_the_force_is_set", StopCase::Held::force, kStop,
                               kStoppedAfterAStep, "force p2p stopped, stop requested"},
                      StopCase{"e_stop_in_a_steps_last_sample", StopCase::Held::sample, kEStop,
                               kStoppedAfterAStep, "force p2p stopped, e stop flag set"},
                      StopCase{"stop_in_a_steps_last_sample", StopCase::Held::sample, kStop,
                               kStoppedAfterAStep, "force p2p stopped, stop requested"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Nothing starts ---------------------------------------------------------------------------

struct RefusedInputCase {
  // A force and a stiffness of which one is unusable, by its length or by a value that isn't
  // finite.
  const char* name;
  std::vector<double> force;
  std::vector<double> stiffness;
};

class ForceMoveInput : public ForceMoveTest,
                       public ::testing::WithParamInterface<RefusedInputCase> {};

// The refusal has to come before the set-up, so not even the init may reach the controller.
TEST_P(ForceMoveInput, IsRefusedBeforeAnythingIsSent) {
  const RefusedInputCase& c = GetParam();
  MachineBase::ForceP2PConfig config = Press(c.force);
  config.stiffness = c.stiffness;

  EXPECT_FALSE(machine_->MyForceP2P(config));

  // Holds only because the status threads are stopped; their reads would raise the count.
  EXPECT_EQ(fake_.requests().size(), mark_);
  EXPECT_NE(LineIndex(log_, "force p2p refused, force and stiffness need six finite values"),
            std::string::npos);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// A valid stiffness, so that in the force cases the force alone can be the cause of the refusal.
const std::vector<double> kStiffness = {500, 500, 500, 50, 50, 50};

// Too few values are tried with five forces and with three stiffnesses, and values that aren't
// finite with a NaN force and an infinite stiffness.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveInput,
    ::testing::Values(
        RefusedInputCase{"short_force", {0, 0, 10, 0, 0}, kStiffness},
        RefusedInputCase{"short_stiffness", {0, 0, 10, 0, 0, 0}, {500, 500, 500}},
        RefusedInputCase{"nan_force", {0, 0, kNaN, 0, 0, 0}, kStiffness},
        RefusedInputCase{"infinite_stiffness", {0, 0, 10, 0, 0, 0}, {500, 500, 500, 50, 50, kInf}}),
    [](const auto& info) { return std::string(info.param.name); });

// `raise` runs while the set-up waits, and `line` is the whole message expected, not a fragment.
struct AbortCase {
  const char* name;
  std::function<void(TestableMachineTarvo&)> raise;
  std::string line;
};

class ForceMoveAbortWindow : public ForceMoveTest,
                             public ::testing::WithParamInterface<AbortCase> {};

// Here force control hasn't started, so there is nothing to stop: the move returns false without
// sending a start and logs at info, where a move stopped after its start logs an error.
TEST_P(ForceMoveAbortWindow, AFlagRaisedDuringTheSetUpStartsNothing) {
  const AbortCase& c = GetParam();
  // The set-up's monitoring switch waits on a delayed reply; the flag comes meanwhile.
  fake_.script("c", "eci.fc.monitor", Script::compute([&c, this](const Json::Value&) {
                                        // Raised inside the answer, so the flag is set before the
                                        // set-up can go on.
                                        c.raise(*machine_);
                                        return Json::Value(0);
                                      }).after(std::chrono::milliseconds(20)));

  EXPECT_FALSE(machine_->MyForceP2P(Press({0, 0, 10, 0, 0, 0})));

  EXPECT_THAT(Trace(), Not(Contains("start")));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, c.line));
}

// The three cases must give three different reasons, which shows that the move tells a standing
// e-stop, a past one and a requested stop apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceMoveAbortWindow,
    ::testing::Values(AbortCase{"e_stop",
                                [](TestableMachineTarvo& machine) { machine.MyEStop(true); },
                                "force p2p not started, e stop flag set"},
                      // Pressed and released while the step waits.
                      AbortCase{"e_stop_pulse",
                                [](TestableMachineTarvo& machine) {
                                  // By the time the move looks, the flag is down again. The press
                                  // must count all the same, or the move would start after an
                                  // e-stop that came during its own set-up.
                                  machine.EStop(true);
                                  machine.EStop(false);
                                },
                                "force p2p not started, e stop since the operation began"},
                      // What a stop raises first: its reset would wait on the held reply.
                      AbortCase{"stop", [](TestableMachineTarvo& machine) { machine.RaiseStop(); },
                                "force p2p not started, stop requested"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::force_move_test

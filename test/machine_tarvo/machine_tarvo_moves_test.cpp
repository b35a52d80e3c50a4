// Joint moves to one target, the Cartesian jog and the collision settings of the real-arm
// machine, against the fake controller and its plant.
#include <gmock/gmock.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test::moves_test {
namespace {

using kelmon_test::Channel;
using kelmon_test::FakeController;
using kelmon_test::ReceivedCommand;
using kelmon_test::Script;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// How long the scripted replies of the abort window cases are held back.
constexpr std::chrono::milliseconds kReplyDelay{20};

// Six values, no two alike, so a mixed-up joint order shows in the comparison.
const std::vector<double> kJointTarget = {0.1, -0.2, 0.3, -0.1, 0.2, 0.05};

// Starts as an array, so an empty input gives an empty list and not null.
Json::Value JsonList(const std::vector<double>& values) {
  Json::Value list(Json::arrayValue);
  for (double value : values) list.append(value);
  return list;
}

// `rot` is in the order roll, pitch, yaw, as ControllerRotation takes it.
Json::Value Posture(const std::vector<double>& trans, const std::vector<double>& rot) {
  Json::Value posture;
  posture["trans"] = JsonList(trans);
  posture["rot"] = JsonList(rot);
  return posture;
}

// A started machine whose status threads are stopped, so the fake sees only the operations'
// requests.
class MachineTarvoMovesTest : public MachineTarvoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    // The main and the real-time link are counted apart, because each has its own list of
    // requests.
    from_ = RequestNames(fake_).size();
    rt_from_ = RequestNames(fake_, Channel::rt).size();
    log_.Clear();
  }

  // The requests since SetUp (or since the last Mark).
  std::vector<std::string> Sent(Channel channel = Channel::main) const {
    // A local copy, so that both iterators come from the same vector.
    const std::vector<std::string> names = RequestNames(fake_, channel);
    const std::size_t from = channel == Channel::rt ? rt_from_ : from_;
    return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(from), names.end());
  }
  // Moves both starting points to now. The log is not cleared, so lines from before the mark can
  // still be found.
  void Mark() {
    from_ = RequestNames(fake_).size();
    rt_from_ = RequestNames(fake_, Channel::rt).size();
  }
  // The parameters of the last request named `name` on the main link; null when none came.
  Json::Value LastParams(const std::string& name) const {
    Json::Value params;
    // Each match overwrites the one before, which leaves the latest. The search covers the fake's
    // whole list, start-up included, and not just the part after SetUp.
    for (const kelmon_test::LoggedRequest& request : fake_.requests()) {
      if (request.params.isMember(name)) params = request.params[name];
    }
    return params;
  }
  std::vector<ReceivedCommand> CartesianCommands() const {
    std::vector<ReceivedCommand> cartesian;
    // Keeps the order of arrival, which the jog tests rely on for front(), back() and the steady
    // advance. The list is not cut at SetUp.
    for (const ReceivedCommand& command : fake_.commands()) {
      if (command.cartesian) cartesian.push_back(command);
    }
    return cartesian;
  }

  std::size_t from_ = 0;
  std::size_t rt_from_ = 0;
};

// The requests of `names` from the first `first` on; empty when it is not among them.
std::vector<std::string> From(const std::vector<std::string>& names, const std::string& first) {
  // The result begins with `first` itself, so that request counts towards its size.
  const auto at = std::find(names.begin(), names.end(), first);
  return std::vector<std::string>(at, names.end());
}

void ExpectJointsNear(const std::vector<double>& actual, const std::vector<double>& expected,
                      double tolerance) {
  // Fatal to this helper alone: it prevents reading past the shorter list, and the calling test
  // goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "joint " << i;
}

// ---- Joint move to one target ------------------------------------------------------------------

TEST_F(MachineTarvoMovesTest, MoveJEndsAtTheTargetOnThePlant) {
  MachineBase::SingleTrajectoryPoint point;
  point.joint = kJointTarget;
  point.mov_j_speed = 1.0;

  EXPECT_TRUE(machine_->MoveJ(point));

  // The arm follows a stream of commands here, so the end is compared within 1e-4 and not within
  // the 1e-9 of the non-real-time move.
  ExpectJointsNear(arm_.jointState().positions, kJointTarget, 1e-4);
  // Shows that the move ran as a real-time motion; reaching the target would not tell that by
  // itself.
  EXPECT_THAT(Sent(Channel::rt), Contains("c start_move"));
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

TEST_F(MachineTarvoMovesTest, AFailedExecutorFailsTheJointMoveWithItsCheckLine) {
  // The guard stop makes the executor fail before the motion starts, which is why no start_move
  // may appear below.
  arm_.guardStop();
  MachineBase::SingleTrajectoryPoint point;
  point.joint = kJointTarget;
  point.mov_j_speed = 1.0;

  int finish_index = 0;
  // MyMoveJ is called directly, with the finish index that it hands on to RTExecutor.
  EXPECT_FALSE(machine_->MyMoveJ(point, finish_index));

  // LineIndex gives npos for a text that was not logged.
  EXPECT_NE(LineIndex(log_, "RTExecutor(trajectories, finish_index) failed file "),
            std::string::npos);
  EXPECT_THAT(Sent(Channel::rt), Not(Contains("c start_move")));
}

// ---- Non-real-time joint move ------------------------------------------------------------------

TEST_F(MachineTarvoMovesTest, ArmMoveJNRTSendsOneMoveAndWaitsUntilIdle) {
  // Keeps the arm moving for a while, so that the machine has to wait for it.
  arm_.setMoveTime(std::chrono::milliseconds(30));

  EXPECT_TRUE(machine_->ArmMoveJNRT(kJointTarget, 500.0));

  // Cuts off the power and mode steps that come before the reset.
  const std::vector<std::string> move = From(Sent(), "c move.reset");
  // Four requests make the move, and at least one state query must follow as the wait.
  ASSERT_GE(move.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(move.begin(), move.begin() + 4),
              ElementsAre("c move.reset", "g sys.power", "c move.j", "c move.continue"));
  // Nothing but state queries after the start: the wait neither repeats the move nor sends another
  // command.
  EXPECT_THAT(std::vector<std::string>(move.begin() + 4, move.end()), Each("g sys.state"));
  const Json::Value params = LastParams("move.j");
  // The speed is divided by 1000 on its way to the controller: 500.0 goes out as 0.5.
  EXPECT_DOUBLE_EQ(params["traj"]["speed"].asDouble(), 0.5) << params.toStyledString();
  EXPECT_FALSE(params["traj"].isMember("zone")) << params.toStyledString();
  ExpectJointsNear(arm_.jointState().positions, kJointTarget, 1e-9);
  // The call returned after the motion had ended, not just after it had been accepted.
  EXPECT_EQ(arm_.state(), "idle");
}

struct NrtMoveCase {
  const char* name;
  // Gets the machine as well as the fake, because the e-stop case sets a member of the machine.
  std::function<void(FakeController&, TestableMachineTarvo&)> arrange;
  std::vector<double> joints;
  bool result;
  // Kept apart from move_sent so that a case can tell how far the operation came before it ended.
  bool reset_sent;
  bool move_sent;
  const char* line;  // an ERROR line holding this; empty for none
};

// Names the case in GoogleTest's output instead of printing its bytes.
void PrintTo(const NrtMoveCase& c, std::ostream* out) { *out << c.name; }

class ArmMoveJNRTTable : public MachineTarvoMovesTest,
                         public ::testing::WithParamInterface<NrtMoveCase> {};

TEST_P(ArmMoveJNRTTable, SendsTheMoveOnlyWhenSound) {
  const NrtMoveCase& c = GetParam();
  // Comes after SetUp, so the scripted replies cannot disturb the start of the machine.
  c.arrange(fake_, *machine_);

  EXPECT_EQ(machine_->ArmMoveJNRT(c.joints, 500.0), c.result);

  const std::vector<std::string> sent = Sent();
  // Looks for presence, not order; ArmMoveJNRTSendsOneMoveAndWaitsUntilIdle checks the order.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "c move.reset") > 0, c.reset_sent)
      << ::testing::PrintToString(sent);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "c move.j") > 0, c.move_sent);
  // An empty `line` is a check of its own: no error at all may be logged.
  if (c.line[0] != '\0') {
    EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(HasSubstr(c.line)));
  } else {
    EXPECT_THAT(LinesAt(log_, spdlog::level::err), IsEmpty());
  }
}

const auto kNoNrtArrangement = [](FakeController&, TestableMachineTarvo&) {};

// A refused reset (-1) is logged and the move still goes out and succeeds. A refused move.j (-17)
// fails the call. A NaN joint or a raised e-stop flag ends it before the reset, so neither request
// is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmMoveJNRTTable,
    ::testing::Values(NrtMoveCase{"moves", kNoNrtArrangement, kJointTarget, true, true, true, ""},
                      NrtMoveCase{"a_refused_reset_still_moves",
                                  [](FakeController& fake, TestableMachineTarvo&) {
                                    fake.script("c", "move.reset", Script::value(-1));
                                  },
                                  kJointTarget, true, true, true, "ec error code -1 message: "},
                      NrtMoveCase{"a_refused_move",
                                  [](FakeController& fake, TestableMachineTarvo&) {
                                    fake.script("c", "move.j", Script::value(-17));
                                  },
                                  kJointTarget, false, true, true, "arm move J error: "},
                      NrtMoveCase{"a_joint_not_finite",
                                  kNoNrtArrangement,
                                  {0.1, kNaN, 0.3, 0.4, 0.5, 0.6},
                                  false,
                                  false,
                                  false,
                                  "nrt movj refused"},
                      NrtMoveCase{"in_e_stop",
                                  [](FakeController&, TestableMachineTarvo& machine) {
                                    // Sets the flag alone, without calling EStop, so the refusal
                                    // can come from nothing but the flag.
                                    machine.e_stop_flag_.store(true);
                                  },
                                  kJointTarget, false, false, false,
                                  "nrt movj refused, e stop flag set"}),
    [](const ::testing::TestParamInfo<NrtMoveCase>& info) { return info.param.name; });

TEST_F(MachineTarvoMovesTest, SevenJointsAreRefusedAfterTheModeSteps) {
  // The number of joints is judged after the power, operate mode and control mode steps. The call
  // fails, yet those requests have gone out and the control mode stays changed; the reset and the
  // move are not sent.
  EXPECT_FALSE(machine_->ArmMoveJNRT({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 500.0));
  const std::vector<std::string> sent = Sent();
  EXPECT_THAT(sent, Contains("g sys.power"));
  EXPECT_THAT(sent, Contains("g sys.mode"));
  EXPECT_THAT(sent, Not(Contains("c move.reset")));
  EXPECT_EQ(machine_->control_mode_, MachineTarvo::TARVO_CONTROL_MODE_NRT_COMMAND);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), ElementsAre("Invalid joints size: 7"));
}

TEST_F(MachineTarvoMovesTest, NRTInitMovesToTheCurrentJointsThenAvoidsTheWristSingularity) {
  arm_.setMoveTime(std::chrono::milliseconds(10));
  // Distinct values away from the zero position, so a move to some default pose would show at the
  // end.
  const std::vector<double> current = {0.5, 0.4, 0.3, 0.2, 0.1, 0.0};
  arm_.setJointPositions(current);

  EXPECT_TRUE(machine_->NRTInit());

  const std::vector<std::string> sent = Sent();
  // The part from the joint read onwards must hold the move, which proves that the read comes
  // first.
  EXPECT_THAT(From(sent, "g sys.rt.jnt_pos"), Contains("c move.j"));
  // Avoidance comes last, after the move and its wait.
  EXPECT_EQ(sent.back(), "c move.avoid_sing_wrist");
  const Json::Value move = LastParams("move.j");
  EXPECT_DOUBLE_EQ(move["traj"]["speed"].asDouble(), 0.2) << move.toStyledString();
  const Json::Value avoidance = LastParams("move.avoid_sing_wrist");
  // Avoidance is requested by a flag together with a threshold, and both have to go out.
  EXPECT_TRUE(avoidance["enable"].asBool());
  EXPECT_DOUBLE_EQ(avoidance["threshold"].asDouble(), 18.0);
  // The target is the pose just read, so the arm ends where it was.
  ExpectJointsNear(arm_.jointState().positions, current, 1e-9);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "RtCon MoveJ successed"));
}

TEST_F(MachineTarvoMovesTest, NRTInitFailsOnARefusedAvoidanceAfterTheMove) {
  // Avoidance is the last step: the move is already done and reported as a success when this
  // refusal turns the result to false. The order of the two log lines shows it.
  fake_.script("c", "move.avoid_sing_wrist", Script::value(-1));

  EXPECT_FALSE(machine_->NRTInit());

  EXPECT_THAT(Sent(), Contains("c move.j"));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "RtCon MoveJ successed"));
  EXPECT_LT(LineIndex(log_, "RtCon MoveJ successed"), LineIndex(log_, "check file "));
}

TEST_F(MachineTarvoMovesTest, NRTInitWithAFailedJointReadMovesNothing) {
  // The joint read is the first request of NRTInit. When it fails there is no target, and nothing
  // else is sent, not even the power and mode queries.
  fake_.script("g", "sys.rt.jnt_pos", Script::missingKey());

  EXPECT_FALSE(machine_->NRTInit());

  EXPECT_THAT(Sent(), ElementsAre("g sys.rt.jnt_pos"));
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(HasSubstr("ec error code 257")));
}

// ---- Cartesian jog -----------------------------------------------------------------------------

// Postures as a controller with a tool answers them: the plain one is the tool's, 15 cm along
// the flange's z axis.
const std::vector<double> kFlangeTrans = {0.4, -0.1, 0.5};
// Roll, pitch and yaw are all non-zero, so a wrong rotation order or sign gives a different
// matrix.
const std::vector<double> kFlangeRot = {0.3, -0.2, 0.1};

// Rz(yaw)·Ry(pitch)·Rx(roll), from the elementary rotations.
Eigen::Matrix3d ControllerRotation(double roll, double pitch, double yaw) {
  // The comma initializer fills the matrix row by row.
  Eigen::Matrix3d rx;
  rx << 1, 0, 0, 0, std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll);
  Eigen::Matrix3d ry;
  ry << std::cos(pitch), 0, std::sin(pitch), 0, 1, 0, -std::sin(pitch), 0, std::cos(pitch);
  Eigen::Matrix3d rz;
  rz << std::cos(yaw), -std::sin(yaw), 0, std::sin(yaw), std::cos(yaw), 0, 0, 0, 1;
  // Matrix products do not commute: read from the right, a vector is turned about x first, then y,
  // then z.
  return rz * ry * rx;
}

// Namespace-scope objects of one file are initialised in the order of their definition, so
// kFlangeTrans and kFlangeRot have to stay above these two.
const Eigen::Matrix3d kFlangeRotation =
    ControllerRotation(kFlangeRot[0], kFlangeRot[1], kFlangeRot[2]);
const Eigen::Vector3d kFlangePosition(kFlangeTrans[0], kFlangeTrans[1], kFlangeTrans[2]);

// A Cartesian command is a 4x4 matrix stored by rows, with the rotation in its upper left 3x3
// block. Row 1, column 2 is read from values[1 * 4 + 2], that is values[6].
Eigen::Matrix3d RotationOf(const ReceivedCommand& command) {
  Eigen::Matrix3d rotation;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      rotation(row, column) = command.values[static_cast<std::size_t>(row * 4 + column)];
  return rotation;
}

Eigen::Vector3d PositionOf(const ReceivedCommand& command) {
  // The last column of rows 0 to 2: row * 4 + 3 gives 3, 7 and 11.
  return {command.values[3], command.values[7], command.values[11]};
}

// Translation in metres; `speed` is a share of the speed limits, so 1.0 is full speed and 0.05 a
// twentieth.
MachineBase::CatTrajectoryDiff Diff(double x, double y, double z, double speed = 1.0) {
  MachineBase::CatTrajectoryDiff diff;
  diff.translation = Eigen::Vector3d(x, y, z);
  diff.speed = speed;
  return diff;
}

class MachineTarvoJogTest : public MachineTarvoMovesTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first: it starts the machine and sets the points from which Sent()
    // counts.
    MachineTarvoMovesTest::SetUp();
    arm_.setFlangePosture(Posture(kFlangeTrans, kFlangeRot));
    // The offset is turned into the base frame before it is added. Tool and flange end up 0.15 m
    // apart with the same orientation, far beyond the 1e-4 tolerance of the position checks, so a
    // jog that started from the tool pose would be noticed.
    const Eigen::Vector3d tool = kFlangePosition + kFlangeRotation * Eigen::Vector3d(0, 0, 0.15);
    arm_.setPosture(Posture({tool.x(), tool.y(), tool.z()}, kFlangeRot));
  }
};

TEST_F(MachineTarvoJogTest, AZeroTranslationSendsNoCommand) {
  // No movement asked for is a success, not a refusal.
  EXPECT_TRUE(machine_->MoveCat(Diff(0, 0, 0)));
  EXPECT_THAT(fake_.commands(), IsEmpty());
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

TEST_F(MachineTarvoJogTest, FiveCentimetresAlongXRunAStraightLineAtConstantOrientation) {
  EXPECT_TRUE(machine_->MoveCat(Diff(0.05, 0, 0)));

  const std::vector<ReceivedCommand> commands = CartesianCommands();
  // Enough commands that the checks in the loop below mean something; with none they would pass
  // unseen.
  ASSERT_GT(commands.size(), 10u);
  EXPECT_EQ(commands.size(), fake_.commands().size()) << "joint commands in a Cartesian move";
  // Starts at the flange, so the first command may not lie behind the starting point either.
  double previous_x = kFlangePosition.x();
  for (const ReceivedCommand& command : commands) {
    // Fatal, because the helpers index into the values without a check.
    ASSERT_EQ(command.values.size(), 16u);
    EXPECT_TRUE(RotationOf(command).isApprox(kFlangeRotation, 1e-12));
    const Eigen::Vector3d position = PositionOf(command);
    EXPECT_NEAR(position.y(), kFlangePosition.y(), 1e-12);
    EXPECT_NEAR(position.z(), kFlangePosition.z(), 1e-12);
    // The slack of 1e-12 allows for rounding; x may stand still between two commands but not go
    // back.
    EXPECT_GE(position.x(), previous_x - 1e-12);
    previous_x = position.x();
  }
  EXPECT_NEAR(PositionOf(commands.back()).x(), kFlangePosition.x() + 0.05, 1e-4);
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

// The real-time Cartesian command is the flange in base: the jog starts where the flange is, not
// where the tool is.
TEST_F(MachineTarvoJogTest, TheFirstCommandIsTheFlangePoseRead) {
  EXPECT_TRUE(machine_->MoveCat(Diff(0, 0.01, 0)));

  const std::vector<ReceivedCommand> commands = CartesianCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(RotationOf(commands.front()).isApprox(kFlangeRotation, 1e-12));
  // Allows a tenth of a millimetre, against the 15 cm to the tool.
  EXPECT_LT((PositionOf(commands.front()) - kFlangePosition).norm(), 1e-4);
  EXPECT_THAT(Sent(), Contains("g sys.posture.flan_in_base"));
  // Names are compared whole, so the flan_in_base request does not match this shorter one.
  EXPECT_THAT(Sent(), Not(Contains("g sys.posture")));
}

TEST_F(MachineTarvoJogTest, AFailedPoseReadMovesNothing) {
  fake_.script("g", "sys.posture.flan_in_base", Script::missingKey());

  EXPECT_FALSE(machine_->MoveCat(Diff(0.01, 0, 0)));

  // Without a start pose there is no path, so the jog ends before the motion is started.
  EXPECT_THAT(Sent(Channel::rt), Not(Contains("c start_move")));
  EXPECT_THAT(fake_.commands(), IsEmpty());
}

struct RefusedJogCase {
  const char* name;
  MachineBase::CatTrajectoryDiff diff;
};

void PrintTo(const RefusedJogCase& c, std::ostream* out) { *out << c.name; }

class RefusedJogTable : public MachineTarvoJogTest,
                        public ::testing::WithParamInterface<RefusedJogCase> {};

// Refused before the real-time set-up: nothing reaches the controller.
TEST_P(RefusedJogTable, SendsNothing) {
  // Calls the inner operation directly; the tests around this one go through MoveCat.
  EXPECT_FALSE(machine_->MyMoveCatDiff(GetParam().diff));
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_THAT(Sent(Channel::rt), IsEmpty());
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(HasSubstr("move cat diff refused")));
}

// NaN compares false with every number, so a plain range check would let it through; it needs a
// test for finite values. Infinity is above zero and needs that test too, while a speed of zero is
// finite and has to be refused for its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedJogTable,
    ::testing::Values(RefusedJogCase{"translation_not_finite", Diff(0.01, kNaN, 0)},
                      RefusedJogCase{"speed_not_finite",
                                     Diff(0.01, 0, 0, std::numeric_limits<double>::infinity())},
                      RefusedJogCase{"speed_zero", Diff(0.01, 0, 0, 0.0)}),
    [](const ::testing::TestParamInfo<RefusedJogCase>& info) { return info.param.name; });

TEST_F(MachineTarvoJogTest, IsRefusedInEStop) {
  ASSERT_TRUE(machine_->EStop(true));
  // Drops whatever the e-stop itself sent, so that the checks below see the jog alone.
  Mark();

  EXPECT_FALSE(machine_->MoveCat(Diff(0.01, 0, 0)));

  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_THAT(Sent(Channel::rt), IsEmpty());
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              Contains("move cat diff refused, e stop flag set"));
}

TEST_F(MachineTarvoJogTest, AnEStopEndsARunningJog) {
  // 30 cm at a twentieth of the speed limits: seconds of motion.
  std::future<bool> jog =
      std::async(std::launch::async, [this] { return machine_->MoveCat(Diff(0, 0, 0.3, 0.05)); });
  // MoveCat blocks until the motion ends, so it runs on another thread while this one presses the
  // e-stop. Twenty commands show that the motion is under way. If the wait runs out, the future's
  // destructor still waits for the jog before the fixture is torn down.
  ASSERT_TRUE(fake_.waitForCommands(20, std::chrono::seconds(10)));

  ASSERT_TRUE(machine_->EStop(true));

  // get() also waits for the jog's thread to finish, so the commands read below are complete.
  EXPECT_FALSE(jog.get());
  const std::vector<ReceivedCommand> commands = CartesianCommands();
  ASSERT_FALSE(commands.empty());
  // Half of the 0.3 m asked for: the jog has to end well before its target, not merely report a
  // failure.
  EXPECT_LT(PositionOf(commands.back()).z(), kFlangePosition.z() + 0.15);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              Contains(HasSubstr("move cat diff failed, error message is ")));
  EXPECT_THAT(LinesAt(log_, spdlog::level::info), Contains("e stop aborted the real-time motion"));
}

// ---- Abort window ------------------------------------------------------------------------------

// What comes while the set-up waits: the e-stop, the e-stop pressed and released, or a stop
// (what a stop raises first: its reset would wait on the fake, which holds its reply).
enum class WindowStop { e_stop, e_stop_pulse, stop };

struct AbortWindowCase {
  const char* name;
  WindowStop stop;
  bool jog;  // else the joint move
  // Part of the expected info line. It tells which check stopped the motion, which the result
  // alone cannot.
  const char* line;
};

void PrintTo(const AbortWindowCase& c, std::ostream* out) { *out << c.name; }

class AbortWindowTable : public MachineTarvoJogTest,
                         public ::testing::WithParamInterface<AbortWindowCase> {};

// The stop comes while the last set-up step waits on the controller's delayed reply: the
// motion's start finds it and starts nothing.
TEST_P(AbortWindowTable, AFlagRaisedDuringTheSetUpStartsNothing) {
  const AbortWindowCase& c = GetParam();
  const Json::Value flange = Posture(kFlangeTrans, kFlangeRot);
  // Runs inside the fake's reply and not in the test body, so the stop falls within the set-up.
  // The kind of stop is captured by value because the script keeps its own copy.
  const auto raise = [this, stop = c.stop] {
    switch (stop) {
      case WindowStop::e_stop:
        machine_->EStop(true);
        break;
      // The flag is down again when the motion is about to start, so looking at the flag alone
      // would miss this press. The machine has to notice that an e-stop came since the operation
      // began.
      case WindowStop::e_stop_pulse:
        machine_->EStop(true);
        machine_->EStop(false);
        break;
      case WindowStop::stop:
        machine_->RaiseStop();
        break;
    }
  };
  // Each operation is caught at its own last read: the jog at the flange pose, the joint move at
  // the joint positions. Both replies are valid, so a failure can come from the stop but not from
  // the reading.
  if (c.jog) {
    fake_.script("g", "sys.posture.flan_in_base",
                 Script::compute([raise, flange](const Json::Value&) {
                   raise();
                   return flange;
                 }).after(kReplyDelay));
  } else {
    fake_.script("g", "sys.rt.jnt_pos", Script::compute([raise](const Json::Value&) {
                                          raise();
                                          return JsonList(std::vector<double>(6, 0.0));
                                        }).after(kReplyDelay));
  }

  bool moved = true;
  if (c.jog) {
    moved = machine_->MoveCat(Diff(0.01, 0, 0));
  } else {
    MachineBase::SingleTrajectoryPoint point;
    point.joint = kJointTarget;
    point.mov_j_speed = 1.0;
    moved = machine_->MoveJ(point);
  }

  EXPECT_FALSE(moved);
  EXPECT_THAT(Sent(Channel::rt), Not(Contains("c start_move")));
  // Not one motion command may go out, on top of start_move being absent.
  EXPECT_THAT(fake_.commands(), IsEmpty());
  EXPECT_THAT(LinesAt(log_, spdlog::level::info), Contains(HasSubstr(c.line)));
}

// One line for each reason: the flag still set, an e-stop already released, and a requested stop.
// The arrays have static storage, so the pointers kept in the cases stay valid.
constexpr char kEStopFlagLine[] = "not started, e stop flag set";
constexpr char kEStopSinceLine[] = "not started, e stop since the operation began";
constexpr char kStopLine[] = "not started, stop requested";

// Each of the three stops meets both operations, and the expected line depends on the stop, not on
// the operation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbortWindowTable,
    ::testing::Values(
        AbortWindowCase{"joint_move_e_stop", WindowStop::e_stop, false, kEStopFlagLine},
        AbortWindowCase{"joint_move_e_stop_pulse", WindowStop::e_stop_pulse, false,
                        kEStopSinceLine},
        AbortWindowCase{"joint_move_stop", WindowStop::stop, false, kStopLine},
        AbortWindowCase{"jog_e_stop", WindowStop::e_stop, true, kEStopFlagLine},
        AbortWindowCase{"jog_e_stop_pulse", WindowStop::e_stop_pulse, true, kEStopSinceLine},
        AbortWindowCase{"jog_stop", WindowStop::stop, true, kStopLine}),
    [](const ::testing::TestParamInfo<AbortWindowCase>& info) { return info.param.name; });

// ---- Collision settings ------------------------------------------------------------------------

struct CollisionCase {
  const char* name;
  std::function<void(FakeController&)> arrange;
  std::vector<double> values;
  bool result;
  Json::Value sent_sensitivity;  // null: no switch kept by the fake
};

void PrintTo(const CollisionCase& c, std::ostream* out) { *out << c.name; }

class CollisionTable : public MachineTarvoMovesTest,
                       public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(CollisionTable, SwitchesDetectionOnWithSixSensitivities) {
  const CollisionCase& c = GetParam();
  c.arrange(fake_);

  EXPECT_EQ(machine_->SetCollision(c.values), c.result);

  // Read from the simulated arm: what the controller accepted, not what was sent. After a refusal
  // nothing is kept and this is null.
  const Json::Value kept = arm_.collisionDetection();
  if (c.sent_sensitivity.isNull()) {
    EXPECT_TRUE(kept.isNull()) << kept.toStyledString();
  } else {
    EXPECT_TRUE(kept["enable"].asBool());
    // The reaction is fixed by the machine; the caller supplies nothing but the sensitivities.
    EXPECT_EQ(kept["action"]["behaviour"].asString(), "stop1");
    EXPECT_DOUBLE_EQ(kept["action"]["fallback"].asDouble(), 0.01);
    EXPECT_EQ(kept["sensitivity"], c.sent_sensitivity);
  }
  // Holds in both directions: a success logs no error and a failure logs at least one.
  EXPECT_EQ(LinesAt(log_, spdlog::level::err).empty(), c.result);
}

const auto kNoCollisionArrangement = [](FakeController&) {};

// At least six finite values are needed. A seventh is dropped (0.7 does not reach the controller),
// five are refused, and so is a NaN among six. In the last case the list is good and the
// controller's -5 fails the call.
INSTANTIATE_TEST_SUITE_P(Cases, CollisionTable,
                         ::testing::Values(CollisionCase{"six_in_order",
                                                         kNoCollisionArrangement,
                                                         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                                                         true,
                                                         JsonList({0.1, 0.2, 0.3, 0.4, 0.5, 0.6})},
                                           CollisionCase{"seven_take_the_first_six",
                                                         kNoCollisionArrangement,
                                                         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7},
                                                         true,
                                                         JsonList({0.1, 0.2, 0.3, 0.4, 0.5, 0.6})},
                                           CollisionCase{"five_are_refused",
                                                         kNoCollisionArrangement,
                                                         {0.1, 0.2, 0.3, 0.4, 0.5},
                                                         false,
                                                         Json::Value()},
                                           CollisionCase{"a_value_not_finite_is_refused",
                                                         kNoCollisionArrangement,
                                                         {0.1, 0.2, kNaN, 0.4, 0.5, 0.6},
                                                         false,
                                                         Json::Value()},
                                           CollisionCase{"the_controller_refuses",
                                                         [](FakeController& fake) {
                                                           fake.script("c",
                                                                       "safety.collision_detection",
                                                                       Script::value(-5));
                                                         },
                                                         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                                                         false,
                                                         Json::Value()}),
                         [](const ::testing::TestParamInfo<CollisionCase>& info) {
                           return info.param.name;
                         });

TEST_F(MachineTarvoMovesTest, ARefusedCollisionListSendsNothing) {
  // The table sees only that the controller kept nothing; here the short list must be refused
  // before any request goes out.
  EXPECT_FALSE(machine_->SetCollision({0.1, 0.2, 0.3, 0.4, 0.5}));
  EXPECT_THAT(Sent(), IsEmpty());
}

}  // namespace
}  // namespace machine_tarvo_test::moves_test

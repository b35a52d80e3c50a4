// The real-arm machine's RS485 pass-through to the tool, its DH request and its inverse
// kinematics on the calibrated solver.
#include <gmock/gmock.h>

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/calibrated_arm.h"

namespace machine_tarvo_test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;

// Both frames are seven bytes long, the number the tests expect as send_len; the same seven turns
// up as rev_len only because the receive buffers are also sized to seven.
const Bytes kRequest = {0xEA, 0x03, 0x00, 0x61, 0x00, 0x01, 0xC2};
const Bytes kReply = {0xEA, 0x03, 0x02, 0x00, 0x05, 0x7F, 0x90};

// Stands a tool behind the fake arm that gives kReply to whatever it is sent and keeps each
// request, so a test can check both what came back and what reached the tool.
class Rs485 : public MachineTarvoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    arm_.setRs485Device([this](const Bytes& request) {
      // The callback and the test may touch received_ from different threads, so both sides go
      // through mutex_.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(request);
      return kReply;
    });
  }
  // Hands out a copy made under the lock, so a matcher works on a snapshot that later requests
  // can't change.
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::mutex mutex_;
  std::vector<Bytes> received_;
};

// The buffer has two roles: its size on entry is the length asked for, and its contents stay in
// front of the reply. Seven bytes of 0xAA plus the seven of kReply make 14 afterwards; the 0xAA
// filler would show a reply written over the old bytes.
TEST_F(Rs485, TheReplyGoesBehindTheBytesTheBufferHeld) {
  Bytes receive(7, 0xAA);

  ASSERT_TRUE(machine_->MyRS485Reader(kRequest, receive));

  Bytes expected(7, 0xAA);
  expected.insert(expected.end(), kReply.begin(), kReply.end());
  EXPECT_EQ(receive, expected);
  EXPECT_THAT(Received(), ElementsAreArray({kRequest}));
  const auto sent = fake_.waitForRequest("modbusRTU.data.rw", std::chrono::seconds(1));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->params["modbusRTU.data.rw"]["send_len"].asInt(), 7);
  EXPECT_EQ(sent->params["modbusRTU.data.rw"]["rev_len"].asInt(), 7);
}

// A frame of 17 bytes is turned down locally with code 258, while the seven-byte kRequest passes.
// The buffer keeps its seven zeros.
TEST_F(Rs485, AFrameTooLongIsRefusedBeforeItIsSent) {
  Bytes receive(7, 0);

  EXPECT_FALSE(machine_->MyRS485Reader(Bytes(17, 0x01), receive));

  EXPECT_EQ(receive, Bytes(7, 0));
  EXPECT_NE(LineIndex(log_, "ec error code 258 message: "), std::string::npos);
  // A wait of zero is enough here because the reader has already returned; a longer one would only
  // slow the passing case.
  EXPECT_FALSE(fake_.waitForRequest("modbusRTU.data.rw", std::chrono::milliseconds(0)).has_value());
}

// With size zero as the length asked for, the request still reaches the tool and the call
// succeeds, but the seven bytes the tool answers with are not appended.
TEST_F(Rs485, AnEmptyBufferAsksForNothing) {
  Bytes receive;

  EXPECT_TRUE(machine_->MyRS485Reader(kRequest, receive));

  EXPECT_TRUE(receive.empty());
  EXPECT_THAT(Received(), ElementsAreArray({kRequest}));
}

TEST_F(Rs485, AControllerErrorIsAFailureWithNothingAppended) {
  arm_.setRs485Device({});  // unplugged: the controller answers with its error flag
  Bytes receive(7, 0);

  EXPECT_FALSE(machine_->MyRS485Reader(kRequest, receive));

  EXPECT_EQ(receive, Bytes(7, 0));
  EXPECT_NE(LineIndex(log_, "ec error code -1 message: "), std::string::npos);
}

using DhParameters = MachineTarvoTest;

TEST_F(DhParameters, TheArmDoesNotReportThem) {
  MachineBase::DHPara dh;
  dh.a = {1.0, 2.0, 3.0};
  const MachineBase::DHPara before = dh;
  // Replaces the machine with a fresh one that is not initialised, so the refusal does not depend
  // on a running connection.
  machine_ = std::make_shared<TestableMachineTarvo>(ShortWaits());

  EXPECT_FALSE(machine_->GetDHFromRobot(dh));

  // The number that ends the line follows the size of dh.a on entry: three values log 3, the empty
  // DHPara below logs 0.
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "tarvo could not get dh para 3"));
  EXPECT_EQ(dh.a, before.a);
  MachineBase::DHPara empty;
  EXPECT_FALSE(machine_->GetDHFromRobot(empty));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "tarvo could not get dh para 0"));
}

// The started machine's solver against the calibrated model's own forward kinematics.
class InverseKinematics : public MachineTarvoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    // The expected pose comes from the model, not from the machine under test, so solving it
    // closes a round trip from joints to pose and back to kTarget.
    ASSERT_TRUE(model_.tarvoKinematicsFk(kTarget, target_pose_));
  }

  const std::vector<double> kTarget = {0.2, -0.4, 0.5, 0.3, 0.6, -0.2};
  // Every joint lies 0.003 from kTarget. That is close enough to select this solution among the
  // several a six-joint arm can have for one pose, yet 3000 times the 1e-6 tolerance, so a solver
  // that merely returned its seed would fail.
  const std::vector<double> kSeed = {0.203, -0.397, 0.503, 0.297, 0.603, -0.197};
  ArmIK6DOF model_ = test_support::CalibratedArm();
  Eigen::Matrix4d target_pose_;
};

TEST_F(InverseKinematics, SolvesAReachablePoseNearTheSeed) {
  std::vector<double> joints;

  ASSERT_TRUE(machine_->SolveInverseKinematics(target_pose_, kSeed, joints));

  // Stops the test on a wrong size, since the loop indexes kTarget by the positions of joints.
  ASSERT_EQ(joints.size(), 6u);
  for (std::size_t i = 0; i < joints.size(); ++i) EXPECT_NEAR(joints[i], kTarget[i], 1e-6) << i;
}

// Each case spoils one thing in an otherwise solvable input, so the logged line shows which check
// caught it. An unreachable pose is only a warning; malformed input is an error.
TEST_F(InverseKinematics, RefusesWhatItCannotSolveAndLeavesTheJoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix4d out_of_reach = target_pose_;
  out_of_reach.block<3, 1>(0, 3) = Eigen::Vector3d(5.0, 5.0, 5.0);
  Eigen::Matrix4d bad_last_row = target_pose_;
  // The last row of a rigid transform is 0 0 0 1, so 0.5 here makes the matrix something other
  // than a pose.
  bad_last_row(3, 0) = 0.5;
  Eigen::Matrix4d not_finite = target_pose_;
  not_finite(0, 3) = nan;
  std::vector<double> nan_seed = kSeed;
  nan_seed[2] = nan;
  struct Case {
    const char* name;
    Eigen::Matrix4d pose;
    std::vector<double> seed;
    spdlog::level::level_enum level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"five-value seed",
       target_pose_,
       {0.1, 0.2, 0.3, 0.4, 0.5},
       spdlog::level::err,
       "Initial joints size must be 6, got 5"},
      {"out of reach", out_of_reach, kSeed, spdlog::level::warn,
       "Failed to solve inverse kinematics"},
      {"bad last row", bad_last_row, kSeed, spdlog::level::err,
       "Exception in SolveInverseKinematics: "},
      {"non-finite pose", not_finite, kSeed, spdlog::level::err,
       "Inverse kinematics input is not finite"},
      {"non-finite seed", target_pose_, nan_seed, spdlog::level::err,
       "Inverse kinematics input is not finite"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    // One value of 9.0 is neither a solution nor an empty result, so any write to the output
    // shows.
    std::vector<double> joints = {9.0};

    EXPECT_FALSE(machine_->SolveInverseKinematics(c.pose, c.seed, joints)) << c.name;

    EXPECT_EQ(joints, std::vector<double>{9.0}) << c.name;
    const std::vector<std::string> lines = LinesAt(log_, c.level);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test; the text after the exception prefix is left open.
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << c.name << ": " << lines[0];
  }
}

// Two threads on the one solver: each keeps getting its own pose's solution.
TEST_F(InverseKinematics, TwoThreadsAtOnceEachGetTheirOwnSolution) {
  const std::vector<double> other_target = {-0.3, 0.2, -0.4, -0.5, 0.4, 0.7};
  Eigen::Matrix4d other_pose;
  ASSERT_TRUE(model_.tarvoKinematicsFk(other_target, other_pose));
  constexpr int kRounds = 200;
  // Counts a round at most once, whether the solve fails or a joint is off, so the result lies
  // between 0 and 200. Each target is its own seed: a result mixed up with the other thread's
  // would be 0.5 off at the first joint, 0.2 against -0.3.
  const auto solve = [&](const Eigen::Matrix4d& pose, const std::vector<double>& target,
                         int& wrong) {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<double> joints;
      if (!machine_->SolveInverseKinematics(pose, target, joints)) {
        ++wrong;
        continue;
      }
      for (std::size_t i = 0; i < joints.size(); ++i) {
        if (std::abs(joints[i] - target[i]) > 1e-6) {
          ++wrong;
          break;
        }
      }
    }
  };
  int first_wrong = 0;
  int second_wrong = 0;
  std::thread first([&] { solve(target_pose_, kTarget, first_wrong); });
  std::thread second([&] { solve(other_pose, other_target, second_wrong); });
  // Each thread writes its own counter, and the joins come before the reads, so plain ints are
  // enough.
  first.join();
  second.join();

  EXPECT_EQ(first_wrong, 0);
  EXPECT_EQ(second_wrong, 0);
}

}  // namespace
}  // namespace machine_tarvo_test

/*
 * Checks how a direction and two pairs of gains become stiffness and damping matrices, and how
 * damping later follows the measured force. Setting the gains builds each translational block from
 * a value along the direction and one across it, and leaves the rotational part alone. Feeding
 * forces fills a window of magnitudes; once it is full, its spread decides whether damping moves
 * towards the contact or the free values. The expected ramp values depend on the exact number of
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"

namespace {

using namespace admittance_test;
using machine_test::Logged;
using Matrix6f = Controller::Matrix6f;

using machine_test::kNaN;

Eigen::Matrix3f Block(const Matrix6f& m) { return m.topLeftCorner<3, 3>(); }

TEST_F(AdmittanceTest, ZeroDirectionChangesNothing) {
  // Exact zero and 1e-6 are both refused, while the next test has 2e-5 accepted, so the limit lies
  // between them.
  for (const float z : {0.0f, 1e-6f}) {
    SCOPED_TRACE(z);
    const auto controller = Make();
    const Matrix6f K = controller->GetK(), D = controller->GetD();
    const Matrix6f D_contact = controller->GetDContact();
    // Lines logged during construction are dropped, so the checks below see only this call.
    log_.Clear();
    EXPECT_EQ(controller->setDirectionalStiffnessAndDamping(
                  Controller::TOOL, Eigen::Vector3f(0, 0, z), 300, 200, 80, 20),
              -1);
    EXPECT_TRUE(Logged(log_, spdlog::level::err, "direction can't be zero !!!!"));
    EXPECT_EQ(controller->GetK(), K);
    EXPECT_EQ(controller->GetKBase(), K);
    EXPECT_EQ(controller->GetD(), D);
    EXPECT_EQ(controller->GetDContact(), D_contact);
    // A refused call must return before the block that logs the new settings.
    EXPECT_FALSE(log_.Contains("coordinate_type_: "));
  }
}

TEST_F(AdmittanceTest, SmallDirectionIsNormalisedAndKeptAsGiven) {
  const auto controller = Make();
  EXPECT_EQ(controller->setDirectionalStiffnessAndDamping(
                Controller::BASE, Eigen::Vector3f(0, 0, 2e-5f), 300, 200, 80, 20),
            0);
  // The full 300 appears along z only if the direction is scaled to length one. Used as given, its
  // square of 4e-10 would leave z at about 200.
  EXPECT_TRUE(Block(controller->GetK())
                  .isApprox(Eigen::Vector3f(200, 200, 300).asDiagonal().toDenseMatrix()));
  // The frame is logged as its number, and BASE is 3.
  EXPECT_EQ(LoggedBlock(log_, "coordinate_type_: "), std::vector<double>{3});
  const std::vector<double> dir = LoggedBlock(log_, "Updated dir");
  ASSERT_EQ(dir.size(), 3u);
  // The log shows the caller's vector, not the normalised one.
  EXPECT_FLOAT_EQ(static_cast<float>(dir[2]), 2e-5f);
}

TEST_F(AdmittanceTest, StiffnessOutsideTheRangeIsLoggedAndUsed) {
  struct Case {
    float k_dir;
    bool logged;
  };
  // Both ends, 0 and 1000, are inside the range. A value outside is reported and still takes
  // effect, so the call returns 0 in each case.
  for (const Case& c :
       {Case{1000, false}, Case{0, false}, Case{1000.5f, true}, Case{-1, true}, Case{kNaN, true}}) {
    SCOPED_TRACE(c.k_dir);
    const auto controller = Make();
    log_.Clear();
    EXPECT_EQ(controller->setDirectionalStiffnessAndDamping(
                  Controller::TOOL, Eigen::Vector3f::UnitZ(), c.k_dir, 100, 80, 20),
              0);
    EXPECT_EQ(Logged(log_, spdlog::level::err, "k_dir not in range 0~1000, is "), c.logged);
    const float used = controller->GetK()(2, 2);
    // NaN never equals itself, so that case needs its own comparison.
    EXPECT_TRUE(std::isnan(c.k_dir) ? std::isnan(used) : used == c.k_dir);
  }
  const auto controller = Make();
  controller->setDirectionalStiffnessAndDamping(Controller::TOOL, Eigen::Vector3f::UnitZ(), 10,
                                                1001, 80, 20);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "k_perp not in range 0~1000 , is 1001"));
  // Entry (0, 0) lies across the z direction and therefore shows the second stiffness.
  EXPECT_EQ(controller->GetK()(0, 0), 1001);
}

TEST_F(AdmittanceTest, DirectionalBlocksAlongAndAcross) {
  const auto controller = Make();
  ASSERT_EQ(controller->setDirectionalStiffnessAndDamping(
                Controller::TOOL, Eigen::Vector3f::UnitZ(), 500, 100, 80, 20),
            0);
  EXPECT_TRUE(Block(controller->GetK())
                  .isApprox(Eigen::Vector3f(100, 100, 500).asDiagonal().toDenseMatrix()));
  EXPECT_TRUE(
      Block(controller->GetD()).isApprox(Eigen::Vector3f(20, 20, 80).asDiagonal().toDenseMatrix()));
  // Contact damping is kept apart from the active one: for the pair 80 and 20 it is 400 along and
  // 50 across.
  EXPECT_TRUE(Block(controller->GetDContact())
                  .isApprox(Eigen::Vector3f(50, 50, 400).asDiagonal().toDenseMatrix()));
  // Right after the call the free damping is the one in force.
  EXPECT_EQ(controller->GetDFree(), controller->GetD());
  EXPECT_EQ(controller->GetKBase(), controller->GetK());
  // The rotational gains of the configuration stay.
  EXPECT_EQ(Eigen::Matrix3f(controller->GetK().bottomRightCorner<3, 3>()),
            Eigen::Matrix3f(Eigen::Matrix3f::Identity() * 10));
  for (const char* label : {"coordinate_type_: ", "Updated dir", "Updated directional stiffness K_",
                            "Updated directional damping D_", "Updated directional free damping D_",
                            "Updated directional contact damping D_"}) {
    EXPECT_EQ(CountLines(log_, std::string(label) + ":\n"), 1) << label;
  }

  ASSERT_EQ(controller->setDirectionalStiffnessAndDamping(
                Controller::TOOL, Eigen::Vector3f(1, 1, 0), 500, 100, 80, 20),
            0);
  // With n = (1, 1, 0) / √2 the block is 100 I + (500 - 100) n nᵀ. The products of n are 0.5, so x
  // and y get 100 + 200 = 300 with 200 between them, and z keeps 100.
  Eigen::Matrix3f diagonal_k;
  diagonal_k << 300, 200, 0, 200, 300, 0, 0, 0, 100;
  EXPECT_TRUE(Block(controller->GetK()).isApprox(diagonal_k, 1e-5f)) << Block(controller->GetK());
}

// The window of force magnitudes alternates 0 and 10 N: a spread of 10 N, contact.
TEST_F(AdmittanceTest, DampingRampsTowardsContactAndBack) {
  const auto controller = Make();
  controller->setDirectionalStiffnessAndDamping(Controller::TOOL, Eigen::Vector3f::UnitZ(), 500,
                                                100, 80, 20);
  const auto ramped = [&] {
    return Eigen::Vector2f(controller->GetD()(2, 2), controller->GetD()(0, 0));
  };
  // This makes 999 calls, one short of a full window.
  for (int call = 1; call < 1000; ++call) {
    controller->updateForceDamping(Eigen::Vector3f(0, 0, call % 2 ? 10.0f : 0.0f));
  }
  EXPECT_EQ(ramped(), Eigen::Vector2f(80, 20));  // not full yet: the commanded pair stands
  controller->updateForceDamping(Eigen::Vector3f::Zero());
  EXPECT_EQ(ramped(), Eigen::Vector2f(101, 50));  // from the constructed 100 and 50
  // The ramp gains 1 a call, so 101 reaches 400 after 299 calls and the other 51 must not pass it.
  // The force now points along y, yet damping along z still rises, because only the magnitude
  // counts.
  for (int call = 0; call < 350; ++call) controller->updateForceDamping(Eigen::Vector3f(0, 10, 0));
  EXPECT_EQ(ramped(), Eigen::Vector2f(400, 50));

  // The first call took the constructed pair once; a later one leaves the ramp where it is.
  controller->setDirectionalStiffnessAndDamping(Controller::TOOL, Eigen::Vector3f::UnitZ(), 500,
                                                100, 300, 10);
  // The new pair is in force at once, although the ramp still stands at 400 and 50.
  EXPECT_EQ(ramped(), Eigen::Vector2f(300, 10));
  // Once the window holds 3 N alone it is free motion: one step a call back to that pair.
  for (int call = 0; call < 1000; ++call) controller->updateForceDamping(Eigen::Vector3f(0, 0, 3));
  // For 999 of these calls the window still holds a 10 N sample, so damping stays at the contact
  // values. Only the last call sees 3 N alone and takes one step down.
  EXPECT_EQ(ramped(), Eigen::Vector2f(399, 49));
  for (int call = 0; call < 99; ++call) controller->updateForceDamping(Eigen::Vector3f(0, 0, 3));
  // Together with the step before, that is 100 steps: 400 falls to 300, while 50 reaches 10 after
  // 40 steps and stops there.
  EXPECT_EQ(ramped(), Eigen::Vector2f(300, 10));
}

}  // namespace

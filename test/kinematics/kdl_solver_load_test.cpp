// Loading the chain from the arm description package: log lines, failures, reloads.
#include "kinematics/kdl_solver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ament_index_cpp/get_package_prefix.hpp>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kdl_solver_fixture.h"
#include "support/log_capture.h"
#include "support/package_prefix.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using test_support::ArmUrdf;

// Points the package lookup at a prepared arm description, loads the modified DH table into a
// solver, and checks both the exact log lines of updateMDH and whether the solver can solve
// afterwards. The expected lines are those of tableLines plus the ones the case adds; updateLines
// brings the captured ones into the same form for expectLines. The package prefix and the capture
// have to be in place before the load, because the load looks up the package and writes the lines.
struct Line {
  spdlog::level::level_enum level;
  std::string message;
};

// The captured lines of updateMDH, without their "nnn [LEVEL] " prefix.
std::vector<Line> updateLines(const test_support::LogCapture& capture) {
  std::vector<Line> lines;
  for (const test_support::CapturedLine& line : capture.Lines()) {
    EXPECT_EQ(line.function, "updateMDH") << line.text;
    // Cuts after the first "] ", so "  5 [INFO] test" becomes "test". A line without that mark is
    // kept whole.
    const size_t end = line.text.find("] ");
    lines.push_back({line.level, end == std::string::npos ? line.text : line.text.substr(end + 2)});
  }
  return lines;
}

std::vector<Line> tableLines() {
  std::vector<Line> lines;
  for (double alpha : kdl_solver_test::ArmMdhTable().alpha) {
    lines.push_back({spdlog::level::info, fmt::format("加载dh参数：alpah{}", alpha)});
  }
  lines.push_back({spdlog::level::info, "test"});
  lines.push_back({spdlog::level::info, "test1"});
  return lines;
}

void expectLines(const std::vector<Line>& got, const std::vector<Line>& want) {
  // ASSERT returns from this function only, not from the calling test; it keeps the loop from
  // indexing past the end of a shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].level, want[i].level) << i;
    EXPECT_EQ(got[i].message, want[i].message) << i;
  }
}

// Unloaded means that forward kinematics throws the size mismatch for six joint values, while
// inverse kinematics does not throw: it clears ok and still returns six values.
void expectUnloaded(InverseKinematicsSolver& solver) {
  try {
    solver.forwardKinematics(Eigen::VectorXd::Zero(6));
    ADD_FAILURE() << "forward kinematics without a chain";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "FK q size mismatch with KDL chain.");
  }
  // Starts as true, so a solver that leaves the flag untouched fails the check.
  bool ok = true;
  const Eigen::VectorXd q =
      solver.inverseKinematics(Eigen::Matrix4d::Identity(), ok, Eigen::VectorXd::Zero(6));
  EXPECT_FALSE(ok);
  EXPECT_EQ(q.size(), 6);
}

TEST(UpdateMdh, LoadsTheProjectUrdf) {
  const test_support::ArmDescriptionPrefix prefix(ArmUrdf::kProject);
  const test_support::LogCapture capture;
  InverseKinematicsSolver solver;
  kdl_solver_test::LoadArmTable(solver);

  std::vector<Line> want = tableLines();
  want.push_back({spdlog::level::info, "URDF模型加载成功"});
  want.push_back({spdlog::level::info, "成功创建机器人链，关节数量:6"});
  expectLines(updateLines(capture), want);
}

// The package as the build stages it, found the way the run command finds it.
TEST(UpdateMdh, LoadsTheStagedPackage) {
  const char* staged = std::getenv("VARDEK_STAGED_PREFIX");
  // Has to come before the std::string below, which must not be built from a null pointer. Whoever
  // runs the test sets the variable.
  ASSERT_NE(staged, nullptr);
  const test_support::ScopedEnv env("AMENT_PREFIX_PATH", std::string(staged));
  const test_support::LogCapture capture;
  InverseKinematicsSolver solver;
  kdl_solver_test::LoadArmTable(solver);
  EXPECT_TRUE(capture.Contains("成功创建机器人链，关节数量:6"));
  // The last row of a homogeneous transform is 0 0 0 1 for any joint angles, so the check needs no
  // known pose of the arm.
  EXPECT_EQ(solver.forwardKinematics(Eigen::VectorXd::Zero(6)).row(3),
            Eigen::RowVector4d(0, 0, 0, 1));
}

struct FailedLoad {
  const char* name;
  ArmUrdf urdf;
  // True when the file itself loads and the failure comes only with the chain; the success line is
  // then expected before the error.
  bool parses;
};

TEST(UpdateMdh, FailuresAreLoggedAndLeaveNoChain) {
  const FailedLoad cases[] = {
      {"absent", ArmUrdf::kAbsent, false},
      {"broken", ArmUrdf::kBroken, false},
      {"without link6", ArmUrdf::kWithoutLink6, true},
  };
  for (const FailedLoad& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ArmDescriptionPrefix prefix(c.urdf);
    const test_support::LogCapture capture;
    InverseKinematicsSolver solver;
    kdl_solver_test::LoadArmTable(solver);

    std::vector<Line> want = tableLines();
    if (c.parses) {
      want.push_back({spdlog::level::info, "URDF模型加载成功"});
    } else {
      want.push_back({spdlog::level::err, "无法加载URDF模型:" + prefix.UrdfPath().string()});
      want.push_back({spdlog::level::err, "无法从URDF创建KDL树"});
    }
    // Both branches end here: without link6 this is the only error, in the other two cases it is
    // the third.
    want.push_back({spdlog::level::err, "无法获取机器人链"});
    expectLines(updateLines(capture), want);
    expectUnloaded(solver);
  }
}

TEST(UpdateMdh, MissingPackageThrowsOutOfIt) {
  // An empty directory as prefix makes the package lookup itself fail. In the absent case above
  // the lookup succeeds and only the URDF cannot be loaded, which is logged and not thrown.
  const test_support::TempDir empty_prefix;
  const test_support::ScopedEnv env("AMENT_PREFIX_PATH", empty_prefix.Path().string());
  const test_support::LogCapture capture;
  InverseKinematicsSolver solver;
  EXPECT_THROW(kdl_solver_test::LoadArmTable(solver), ament_index_cpp::PackageNotFoundError);
  std::vector<Line> want = tableLines();
  want.pop_back();  // "test1" comes after the lookup
  expectLines(updateLines(capture), want);
  expectUnloaded(solver);
}

TEST(UpdateMdh, ShortTableIsRejected) {
  const test_support::ArmDescriptionPrefix prefix;
  InverseKinematicsSolver solver;
  kdl_solver_test::MdhColumns table = kdl_solver_test::ArmMdhTable();
  // One entry missing from a single column is enough: the columns no longer agree in length.
  table.theta.pop_back();
  EXPECT_THROW(solver.updateMDH(table.d, table.a, table.alpha, table.theta), std::invalid_argument);
  expectUnloaded(solver);
}

TEST(UpdateMdh, BeforeTheFirstLoadNothingIsSolved) {
  InverseKinematicsSolver solver;
  expectUnloaded(solver);
}

// A second call replaces the chain and both solvers.
TEST(UpdateMdh, ReloadRebuildsTheChain) {
  // The same solver goes through a failed, a good and another failed load: the first must not
  // block the second, and the third must drop a chain that worked.
  InverseKinematicsSolver solver;
  {
    // The block ends this prefix before the next one is set up, so the two never overlap.
    const test_support::ArmDescriptionPrefix prefix(ArmUrdf::kAbsent);
    kdl_solver_test::LoadArmTable(solver);
  }
  {
    const test_support::ArmDescriptionPrefix prefix(ArmUrdf::kProject);
    kdl_solver_test::LoadArmTable(solver);
  }
  const Eigen::Matrix4d target = solver.forwardKinematics(Eigen::VectorXd::Constant(6, 0.2));
  bool ok = false;
  // The start values are 0.01 away from the target's 0.2 in each joint. The result is judged by
  // the pose it reaches, not by comparing joint values.
  const Eigen::VectorXd q =
      solver.inverseKinematics(target, ok, Eigen::VectorXd::Constant(6, 0.21));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(kdl_solver_test::Reaches(solver, target, q));

  {
    const test_support::ArmDescriptionPrefix prefix(ArmUrdf::kWithoutLink6);
    kdl_solver_test::LoadArmTable(solver);
  }
  expectUnloaded(solver);
}

}  // namespace

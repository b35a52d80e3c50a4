// The tracker steering its own kinematic model as the plant, step by step in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tracker_fixture.h"

namespace chassis_test {
namespace {

enum class PathKind { kStraight, kCurve, kStraightHeadingPi };
// The code's defaults, gentler weights, or the file the node ships with as it stands.
enum class Weights { kDefault, kGentle, kShipped };

std::vector<TrajectoryPoint> MakePath(PathKind kind) {
  switch (kind) {
    case PathKind::kStraight:
      return StraightPath(0.0, 2.0, 10.0);
    case PathKind::kCurve:
      return QuarterCircle();
    case PathKind::kStraightHeadingPi:
      return StraightPath(kPi, 2.0, 10.0);
  }
  return {};
}

// Distance in the plane from p to the polyline through the path's points.
double DistanceToPath(const std::vector<TrajectoryPoint>& path, const Eigen::Vector3d& p) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Eigen::Vector2d a = path[i - 1].position.head<2>();
    const Eigen::Vector2d b = path[i].position.head<2>();
    const Eigen::Vector2d d = b - a;
    const double along = std::clamp((p.head<2>() - a).dot(d) / d.squaredNorm(), 0.0, 1.0);
    best = std::min(best, (p.head<2>() - (a + along * d)).norm());
  }
  return best;
}

struct LoopCase {
  std::string name;
  PathKind path;
  SolverType solver;
  Weights weights;
  // False where a kept behaviour of the solver keeps the base from settling on the end
  // point; such a case checks only finite, bounded commands and prints its outcome.
  bool completes;
};

struct Outcome {
  bool completed = false;
  double completion_after_end = std::numeric_limits<double>::quiet_NaN();  // s
  double largest_path_error = 0.0;                                         // m
  double largest_lag = 0.0;     // m to the path's point of the same time
  double final_distance = 0.0;  // m to the end point
  bool commands_finite_and_bounded = true;
};

Outcome RunLoop(const LoopCase& c) {
  MPCConfig config;
  if (c.weights == Weights::kShipped) {
    config = MPCConfig::loadFromYaml(VARDEK_CHASSIS_CONFIG);
  } else {
    config.solver_type = c.solver;
  }
  if (c.weights == Weights::kGentle) {
    config.Q_base = MPCConfig::Diagonal(5, 5, 2);
    config.S_base = MPCConfig::Diagonal(10, 10, 5);
  }
  const std::vector<TrajectoryPoint> path = MakePath(c.path);
  const double last_stamp = path.back().time_stamp;
  const double dt = config.dt;

  ScopedLogLevel quiet(spdlog::level::warn);
  Tracker tracker;
  tracker.Initialize(config);
  tracker.LoadTrajectoryFromPath(path);
  RobotState state = StateAt(path.front());
  Outcome outcome;
  const int steps = static_cast<int>(std::lround((last_stamp + 5.0) / dt));
  for (int step = 0; step <= steps; ++step) {
    const double elapsed = step * dt;
    tracker.SetCurrentState(state);
    const ControlInput u = tracker.SolveMPC(kStart + elapsed);
    const bool bounded = std::isfinite(u.vx) && std::isfinite(u.vy) && std::isfinite(u.vyaw) &&
                         std::fabs(u.vx) <= config.vx_max && std::fabs(u.vy) <= config.vy_max &&
                         std::fabs(u.vyaw) <= config.vyaw_max;
    outcome.commands_finite_and_bounded = outcome.commands_finite_and_bounded && bounded;
    if (tracker.IsTrajectoryTrackingComplete()) {
      outcome.completed = true;
      outcome.completion_after_end = elapsed - last_stamp;
      break;
    }
    state = tracker.RobotModel(state, u, dt);
    outcome.largest_path_error =
        std::max(outcome.largest_path_error, DistanceToPath(path, state.position));
    const RobotState due = tracker.GetReferenceState(kStart + elapsed + dt);
    outcome.largest_lag =
        std::max(outcome.largest_lag, (state.position - due.position).head<2>().norm());
  }
  outcome.final_distance = (state.position - path.back().position).head<2>().norm();
  return outcome;
}

class ClosedLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(ClosedLoop, FollowsThePathWithBoundedCommands) {
  const LoopCase& c = GetParam();
  const Outcome outcome = RunLoop(c);
  std::printf(
      "%s: %s, %.1f s after the last stamp, largest path error %.3f m, largest lag %.3f m, "
      "%.3f m from the end\n",
      c.name.c_str(), outcome.completed ? "completed" : "not completed",
      outcome.completion_after_end, outcome.largest_path_error, outcome.largest_lag,
      outcome.final_distance);

  EXPECT_TRUE(outcome.commands_finite_and_bounded);
  if (!c.completes) return;
  EXPECT_TRUE(outcome.completed);
  EXPECT_LE(outcome.completion_after_end, 5.0);
  EXPECT_LE(outcome.largest_path_error, 0.25);
}

std::vector<LoopCase> AllCases() {
  const struct {
    const char* name;
    PathKind kind;
  } paths[] = {{"straight", PathKind::kStraight},
               {"curve", PathKind::kCurve},
               {"straight_heading_pi", PathKind::kStraightHeadingPi}};
  const struct {
    const char* name;
    SolverType type;
  } solvers[] = {{"qp", SolverType::QP}, {"gd", SolverType::GD}, {"lbfgs", SolverType::LBFGS}};
  std::vector<LoopCase> cases;
  for (const auto& path : paths) {
    // The solver comes from the file.
    cases.push_back(
        {std::string("shipped_") + path.name, path.kind, SolverType::QP, Weights::kShipped, true});
  }
  for (const auto& solver : solvers) {
    for (const auto& path : paths) {
      for (Weights weights : {Weights::kDefault, Weights::kGentle}) {
        const bool gentle = weights == Weights::kGentle;
        // At the default weights the QP's gain (about 70 m/s per metre of error) makes it
        // chatter at the bounds, and gradient descent's step is too long for the cost's
        // curvature: neither settles within 0.01 m of the end point.
        const bool completes = gentle || solver.type == SolverType::LBFGS;
        cases.push_back(
            {std::string(solver.name) + "_" + path.name + (gentle ? "_gentle" : "_default"),
             path.kind, solver.type, weights, completes});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, ClosedLoop, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace chassis_test

// The blocking moves on the fixture's six-axis controller, unfiltered (each command as the move
// makes it), its robot log captured; poses between Eigen and the library's form.
#pragma once

#include <Eigen/Geometry>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rt_fixture.h"
#include "support/capture_logger.h"

namespace kelmon_test {

inline tarvo::CartesianPosition poseOf(const Eigen::Isometry3d& pose,
                                       std::optional<double> armAngle = std::nullopt) {
  tarvo::CartesianPosition position;
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(position.pos.data()) = pose.matrix();
  position.hasElbow = armAngle.has_value();
  position.elbow = armAngle.value_or(0.0);
  return position;
}

// The pose of a Cartesian command's 16 values.
inline Eigen::Isometry3d isometryOf(const std::vector<double>& values) {
  Eigen::Isometry3d pose;
  pose.matrix() = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(values.data());
  return pose;
}

// The angle between two rotations.
inline double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

class RtMovesTest : public RtControlTest {
 protected:
  void SetUp() override {
    RtControlTest::SetUp();
    main_->setLogger(log_.logger());
    ASSERT_TRUE(controller_->setFilterLimit(true, 1000.0));
  }

  std::vector<ReceivedCommand> sent() const { return commandPortTraffic(fake_); }

  // The move throws RealtimeParameterException with `text`, having logged, announced, started
  // and sent nothing.
  void expectRefusedQuietly(const std::function<void()>& move, const std::string& text) {
    EXPECT_THAT(
        move, testing::ThrowsMessage<tarvo::RealtimeParameterException>(testing::HasSubstr(text)));
    EXPECT_FALSE(log_.contains("Exec RT"));
    using testing::Contains;
    using testing::Not;
    for (const LoggedRequest& logged : fake_.requests(Channel::rt)) {
      EXPECT_THAT(logged.names, Not(Contains("start_move")));
      EXPECT_THAT(logged.names, Not(Contains("mode")));
    }
    for (const LoggedRequest& logged : fake_.requests(Channel::main)) {
      EXPECT_THAT(logged.names, Not(Contains("eci.fields.in")));
    }
    EXPECT_TRUE(sent().empty());
  }

  // A move that sent nothing still started and stopped its motion.
  void expectStartedAndStoppedOnly() {
    request("start_move");
    request("stop_move");
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(fake_.inMotion());
  }

  CaptureLogger log_;
};

}  // namespace kelmon_test

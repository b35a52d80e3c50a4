// A pavlinRobot connected to the fake with the motor power on, and readers of what the fake
// received since a mark.
#pragma once

#include <string>
#include <vector>

#include "robot_fixture.h"

namespace kelmon_test {

class MotionTest : public RobotTest {
 protected:
  void SetUp() override;

  // Power on through the robot.
  void powerOn();
  // Starts counting requests from now.
  void mark();
  // "<kind> <name>" of every request since the mark, watches and motion requests of the queue
  // included.
  std::vector<std::string> sentSinceMark() const;
  // Whether a request named `name` came since the mark.
  bool sentSinceMark(const std::string& name) const;
  // The requests named `name` since the mark.
  std::vector<LoggedRequest> requestsSinceMark(const std::string& name) const;
  // Waits until everything the robot sent before has reached the fake: a read it answers.
  void syncWithFake();

  std::size_t mark_ = 0;
};

}  // namespace kelmon_test

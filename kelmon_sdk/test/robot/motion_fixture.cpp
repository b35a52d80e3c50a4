/*
 * Powers the robot on with a move time of 100 ms set on the fake arm, then reads the fake's
 * request log from the index kept in mark_. Each mark is preceded by an answered power-state read,
 * so earlier traffic, that read included, falls before the index.
 */
#include "motion_fixture.h"

#include <algorithm>

namespace kelmon_test {

void MotionTest::SetUp() {
  RobotTest::SetUp();
  // A fatal assertion only leaves the function it is in, so without this check the set-up would go
  // on after the base set-up failed.
  if (HasFatalFailure()) return;
  arm_.setMoveTime(100ms);
  powerOn();
  mark();
}

void MotionTest::powerOn() {
  std::error_code ec;
  robot_->setPowerState(true, ec);
  ASSERT_FALSE(ec) << ec.message();
}

void MotionTest::mark() {
  syncWithFake();
  mark_ = fake_.requests().size();
}

std::vector<std::string> MotionTest::sentSinceMark() const { return requestNames(fake_, mark_); }

bool MotionTest::sentSinceMark(const std::string& name) const {
  return !requestsSinceMark(name).empty();
}

std::vector<LoggedRequest> MotionTest::requestsSinceMark(const std::string& name) const {
  std::vector<LoggedRequest> found;
  const std::vector<LoggedRequest> all = fake_.requests();
  for (std::size_t i = mark_; i < all.size(); ++i) {
    if (std::find(all[i].names.begin(), all[i].names.end(), name) != all[i].names.end()) {
      found.push_back(all[i]);
    }
  }
  return found;
}

void MotionTest::syncWithFake() {
  std::error_code ec;
  robot_->powerState(ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace kelmon_test

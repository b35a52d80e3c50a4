// Command ids in a fresh process: one counter for every kind and every queue.
#include "nrt_fixture.h"

namespace kelmon_test {
namespace {

TEST_F(NrtQueueTest, IdsCountFromZeroAcrossKinds) {
  std::string id;
  std::error_code ec;
  const tarvo::MoveAbsJCommand joint(tarvo::JointPosition(6, 0.0), 100, -1);
  queue_->appendCommand(std::vector{joint}, id, ec);
  EXPECT_EQ(id, "absj#0");
  queue_->appendCommand(std::vector{joint}, id, ec);
  EXPECT_EQ(id, "absj#1");
  queue_->appendCommand(std::vector<tarvo::MoveAbsJCommand>(101, joint), id, ec);
  EXPECT_EQ(ec.value(), 259);
  EXPECT_EQ(id, "absj#1");
  NrtMotionControl other(service_);
  other.appendCommand(std::vector{tarvo::MoveJCommand(
                          tarvo::CartesianPosition({0.0, 0.0, 0.5, 0.0, 0.0, 0.0}), 100, -1)},
                      id, ec);
  EXPECT_EQ(id, "j#2");
}

}  // namespace
}  // namespace kelmon_test

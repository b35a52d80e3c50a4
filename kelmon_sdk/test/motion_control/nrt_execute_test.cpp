// Executing moves at once and waiting for the controller's word; the refusal of non-finite
// moves; what the control requests leave of a shut-down queue.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>

#include "motion_control/nrt_queue.h"
#include "nrt_fixture.h"

namespace kelmon_test {
namespace {

using namespace tarvo;

const JointPosition kJoints(6, 0.1);
const CartesianPosition kPose({0.5, 0.0, 0.25, 0.0, 0.0, 0.0});
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class NrtExecuteTest : public NrtQueueTest {
 protected:
  // Reaches the queue inside the public object, whose executeCommand also has a form that takes a
  // waiting time.
  internal::NrtQueue& queue() { return internal::NrtQueue::of(*queue_); }

  std::error_code executeWaiting(std::chrono::nanoseconds wait = 2s) {
    std::error_code ec;
    queue().executeCommand(std::vector{MoveAbsJCommand(kJoints, 100, -1)}, wait, ec);
    return ec;
  }

  // Moves the fake received so far, of any kind.
  std::size_t movesReceived() const {
    std::size_t moves = 0;
    for (const LoggedRequest& request : fake_.requests()) {
      for (const std::string& name : request.names) {
        // rfind with position 0 tests for the prefix "move.". The reset and the error event's name
        // share that prefix but are no moves, and the queue sends a reset of its own at start, so
        // both are left out of the count.
        moves += name.rfind("move.", 0) == 0 && name != "move.reset" &&
                 name != "move.last_error_with_setting";
      }
    }
    return moves;
  }
};

// An integer answer becomes the error code as it stands, so -19 comes back as -19. An answer that
// is not an integer counts as accepted, and silence gives 263 once the wait is over.
TEST_F(NrtExecuteTest, TheWaitingFormReadsTheMovesOwnAnswer) {
  const struct {
    const char* what;
    Script answer;
    int code;
  } cases[] = {
      {"accepted", Script::value(0), 0},
      {"refused", Script::value(-19), -19},
      {"another kind of answer", Script::value("queued"), 0},
      {"no answer", Script::silent(), 263},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.script("c", "move.j", c.answer);
    // The short wait matters for the silent case, which uses all of it.
    EXPECT_EQ(executeWaiting(200ms).value(), c.code);
    const auto sent = fake_.waitForRequest("move.j", 2s);
    ASSERT_TRUE(sent);
    // The request must carry an integer id, since that is what ties the controller's answer to
    // this move.
    EXPECT_TRUE(sent->id.isIntegral());
    EXPECT_EQ(sent->params["move.j"]["point"].size(), 6u);
  }
}

TEST_F(NrtExecuteTest, NonFiniteMovesAreRefusedUnsent) {
  // Makes a valid joint move and lets the caller spoil one field, so the refusal can come from
  // that field alone.
  const auto absj = [](std::function<void(MoveAbsJCommand&)> spoil) {
    MoveAbsJCommand command(kJoints, 100, -1);
    spoil(command);
    return std::vector{command};
  };
  // The cases go through all three ways in, which are executing at once, executing with a wait and
  // queueing, and spoil different move types. Each must give 259.
  const struct {
    const char* what;
    std::function<void(std::error_code&)> send;
  } cases[] = {
      {"NaN joint", [&](auto& ec) { queue().executeCommand(absj([](auto& c) { c.target.joints[2] = kNaN; }), ec); }},
      {"infinite speed", [&](auto& ec) { queue().executeCommand(absj([](auto& c) { c.speed = kInf; }), 2s, ec); }},
      {"NaN zone, queued",
       [&](auto& ec) {
         std::string id;
         queue().appendCommand(absj([](auto& c) { c.zone = kNaN; }), id, ec);
       }},
      {"NaN aux point",
       [&](auto& ec) {
         CartesianPosition aux = kPose;
         aux.trans[1] = kNaN;
         queue().executeCommand(std::vector{MoveCCommand(kPose, aux, 100, 5)}, ec);
       }},
      {"infinite angle",
       [&](auto& ec) {
         queue().executeCommand(std::vector{MoveCFCommand(kPose, kPose, kInf, 100, 5)}, ec);
       }},
      {"NaN radius step",
       [&](auto& ec) {
         queue().executeCommand(std::vector{MoveSPCommand(kPose, 0.1, kNaN, 1.0, true, 100)}, ec);
       }},
      {"NaN offset",
       [&](auto& ec) {
         MoveLCommand line(kPose, 100, 5);
         line.offset.frame.rpy[0] = kNaN;
         queue().executeCommand(std::vector{line}, ec);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    c.send(ec);
    EXPECT_EQ(ec.value(), 259);
  }
  // Answered, so everything sent before it on the link has arrived: it is the only move.
  EXPECT_FALSE(executeWaiting());
  EXPECT_EQ(movesReceived(), 1u);
}

// reset, continue and pause answer as ever on a shut-down queue but leave it shut down, so
// that init starts it again: its reset and its watch are the proof.
TEST_F(NrtExecuteTest, ControlRequestsLeaveAShutDownQueueShutDown) {
  queue_->shutdown();
  std::error_code ec;
  // Keeps the remaining trajectory, which marks this reset: init's own reset asks for remain_traj
  // false, so the two requests can be told apart below.
  queue_->reset(true, ec);
  EXPECT_FALSE(ec);
  queue_->requestContinue(ec);
  EXPECT_FALSE(ec);
  queue_->stop(StopLevel::stop2, ec);
  EXPECT_FALSE(ec);
  // The fixture's SetUp has already taken the first reset, so this one is the request made after
  // the shutdown.
  const auto asked = fake_.waitForRequest("move.reset", 5s);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->params["move.reset"]["remain_traj"], true);

  queue_->init();
  const auto restart = fake_.waitForRequest("move.reset", 5s);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->params["move.reset"]["remain_traj"], false);
  std::string id;
  // An accepted append is not enough; the move must also reach the controller, which shows the
  // queue is sending again.
  queue_->appendCommand(std::vector{MoveAbsJCommand(kJoints, 100, -1)}, id, ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(nextMove("move.j"));
}

}  // namespace
}  // namespace kelmon_test

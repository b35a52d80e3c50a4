// The operation state read, and what disconnecting and destruction send in each state.
#include <gmock/gmock.h>

#include <sstream>

#include "json_test_util.h"
#include "kelmon_sdk/format.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::OperationState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using SdkRobotOperationStateTest = RobotTest;

// The requests but watches from the `from`th on.
std::vector<std::string> answeredRequests(const FakeController& fake, std::size_t from) {
  // `from` is an index into the fake's requests, taken from their count before the action under
  // test. Names start with the kind of request, and those starting with "w " are dropped because
  // they would upset the exact lists compared below.
  std::vector<std::string> names = requestNames(fake, from);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return name.rfind("w ", 0) == 0; }),
              names.end());
  return names;
}

// The match is on the exact spelling: "draging" is drag, while "dragging" is unknown. Text from a
// slash on is ignored, so "idle/extra" reads as idle. A name outside the table is no error: the
// state is unknown and ec is cleared.
TEST_F(SdkRobotOperationStateTest, StateNamesAsTheControllerSpellsThem) {
  const struct {
    const char* text;
    OperationState state;
  } cases[] = {
      {"idle", OperationState::idle},
      {"jog", OperationState::jog},
      {"zfk", OperationState::zfk},
      {"program", OperationState::program},
      {"load_identify", OperationState::load_identify},
      {"draging", OperationState::drag},
      {"joging", OperationState::jog_in_motion},
      {"idleing", OperationState::in_motion},
      {"unknowning", OperationState::in_motion},
      {"dragging", OperationState::unknown},
      {"idle/extra", OperationState::idle},
      {"debug", OperationState::unknown},
      {"", OperationState::unknown},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    arm_.setState(row.text);
    std::error_code ec = code(1);
    EXPECT_EQ(robot_->operationState(ec), row.state);
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST_F(SdkRobotOperationStateTest, ANonTextStateIsUnresolved) {
  // Even an array or object that contains "idle" is not searched for it; only a plain string
  // counts. Unlike an unfamiliar name, these replies set 257.
  for (const char* reply : {"5", "null", R"(["idle"])", R"({"state": "idle"})"}) {
    SCOPED_TRACE(reply);
    fake_.script("g", "sys.state", Script::value(parseJson(reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->operationState(ec), OperationState::unknown);
    EXPECT_EQ(ec, code(257));
  }
}

TEST_F(SdkRobotOperationStateTest, AFailedReadIsUnknown) {
  std::error_code ec;
  // Closing the link first makes the read fail with 256, and the result falls back to unknown
  // rather than the last state read.
  robot_->disconnectFromRobot(ec);
  EXPECT_EQ(robot_->operationState(ec), OperationState::unknown);
  EXPECT_EQ(ec, code(256));
}

// In motion the queue is stopped before the link closes; otherwise only the state is read.
TEST_F(SdkRobotOperationStateTest, DisconnectStopsAMotionInProgressFirst) {
  for (const char* state : {"idleing", "idle"}) {
    SCOPED_TRACE(state);
    // The previous pass closed the link, so each pass connects anew. The request count is taken
    // after that, which keeps the connection's own requests out of the comparison.
    connect(*robot_);
    arm_.setState(state);
    const std::size_t before = fake_.requests().size();
    std::error_code ec = code(1);
    robot_->disconnectFromRobot(ec);
    EXPECT_FALSE(ec) << ec.message();
    if (std::string(state) == "idle") {
      EXPECT_THAT(answeredRequests(fake_, before), ElementsAre("g sys.state"));
    } else {
      // The order matters: the state is read first and decides whether a pause follows, and both
      // must go out while the link is still open.
      EXPECT_THAT(answeredRequests(fake_, before), ElementsAre("g sys.state", "c move.pause"));
    }
    EXPECT_FALSE(coreOf(*robot_).service_->isConnected());
  }
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("disconnectFromRobot end (0)"));
}

TEST_F(SdkRobotOperationStateTest, DestructionStopsAMotionInProgressFirst) {
  for (const char* state : {"idleing", "idle"}) {
    SCOPED_TRACE(state);
    // The first pass uses the fixture's robot and destroys it, so the second has to build and
    // connect another.
    if (!robot_) {
      robot_ = std::make_unique<tarvo::pavlinRobot>();
      connect(*robot_);
    }
    arm_.setState(state);
    const std::size_t before = fake_.requests().size();
    // Runs the destructor at once. It must have sent its requests by the time it returns, since
    // they are compared without waiting.
    robot_.reset();
    if (std::string(state) == "idle") {
      EXPECT_THAT(answeredRequests(fake_, before), ElementsAre("g sys.state"));
    } else {
      EXPECT_THAT(answeredRequests(fake_, before), ElementsAre("g sys.state", "c move.pause"));
    }
  }
}

TEST(SdkRobotOperationStateTextTest, LogTexts) {
  EXPECT_EQ(fmt::format("{}", OperationState::in_motion), "in_motion");
  // A value outside the enumeration, here 42, must print as "unknown" rather than fail.
  EXPECT_EQ(fmt::format("{}", static_cast<OperationState>(42)), "unknown");
  EXPECT_EQ(fmt::format("{} {}", tarvo::Event::rlExecution, static_cast<tarvo::Event>(9)),
            "rlExecution unknown");
  std::ostringstream text;
  // The operator lives in an inner namespace, so it is called by its full name.
  tarvo::internal::operator<<(text, tarvo::Event::logReporter);
  EXPECT_EQ(text.str(), "logReporter");
}

}  // namespace

// Connecting: the requests and their order, what the controller's answers set, a refused
// local address and a second connection.
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "robot_fixture.h"
#include "support/capture_logger.h"
#include "support/language_scope.h"
#include "utils/global_logger.h"

namespace {

using namespace kelmon_test;
using tarvo::internal::GlobalLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using SdkRobotConnectionTest = RobotTest;
using SdkRobotConnectTest = ArmTest;

// Connects robots to the fake arm and checks the requests this causes and the state it leaves in
// the robot's core: id, ports, addresses and work type. Tests on the connected fixture find the
// first connection already made; the others connect in their own body, so that they can first set
// the arm's info record or script a reply. That order matters, because the info and the ports are
// asked for during connecting. Later connections are judged by the requests from a remembered
// count onwards.
constexpr const char* kMotionTopic = "w move.last_error_with_setting";

// A name that does not occur gives 0. The cast turns the signed result of std::count into the
// unsigned type that the expectations compare with.
std::size_t countOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST_F(SdkRobotConnectionTest, RequestsInOrderAndTheConnectLineInBothLogs) {
  // The list must match in full, so an extra request fails as much as a missing one. The positions
  // used below follow from it: the reset is at index 2 and the local address at index 5.
  EXPECT_THAT(requestNames(fake_), ElementsAre("g sys.info", "g eci.port", "c move.reset",
                                               kMotionTopic, kMotionTopic, "s eci.ip"));
  const std::vector<LoggedRequest> requests = fake_.requests();
  EXPECT_EQ(requests[2].params["move.reset"], parseJson(R"({"remain_traj": false})"));
  EXPECT_EQ(requests[5].params["eci.ip"], fake_.libraryAddress());

  const std::string line = std::string("uid: ") + kArmUid + " | Connect to " + fake_.address() +
                           " from " + fake_.libraryAddress();
  EXPECT_THAT(robotLogText(*robot_), HasSubstr(line));
  EXPECT_THAT(globalLogText(), HasSubstr(line));
  EXPECT_EQ(coreOf(*robot_).localIp_, fake_.libraryAddress());
  // The real-time service uses the port that the controller announced in its reply.
  EXPECT_EQ(coreOf(*robot_).rtService_->port(), fake_.rtPort());
}

// A 16-character id is cut to its first eight characters, a dash and its last four:
// "ABCDEFGHIJKLMNOP" gives "ABCDEFGH-MNOP". The 11-character id stays whole. The core and the log
// directory keep the full id in both cases.
TEST_F(SdkRobotConnectTest, UidIsTheShortenedIdAndTheLogDirectoryTheId) {
  const struct {
    const char* id;
    const char* uid;
  } cases[] = {{"ABCDEFGHIJKLMNOP", "ABCDEFGH-MNOP"}, {"ABCDEFGHIJK", "ABCDEFGHIJK"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id);
    Json::Value info;
    info["id"] = row.id;
    arm_.setInfo(info);
    tarvo::pavlinRobot robot;
    connect(robot);
    // The uid is one value shared through the global logger, so it has to be read after this row's
    // connection has replaced the previous one.
    EXPECT_EQ(GlobalLogger::uid.get(), row.uid);
    EXPECT_EQ(coreOf(robot).info_.info.id, row.id);
    EXPECT_THAT(robotLogText(robot, "_tarvo_log_", row.id), HasSubstr("Connect to"));
  }
}

// The ports of a first connection, then those of a second one under each reply.
TEST_F(SdkRobotConnectTest, PortsFromTheReply) {
  // A member missing from an object reply falls back to the default, 1337 or 1338, even though the
  // robot held 2001 and 2002. A member that is present but unusable (a text, 0, 70000, -1, a
  // fraction, an array) leaves the held port alone, and so does a reply that is not an object.
  const struct {
    const char* reply;
    int rt;
    int broadcast;
  } cases[] = {
      {R"({"rt": 3001, "broadcast": 3002})", 3001, 3002},
      {R"({"rt": 3001})", 3001, 1338},
      {R"({})", 1337, 1338},
      {R"({"rt": "3001", "broadcast": 0})", 2001, 2002},
      {R"({"rt": 70000, "broadcast": -1})", 2001, 2002},
      {R"({"rt": 3001.5, "broadcast": [3002]})", 2001, 2002},
      {R"(5)", 2001, 2002},
      {R"([3001, 3002])", 2001, 2002},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    tarvo::pavlinRobot robot;
    fake_.script("g", "eci.port", Script::value(parseJson(R"({"rt": 2001, "broadcast": 2002})")));
    connect(robot);
    // The held port must differ from the default 1337, or the rows could not tell a kept port from
    // a defaulted one.
    ASSERT_EQ(coreOf(robot).rtPort_, 2001);
    fake_.script("g", "eci.port", Script::value(parseJson(row.reply)));
    connect(robot);
    EXPECT_EQ(coreOf(robot).rtPort_, row.rt);
    EXPECT_EQ(coreOf(robot).broadcastPort_, row.broadcast);
    // The new ports must reach the services as well as the core's fields: the receiver is bound
    // locally to the broadcast port.
    EXPECT_EQ(coreOf(robot).rtService_->port(), row.rt);
    EXPECT_EQ(coreOf(robot).receiver_->localPort(), row.broadcast);
  }
}

TEST_F(SdkRobotConnectTest, WorkTypeOfTheReplyOverridesTheClasssOwn) {
  using tarvo::WorkType;
  // Only the texts "cobot" and "industrial" override the class. Another text, a number or a
  // missing member leaves a pavlinRobot collaborative and a StandardRobot industrial.
  const struct {
    const char* workType;  // JSON of the member, empty for none
    WorkType cobot;        // a pavlinRobot's work type then
    WorkType standard;     // a StandardRobot's
  } cases[] = {
      {R"("cobot")", WorkType::collaborative, WorkType::collaborative},
      {R"("industrial")", WorkType::industrial, WorkType::industrial},
      {R"("other")", WorkType::collaborative, WorkType::industrial},
      {R"(1)", WorkType::collaborative, WorkType::industrial},
      {"", WorkType::collaborative, WorkType::industrial},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.workType);
    Json::Value info;
    info["id"] = kArmId;
    // An empty text is not JSON, so that row leaves the member out instead of parsing it.
    if (*row.workType != '\0') info["work_type"] = parseJson(row.workType);
    arm_.setInfo(info);
    {
      // The block ends this robot's life before the second class connects to the same controller.
      tarvo::pavlinRobot cobot(fake_.address(), fake_.libraryAddress());
      EXPECT_EQ(coreOf(cobot).info_.workType, row.cobot);
    }
    tarvo::StandardRobot standard(fake_.address(), fake_.libraryAddress());
    EXPECT_EQ(coreOf(standard).info_.workType, row.standard);
  }
}

// Connecting does not fail when the info request times out. It goes on with the id "default",
// which then also serves as uid and log directory.
TEST_F(SdkRobotConnectTest, AnUnansweredInfoGivesTheDefaultId) {
  ScopedLinkTimeouts shortWait(testTimeouts(&LinkTimeouts::request, 300ms));
  fake_.script("g", "sys.info", Script::silent());
  tarvo::pavlinRobot robot;
  connect(robot);
  EXPECT_EQ(coreOf(robot).info_.info.id, "default");
  EXPECT_EQ(GlobalLogger::uid.get(), "default");
  EXPECT_THAT(robotLogText(robot, "_tarvo_log_", "default"), HasSubstr("Connect to"));
}

// An array holding a valid id is not searched for it: the record stays at its defaults, with 0
// joints and the class's own work type.
TEST_F(SdkRobotConnectTest, ANonObjectInfoGivesTheDefaultRecord) {
  arm_.setInfo(parseJson(R"(["ABCDEFGHIJKLMNOP"])"));
  tarvo::pavlinRobot robot;
  connect(robot);
  EXPECT_EQ(coreOf(robot).info_.info.id, "default");
  EXPECT_EQ(coreOf(robot).info_.info.jointNum, 0);
  EXPECT_EQ(coreOf(robot).info_.workType, tarvo::WorkType::collaborative);
}

TEST_F(SdkRobotConnectTest, ARefusedLocalAddressClosesTheLinkAndClearsTheAddresses) {
  tarvo::pavlinRobot robot;
  // The message is compared as text, so the language is fixed while the exception is raised and
  // read.
  LanguageScope english(kEnglish);
  try {
    robot.connectToRobot(fake_.address(), "127.0.0.1");
    FAIL() << "connected";
  } catch (const tarvo::NetworkException& error) {
    EXPECT_THAT(error.what(), HasSubstr("Local IPv4 address is invalid"));
  }
  // The failure must leave nothing half connected: the link is closed and both addresses are
  // empty.
  EXPECT_FALSE(coreOf(robot).service_->isConnected());
  EXPECT_EQ(coreOf(robot).remoteIp_, "");
  EXPECT_EQ(coreOf(robot).localIp_, "");
  std::error_code ec;
  // This overload connects with the held addresses. Since the failed attempt cleared them, it
  // reports 256 instead of trying again.
  robot.connectToRobot(ec);
  EXPECT_EQ(ec, code(256));
}

TEST_F(SdkRobotConnectTest, ConnectToRobotWithTheHeldAddressesSendsNoLocalAddress) {
  tarvo::pavlinRobot robot;
  connect(robot);
  // Requests from here on belong to the second connection, which keeps the first one's "s eci.ip"
  // out of the count.
  const std::size_t before = fake_.requests().size();
  std::error_code ec;
  robot.connectToRobot(ec);
  EXPECT_FALSE(ec) << ec.message();
  const std::vector<std::string> names = requestNames(fake_, before);
  EXPECT_EQ(countOf(names, "c move.reset"), 1u);
  EXPECT_EQ(countOf(names, "s eci.ip"), 0u);
}

// A second connection disconnects first, restarts the command queue and watches again.
TEST_F(SdkRobotConnectionTest, ASecondConnectionRestartsTheQueueAndWatchesAgain) {
  std::error_code ec;
  // The watcher is set before reconnecting, so that there is a safety event to watch again; the
  // handler itself does nothing.
  robot_->setEventWatcher(
      tarvo::Event::safety, [](const tarvo::EventInfo&) {}, ec);
  const std::size_t before = fake_.requests().size();
  connect(*robot_);
  const std::vector<std::string> names = requestNames(fake_, before);
  EXPECT_EQ(countOf(names, "c move.reset"), 1u);
  // Two is what a first connection sends, so the reconnected robot must send at least as many
  // again.
  EXPECT_GE(countOf(names, kMotionTopic), 2u);
  EXPECT_GE(countOf(names, "w safety.event.collision"), 1u);
  EXPECT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("re-watch event: "));
}

// A captured log installed before connecting stays the robot's log: no daily file is made.
TEST_F(SdkRobotConnectTest, ACapturedLogTakesTheRobotsLines) {
  // Declared outside the block, the logger outlives the robot, and its lines can be read once the
  // robot is gone.
  CaptureLogger log;
  {
    tarvo::pavlinRobot robot;
    log.install(robot);
    connect(robot);
    EXPECT_EQ(coreOf(robot).logger(), log.logger());
    std::error_code ec;
    robot.disconnectFromRobot(ec);
  }
  EXPECT_EQ(log.count("| Connect to " + fake_.address()), 1u);
  // No watcher was set here, yet this event is watched on a first connection too.
  EXPECT_TRUE(log.contains("re-watch event: moveExecution "));
  EXPECT_TRUE(log.contains("disconnectFromRobot end (0)"));
}

}  // namespace

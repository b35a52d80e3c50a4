/*
 * Sets up the fake controller's options, connects a robot to it for each test, and reads back what
 * the robot logged and requested. RobotTest builds its robot through ArmTest's connect, while the
 * log helpers find the daily file from directory, robot id and today's local date.
 */
#include "robot_fixture.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace kelmon_test {

FakeController::Options withRtPort() {
  FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;  // any free port
  return options;
}

std::string robotLogPath(const std::string& directory, const std::string& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return directory + "/" + name + "/kelmonSDK_" + date + ".log";
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string robotLogText(tarvo::BaseRobot& robot, const std::string& directory,
                         const std::string& name) {
  // Lines may still sit in the logger's buffer, and without the flush the file could lack the
  // latest ones.
  coreOf(robot).logger()->flush();
  return fileText(robotLogPath(directory, name));
}

void RobotTest::SetUp() {
  robot_ = std::make_unique<tarvo::pavlinRobot>();
  // An ASSERT inside connect leaves only connect itself; this wrapper makes SetUp stop too.
  ASSERT_NO_FATAL_FAILURE(connect(*robot_));
}

void RobotTest::TearDown() { robot_.reset(); }

void ArmTest::connect(tarvo::pavlinRobot& robot) {
  ASSERT_NO_THROW(robot.connectToRobot(fake_.address(), fake_.libraryAddress()));
}

std::vector<std::string> requestNames(const FakeController& fake, std::size_t from) {
  std::vector<std::string> names;
  const std::vector<LoggedRequest> requests = fake.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    // One request can carry several names, and each gets an entry of its own.
    for (const std::string& name : requests[i].names) {
      names.push_back(requests[i].kind + " " + name);
    }
  }
  return names;
}

}  // namespace kelmon_test

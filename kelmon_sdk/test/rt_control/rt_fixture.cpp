/*
 * Builds what the real-time control tests share: a fake controller's options, scripted joint
 * callbacks and a connected rig. The rig's setup must succeed before a motion is run, since that
 * uses the controller built in its last step. A motion then drives the callback until it returns a
 * finished position, and the tests read back what the fake received.
 */
#include "rt_fixture.h"

namespace kelmon_test {

namespace {

constexpr unsigned short kRealtimePort = 1337;
constexpr int kReceiverPort = 50200;

}  // namespace

FakeController::Options realtimePorts() {
  FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = kRealtimePort;
  options.udpCommandPort = kRealtimePort;
  return options;
}

Json::Value texts(const std::vector<std::string>& items) {
  Json::Value list(Json::arrayValue);
  for (const std::string& item : items) list.append(item);
  return list;
}

std::vector<ReceivedCommand> commandPortTraffic(const FakeController& fake) {
  std::vector<ReceivedCommand> received;
  for (ReceivedCommand& command : fake.commands()) {
    if (command.receivedOn == UdpSource::command) received.push_back(std::move(command));
  }
  return received;
}

std::vector<std::vector<double>> ramp(int count) {
  std::vector<std::vector<double>> commands;
  for (int i = 1; i <= count; ++i) commands.push_back(std::vector<double>(6, 0.01 * i));
  return commands;
}

// The returned callback keeps a reference to `cycles`, so the counter must outlive it; a counter
// that does not start at zero skips commands.
std::function<tarvo::JointPosition()> jointScript(std::vector<std::vector<double>> commands,
                                                  std::atomic<int>& cycles) {
  return [commands = std::move(commands), &cycles] {
    const std::size_t cycle = static_cast<std::size_t>(cycles++);
    // With two commands, calls 0 and 1 return them and call 2 repeats the second, marked finished.
    // An empty script finishes on its first call with six zeros.
    if (cycle >= commands.size()) {
      tarvo::JointPosition last(commands.empty() ? std::vector<double>(6, 0.0) : commands.back());
      last.setFinished();
      return last;
    }
    return tarvo::JointPosition(commands[cycle]);
  };
}

void RtRig::setUp() {
  main_ = std::make_shared<tarvo::KService>(fake_.address(), FakeController::kMainPort);
  std::error_code ec;
  main_->start(ec);
  // A failed assertion returns from here at once, leaving `controller_` null.
  ASSERT_FALSE(ec) << ec.message();
  rt_.config(fake_.address(), fake_.rtPort());
  receiver_.config(kReceiverPort, fake_.address(), fake_.libraryAddress());
  Json::Value reply;
  main_->command("sys.power.on", Json::Value(), reply, ec, 5s);
  ASSERT_FALSE(ec) << ec.message();
  arm_.setState("zfk");
  fake_.setPublication({Publication::Pace::lockStep, {}, 5ms});
  ASSERT_NO_THROW(controller_ = make<tarvo::RtMotionControlCobot<6>>());
}

LoggedRequest RtControlTest::request(const std::string& name, Channel channel) {
  const std::optional<LoggedRequest> found = fake_.waitForRequest(name, 5s, channel);
  EXPECT_TRUE(found) << "no " << name;
  // The failed expectation does not end the test, so the caller gets an empty request to go on
  // with.
  return found.value_or(LoggedRequest{});
}

void RtControlTest::runJointMotion(const std::function<tarvo::JointPosition()>& callback,
                                   bool useStateData) {
  controller_->setControlLoop(callback, 0, useStateData);
  controller_->startMove(tarvo::RtControllerMode::joint_position);
  controller_->startLoop(true);
}

}  // namespace kelmon_test

// A real-time controller on the fake controller and its arm: the main and real-time
// connections, the state receiver, the arm powered and in real-time mode, the fake's streams in
// lock-step. Helpers run one motion and read what the fake received.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "network/link_fixture.h"
#include "support/fake_arm.h"
#include "support/language_scope.h"

namespace kelmon_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fake's rt port and UDP command port share the number the library's command socket uses.
FakeController::Options realtimePorts();

// A JSON array of texts.
Json::Value texts(const std::vector<std::string>& items);

// The commands the fake received on its command port.
std::vector<ReceivedCommand> commandPortTraffic(const FakeController& fake);

// `count` commands of six equal joints, rising by 0.01 rad from 0.01.
std::vector<std::vector<double>> ramp(int count);

// The values the first command of every motion returns; then `commands` in turn, the last
// marked finished after them.
std::function<tarvo::JointPosition()> jointScript(std::vector<std::vector<double>> commands,
                                                  std::atomic<int>& cycles);

// What `call` heard: "" when it returned, else its exception's text.
template <typename Call>
std::string heard(Call&& call) {
  try {
    call();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The stops of a motion that another thread may call, by name.
struct PublicStop {
  const char* name;
  void (tarvo::RtMotionControlCobot<6>::*stop)();
};
inline constexpr PublicStop kPublicStops[] = {
    {"stopMove", &tarvo::RtMotionControlCobot<6>::stopMove},
    {"stopLoop", &tarvo::RtMotionControlCobot<6>::stopLoop}};

// The fake controller and its arm, the main and real-time connections, the state receiver and
// a six-axis controller on them, the process's link waits replaced while it lives.
class RtRig {
 public:
  explicit RtRig(const tarvo::internal::LinkTimeouts& timeouts = testTimeouts())
      : timeouts_(timeouts) {}

  // Connects, powers the arm into real-time mode, puts the fake's streams in lock-step and
  // builds the controller; a step that fails fails the test.
  void setUp();

  // Builds the controller of `Controller` type once; the rig's own is RtMotionControlCobot<6>.
  template <typename Controller>
  std::unique_ptr<Controller> make() {
    return std::make_unique<Controller>(main_, &rt_, &receiver_, fake_.libraryAddress());
  }

  ScopedLinkTimeouts timeouts_;
  LanguageScope english_{kEnglish};
  FakeController fake_{realtimePorts()};
  FakeArm arm_{fake_};
  std::shared_ptr<tarvo::KService> main_;
  tarvo::KService rt_;
  tarvo::DataReceiver receiver_;
  std::unique_ptr<tarvo::RtMotionControlCobot<6>> controller_;
};

class RtControlTest : public ::testing::Test, protected RtRig {
 protected:
  void SetUp() override { setUp(); }

  // The next request of `name` on `channel`, failing the test when none comes.
  LoggedRequest request(const std::string& name, Channel channel = Channel::rt);
  // startMove, the loop blocking on the test's thread; its exception is left to the caller.
  void runJointMotion(const std::function<tarvo::JointPosition()>& callback,
                      bool useStateData = false);
};

}  // namespace kelmon_test

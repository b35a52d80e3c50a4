/*
 * Simulates the arm behind a fake controller: a shared State holds power, stops, mode and
 * addresses, and scripted handlers answer requests by reading or changing it under one mutex. The
 * test drives the same State through the public methods, so a pressed emergency stop shows in the
 * next "sys.power" answer and blocks "sys.power.on". The handlers share ownership of the State and
 * can outlive the FakeArm, while the controller is held by reference and must outlive it. Reboots
 * run outside the handlers, on a thread of their own or on the test's.
 */
#include "support/fake_arm.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kelmon_test {
namespace {

constexpr std::chrono::milliseconds kRebootDowntime{200};

constexpr int kEStopState = -3;
constexpr int kSwitchPowerFailed = -514;
constexpr int kGeneralFailure = -1;
constexpr int kRobotMoving = -20;
constexpr int kInvalidIpAddress = -10101;

Json::Value initialInfo() {
  Json::Value info;
  info["id"] = "ABCDEFGHIJKLMNOP";
  info["mac"] = "00:16:2c:4a:51:07";
  info["version"] = "3.2.1";
  info["type"] = "TVR5-Q800-H4T3N4P";
  info["joint_num"] = 6;
  info["work_type"] = "cobot";
  return info;
}

// The wall clock as a controller's log writes it, to the microsecond: each entry's own.
std::string wallClockText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's struct, whereas localtime shares a static one between threads.
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  // Padded to six digits: 42 microseconds give ".000042", not ".42".
  char fraction[24];
  std::snprintf(fraction, sizeof(fraction), ".%06lld", static_cast<long long>(micros));
  return std::string(text) + fraction;
}

bool isIpv4Text(const std::string& text) {
  in_addr address{};
  // inet_pton returns 1 only for a full dotted quad, so "10.0.0" and "::1" are both turned down.
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

// Kept alive by the shared pointers in the scripts, so a request that comes after the FakeArm is
// gone still finds valid state.
struct FakeArm::State {
  explicit State(FakeController& controller) : controller(controller) {
    ports["rt"] = controller.rtPort() != 0 ? controller.rtPort() : 1337;
    ports["broadcast"] = 1338;
  }

  // Power, emergency stop, servo alarm, mode and operation state as at start.
  void resetArm() {
    // Takes no lock; rebootNow holds the mutex around it. The button flag, the linger and the
    // one-time switches are not reset and carry over a reboot.
    power = "off";
    estopHeld = false;
    servoAlarm = false;
    mode = "manual";
    state = "idle";
  }

  // Drops the links, waits out the downtime, resets the arm and listens again.
  void rebootNow() {
    // The mutex is left free during the downtime, so accessors are not blocked for it. The reset
    // comes before listenAgain, so that a client connecting after the reboot finds the arm off,
    // manual and idle.
    controller.stopListening();
    std::this_thread::sleep_for(kRebootDowntime);  // the controller's own downtime
    {
      std::lock_guard<std::mutex> lock(mutex);
      resetArm();
    }
    controller.listenAgain();
  }

  void startReboot() {
    std::lock_guard<std::mutex> lock(rebootMutex);
    if (!armAlive) return;  // the scripts outlive the arm
    // Assigning to a std::thread that is still joinable would terminate the program, so a second
    // reboot request waits here for the first to end.
    if (rebootThread.joinable()) rebootThread.join();
    rebootThread = std::thread([this] { rebootNow(); });
  }

  FakeController& controller;
  // Guards the values below, down to rebootMutex. Never take rebootMutex while holding this one: a
  // thread holding rebootMutex may be joining a reboot that still needs this mutex.
  mutable std::mutex mutex;
  Json::Value info = initialInfo();
  Json::Value ports = Json::Value(Json::objectValue);
  Json::Value announcedPorts = Json::Value(Json::objectValue);
  std::string localAddress;
  std::string power = "off";
  bool estopHeld = false;
  // The button's flag 5: raised, and kept after its release until a recovery.
  bool buttonFlagRaised = false;
  bool holdButtonFlag = false;
  bool refuseRecovery = false;      // once
  bool dropRecoveryAnswer = false;  // once
  std::size_t recoveryAnswersDropped = 0;
  // "sys.power" still answers "estop" until then, after a recovery from it.
  std::chrono::milliseconds estopLinger{0};
  // The clock's epoch, which has already passed, means that nothing lingers.
  std::chrono::steady_clock::time_point estopLingersUntil{};
  bool servoAlarm = false;
  std::string mode = "manual";
  std::string state = "idle";

  std::mutex rebootMutex;  // over the two below
  std::thread rebootThread;
  bool armAlive = true;
};

namespace {

// What "sys.power" answers: the power, or "estop" while a recovery's lingers.
std::string PowerAnswer(const FakeArm::State& s) {
  // The linger changes only this answer. After a recovery with a 300 ms linger the stored power is
  // already "off", so "sys.power.on" succeeds while "sys.power" still says "estop".
  return std::chrono::steady_clock::now() < s.estopLingersUntil ? "estop" : s.power;
}

}  // namespace

FakeArm::FakeArm(FakeController& controller) : state_(std::make_shared<State>(controller)) {
  const std::shared_ptr<State> arm = state_;
  // Reads one member of the state under the lock.
  const auto reading = [arm](Json::Value (*read)(const State&)) {
    // The reader is a plain function pointer, so the lambdas passed in cannot capture and reach
    // the state only through their argument, with the lock held.
    return Script::compute([arm, read](const Json::Value&) {
      std::lock_guard<std::mutex> lock(arm->mutex);
      return read(*arm);
    });
  };
  // Runs a rule under the lock; its integer result is the answer.
  const auto rule = [arm](int (*apply)(State&, const Json::Value&)) {
    return Script::compute([arm, apply](const Json::Value& params) {
      std::lock_guard<std::mutex> lock(arm->mutex);
      return Json::Value(apply(*arm, params));
    });
  };

  controller.script("g", "sys.info", reading([](const State& s) { return s.info; }));
  controller.script("g", "eci.port", reading([](const State& s) { return s.ports; }));
  controller.script("g", "sys.power",
                    reading([](const State& s) { return Json::Value(PowerAnswer(s)); }));
  controller.script("g", "sys.mode", reading([](const State& s) { return Json::Value(s.mode); }));
  controller.script("g", "sys.state", reading([](const State& s) { return Json::Value(s.state); }));

  controller.script("s", "eci.port", rule([](State& s, const Json::Value& ports) {
                      if (!ports.isObject()) return kGeneralFailure;
                      // Merges rather than replaces: announcing only "rt_in" keeps an earlier
                      // "broadcast_in", and other names are ignored.
                      for (const char* name : {"broadcast_in", "rt_in"}) {
                        if (ports.isMember(name)) s.announcedPorts[name] = ports[name];
                      }
                      return 0;
                    }));
  controller.script(
      "s", "eci.ip", rule([](State& s, const Json::Value& address) {
        if (!address.isString()) return kInvalidIpAddress;
        const std::string text = address.asString();
        // Refuses the loopback address and the controller's own as well as malformed text; a
        // refused request leaves the last accepted address in place.
        if (!isIpv4Text(text) || text == "127.0.0.1" || text == s.controller.address()) {
          return kInvalidIpAddress;
        }
        s.localAddress = text;
        return 0;
      }));
  controller.script("c", "sys.power.on", rule([](State& s, const Json::Value&) {
                      // A stop is checked before the servo alarm, so with both present the answer
                      // is -3, not -514.
                      if (s.power == "estop" || s.power == "gstop") return kEStopState;
                      if (s.servoAlarm) return kSwitchPowerFailed;
                      s.power = "on";
                      return 0;
                    }));
  controller.script("c", "sys.power.off", rule([](State& s, const Json::Value&) {
                      // Switching off does not lift a stop: the power stays "estop" or "gstop",
                      // yet the answer is still 0.
                      if (s.power != "estop" && s.power != "gstop") s.power = "off";
                      return 0;
                    }));
  controller.script(
      "c", "sys.mode.switch", rule([](State& s, const Json::Value& mode) {
        if (!mode.isString() || (mode.asString() != "manual" && mode.asString() != "auto")) {
          return kGeneralFailure;
        }
        // Checked after the name, so an unknown mode answers -1 even while moving. Outside "idle",
        // asking for the current mode is refused too.
        if (s.state != "idle") return kRobotMoving;
        s.mode = mode.asString();
        return 0;
      }));
  controller.script(
      "c", "rsc.emer_stop.reset",
      Script::handle([arm](const Json::Value&, const Json::Value&) -> std::optional<Json::Value> {
        std::lock_guard<std::mutex> lock(arm->mutex);
        State& s = *arm;
        // A button still held comes first and returns early, so it does not use up a pending
        // refuseNextRecovery.
        if (s.estopHeld) return Json::Value(kEStopState);
        if (std::exchange(s.refuseRecovery, false)) return Json::Value(kGeneralFailure);
        // Has to look at the power before the next step turns it "off". Only "estop" lingers; a
        // "gstop" clears at once.
        if (s.power == "estop") {
          s.estopLingersUntil = std::chrono::steady_clock::now() + s.estopLinger;
        }
        if (s.power == "estop" || s.power == "gstop") s.power = "off";
        if (s.buttonFlagRaised) {
          s.buttonFlagRaised = false;
          s.controller.setStateErrors({});
        }
        // The recovery has already taken effect here; only its answer is withheld. A caller that
        // tries again finds the arm recovered and gets 0.
        if (std::exchange(s.dropRecoveryAnswer, false)) {
          ++s.recoveryAnswersDropped;
          return std::nullopt;
        }
        return Json::Value(0);
      }));
  controller.script("c", "sys.servo.clear_alarm", rule([](State& s, const Json::Value&) {
                      s.servoAlarm = false;
                      return 0;
                    }));
  // The answer goes out before the reboot thread drops the links: the thread's first step runs
  // on the controller's I/O thread after this request's handling.
  controller.script("c", "utils.reboot", Script::compute([arm](const Json::Value&) {
                      // Does not go through rule, which would hold the mutex: startReboot may join
                      // a running reboot that needs the mutex for its reset, and neither would
                      // finish.
                      arm->startReboot();
                      return Json::Value(0);
                    }));
  const auto jointCount = [arm] {
    std::lock_guard<std::mutex> lock(arm->mutex);
    const Json::Value& count = arm->info.isObject() ? arm->info["joint_num"] : Json::Value();
    // Falls back to 6 when the count is missing, not an integer or outside 1 to 7, so 0, 8 and "7"
    // all give 6. It locks the mutex, so it must not be called with the mutex held.
    return count.isInt() && count.asInt() >= 1 && count.asInt() <= 7 ? count.asInt() : 6;
  };
  installReadings(controller, jointCount);

  // The devices come first because installUtilities is given them.
  devices_ = installDevices(controller);
  utilities_ = installUtilities(controller, devices_);
  projects_ = installProjects(controller);
  installMotion(controller);
  calibration_ = installCalibration(controller, jointCount);
  installRealtime(controller, jointCount, [arm] {
    // Both values are read under one lock, so the pair belongs to a single moment.
    std::lock_guard<std::mutex> lock(arm->mutex);
    return PowerAndState(arm->power, arm->state);
  });
}

// Stops the motion and the utilities and empties the controller's hooks before dealing with
// reboots. Holding rebootMutex through the join makes a late reboot request wait, and it then
// finds armAlive false and starts no thread.
FakeArm::~FakeArm() {
  endMotion();
  stopUtilities(*utilities_);
  state_->controller.setStateSource({});
  state_->controller.setCommandHook({});
  state_->controller.setPlantJoints({});
  std::lock_guard<std::mutex> lock(state_->rebootMutex);
  state_->armAlive = false;
  if (state_->rebootThread.joinable()) state_->rebootThread.join();
}

void FakeArm::setInfo(const Json::Value& info) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->info = info;
}

void FakeArm::setPort(const std::string& name, const std::optional<Json::Value>& value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // No value removes the port from the answer altogether, whereas a JSON null keeps the name with
  // a null beside it.
  if (value) {
    state_->ports[name] = *value;
  } else {
    state_->ports.removeMember(name);
  }
}

Json::Value FakeArm::announcedPorts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->announcedPorts;
}

std::string FakeArm::localAddress() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->localAddress;
}

std::string FakeArm::power() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->power;
}

std::string FakeArm::powerAnswer() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return PowerAnswer(*state_);
}

std::string FakeArm::mode() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->mode;
}

std::string FakeArm::state() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->state;
}

void FakeArm::setState(const std::string& state) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->state = state;
}

bool FakeArm::servoAlarm() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->servoAlarm;
}

void FakeArm::pressEmergencyStop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->power = "estop";
    state_->estopHeld = true;
    state_->state = "idle";
  }
  // Called after the block has released the mutex, since the power and state callback given to
  // installRealtime locks it again and it is not recursive.
  haltMotionForEmergencyStop();
  raiseEmergencyStopFlag();
}

void FakeArm::releaseEmergencyStop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Only lets go of the button: the power stays "estop" until "rsc.emer_stop.reset" succeeds.
  // While held, that request answers -3; after the release it answers 0 and the power goes to
  // "off".
  state_->estopHeld = false;
}

void FakeArm::pressEmergencyStopButton() { pressEmergencyStopButton(EmergencyStopSigns{}); }

void FakeArm::pressEmergencyStopButton(const EmergencyStopSigns& signs) {
  constexpr const char* kPressed = "emergency stop pressed";
  pressEmergencyStop();
  if (signs.flag) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Tells the recovery handler that there is a flag to clear; without it a recovery leaves the
      // state errors as they are.
      state_->buttonFlagRaised = true;
    }
    state_->controller.setStateErrors({kEmergencyStopFlag});
  }
  if (signs.logEntry) {
    addLogEntry({kEmergencyStopLogCode, "error", wallClockText(), kPressed, "release it"});
  }
  if (signs.notification) state_->controller.logUser(kEmergencyStopLogCode, kPressed);
}

void FakeArm::releaseEmergencyStopButton() {
  releaseEmergencyStop();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // With the hold on, both the mark and the reported flag stay until a successful recovery
    // clears them.
    if (state_->holdButtonFlag) return;
    state_->buttonFlagRaised = false;
  }
  state_->controller.setStateErrors({});
}

void FakeArm::holdEmergencyStopFlagUntilRecovery(bool hold) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->holdButtonFlag = hold;
}

bool FakeArm::emergencyStopFlagRaised() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->buttonFlagRaised;
}

void FakeArm::lingerEmergencyStopAfterRecovery(std::chrono::milliseconds linger) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Applies from the next recovery; a linger already running keeps its end time.
  state_->estopLinger = linger;
}

void FakeArm::endEmergencyStopLinger() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->estopLingersUntil = {};
}

void FakeArm::refuseNextRecovery() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->refuseRecovery = true;
}

void FakeArm::dropNextRecoveryAnswer() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->dropRecoveryAnswer = true;
}

std::size_t FakeArm::recoveryAnswersDropped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->recoveryAnswersDropped;
}

void FakeArm::guardStop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Unlike an emergency stop nothing is held, so a recovery can succeed at once; the operation
  // state and any motion are left alone.
  state_->power = "gstop";
}

void FakeArm::raiseServoAlarm() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Leaves the power as it is and only blocks the next "sys.power.on", until
  // "sys.servo.clear_alarm".
  state_->servoAlarm = true;
}

void FakeArm::reboot() {
  {
    // Waits for a reboot begun by a request, then runs another on the calling thread, so on return
    // the arm is reset and listenAgain has been called.
    std::lock_guard<std::mutex> lock(state_->rebootMutex);
    if (state_->rebootThread.joinable()) state_->rebootThread.join();
  }
  state_->rebootNow();
}

}  // namespace kelmon_test

// The fake arm's motion: the real-time switch, the move cache and the worker that runs it,
// jogging, the kept motion settings and the path check (fake_arm.h).
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

// Simulates motion with a queue and a worker thread. Handlers registered by installMotion put
// accepted moves in the cache; a continue command makes the first one current, and the worker
// steps the joints to its target, then goes on to the next or sets the arm idle. Halts reach the
// running move through a counter and a condition variable. Motion's mutex guards this state but is
// released while the worker moves the arm or publishes events. endMotion must detach the arm and
// join the worker before the arm goes away.
constexpr const char* kMoveTopic = "move.last_error_with_setting";
constexpr int kMotionRefused = -1;
constexpr int kMotionEStop = -3;
constexpr int kPowerNotOn = -17;
constexpr int kInRealTimeControl = -19;
constexpr int kInvalidCommandKey = -259;
constexpr int kProtocolMismatch = -260;
// The longest wait between two position updates; a halt or quit ends the wait early.
constexpr std::chrono::milliseconds kMotionStep{5};

// These all share one cache, but only "move.j" changes joint positions; the others just take up
// the move time.
const char* const kMoveNames[] = {"move.j",  "move.jc", "move.l",   "move.c",
                                  "move.cf", "move.sp", "move.wait"};

// {"error": error, "data": {"id": id, "point": 0, "msg": msg}}
Json::Value motionEvent(const Json::Value& id, int error, const char* msg) {
  Json::Value event;
  event["error"] = error;
  event["data"]["id"] = id;
  event["data"]["point"] = 0;
  event["data"]["msg"] = msg;
  return event;
}

// The joint target of a "move.j": the numbers of its "point", or of its last path entry's.
std::optional<std::vector<double>> jointTarget(const std::string& name, const Json::Value& params) {
  if (name != "move.j" || !params.isObject()) return std::nullopt;
  const Json::Value& path = params["path"];
  // A non-empty path takes precedence over "point", and its earlier entries are skipped.
  const Json::Value& point =
      path.isArray() && !path.empty() ? path[path.size() - 1]["point"] : params["point"];
  if (!point.isArray()) return std::nullopt;
  std::vector<double> target;
  for (const Json::Value& value : point) {
    if (!value.isNumeric()) return std::nullopt;
    target.push_back(value.asDouble());
  }
  return target;
}

// "move.avoid_singularity" takes a bare boolean; the other avoid settings take an object with
// "enable" and a numeric "threshold".
bool isAvoidSwitch(const std::string& key, const Json::Value& params) {
  if (key == "move.avoid_singularity") return params.isBool();
  return params.isObject() && params["enable"].isBool() && params["threshold"].isNumeric();
}

// Reads both forms isAvoidSwitch accepts. A setting never kept is null and counts as off.
bool avoidSwitchOn(const Json::Value& params) {
  return params.isBool() ? params.asBool() : params.isObject() && params["enable"].asBool();
}

}  // namespace

struct FakeArm::Motion {
  // What becomes of the moves differs: pause puts the running one back in the cache, stop drops it
  // but keeps the cached ones, and reset and estop drop both.
  enum class Halt { none, pause, reset, stop, estop };

  struct Move {
    std::string name;
    Json::Value params;
    Json::Value id;  // a number or a text
  };

  explicit Motion(FakeController& controller, FakeArm* owner)
      : controller(controller), owner(owner) {}

  // Under the lock: the code a move or jog gets from power and operation state.
  int moveCode() const {
    // The owner is null once endMotion has run, while handlers may still be called.
    if (owner == nullptr) return kMotionRefused;
    const std::string power = owner->power();
    // Tested before the general power check, which would otherwise report an emergency stop as
    // kPowerNotOn.
    if (power == "estop" || power == "gstop") return kMotionEStop;
    if (power != "on") return kPowerNotOn;
    if (owner->state() == "zfk") return kInRealTimeControl;
    return 0;
  }

  // Only queues; resume starts the motion, and a move added while another runs follows it. An
  // accepted move with a text id returns no value, as its outcome is published later; other
  // accepted ids get 0, and a refusal returns its code whatever the id.
  std::optional<Json::Value> takeMove(const std::string& name, const Json::Value& params,
                                      const Json::Value& id) {
    std::lock_guard<std::mutex> lock(mutex);
    const int code = moveCode();
    if (code == 0) cache.push_back({name, params, id});
    if (id.isString() && code == 0) return std::nullopt;
    return Json::Value(code);
  }

  int resume(const Json::Value& params) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == nullptr) return kMotionRefused;
    // With nothing cached, success needs null parameters or a move already running.
    if (cache.empty()) return params.isNull() || current ? 0 : kMotionRefused;
    running = true;
    // Taken here rather than left to the worker, so a halt arriving before the worker wakes
    // already finds a current move to stop.
    takeNext();  // running from this answer on
    owner->setState("idleing");
    wake.notify_all();
    return 0;
  }

  // Under the lock: the first cached move becomes the running one, unless one runs.
  void takeNext() {
    if (current || cache.empty()) return;
    current = std::move(cache.front());
    cache.pop_front();
    // Remembers the halt count at the start: if it is 4 now, a later halt makes it 5 and run sees
    // the difference.
    currentGeneration = halts;
  }

  // Under the lock.
  void halt(Halt reason) {
    running = false;
    // With no current move there is nothing to interrupt, so the reason and the counter stay as
    // they are.
    if (current) {
      haltReason = reason;
      ++halts;
    }
    if (reason == Halt::reset || reason == Halt::estop) cache.clear();
    wake.notify_all();
  }

  // A null state leaves the arm's state to the worker, which sets it when the running move ends;
  // "move.stop" passes "idle" to have it change at once.
  int haltBy(Halt reason, const char* state) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == nullptr) return kMotionRefused;
    halt(reason);
    if (state != nullptr) owner->setState(state);
    return 0;
  }

  // Changes the arm's state under the same conditions as a move, but moves no joints.
  int jog() {
    std::lock_guard<std::mutex> lock(mutex);
    const int code = moveCode();
    if (code == 0) owner->setState("joging");
    return code;
  }

  int enableRealTime(const Json::Value& params) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == nullptr) return kMotionRefused;
    if (owner->power() != "on") return kPowerNotOn;
    // The conditional yields a temporary copy, which the const reference keeps alive until the
    // function returns.
    const Json::Value& version = params.isObject() ? params["protocol_version"] : Json::Value();
    // Any text starting with "sdk" passes; the rest of it is not compared.
    if (!version.isString() || version.asString().rfind("sdk", 0) != 0) return kProtocolMismatch;
    owner->setState("zfk");
    return 0;
  }

  int disableRealTime() {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == nullptr) return kMotionRefused;
    // Switching off is refused unless real-time control is on.
    if (owner->state() != "zfk") return kInvalidCommandKey;
    owner->setState("idle");
    return 0;
  }

  int keep(const std::string& key, const Json::Value& params) {
    std::lock_guard<std::mutex> lock(mutex);
    // Avoid settings are checked before storing; other keys are kept exactly as they come.
    if (key.rfind("move.avoid_", 0) == 0 && !isAvoidSwitch(key, params)) return kMotionRefused;
    settings[key] = params;
    return 0;
  }

  // Takes the lock itself, so it must not be called with the lock held. Returns null for a key
  // never kept.
  Json::Value setting(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = settings.find(key);
    return found != settings.end() ? found->second : Json::Value();
  }

  // Reports success with the arm's present joint positions, whatever was asked; the list is empty
  // once the arm has ended.
  Json::Value pathCheck() {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value answer;
    answer["error"] = 0;
    answer["data"] = Json::Value(Json::arrayValue);
    if (owner == nullptr) return answer;
    for (double value : owner->jointState().positions) answer["data"].append(value);
    return answer;
  }

  // Runs one move over the move time; the reason it halted (none when it ran to its end).
  Halt run(const Move& move, std::unique_lock<std::mutex>& lock) {
    // The caller passes the lock held and gets it back held; in between it is released whenever
    // the arm is touched.
    const std::uint64_t generation = currentGeneration;
    // Copied because endMotion clears owner during a run. The pointer stays usable since endMotion
    // waits for this thread before it returns.
    FakeArm* arm = owner;
    lock.unlock();
    const std::vector<double> start = arm->jointState().positions;
    const std::optional<std::vector<double>> target = jointTarget(move.name, move.params);
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
      lock.lock();
      wake.wait_for(lock, kMotionStep, [&] { return quit || halts != generation; });
      // Quit outranks a halt. The reason is read under the same lock as the counter, so the two
      // belong together.
      const Halt reason = quit ? Halt::stop : halts != generation ? haltReason : Halt::none;
      const std::chrono::milliseconds time = moveTime;  // a change applies to the running move
      lock.unlock();
      // The elapsed part of the move time, capped at 1: after 50 ms of 200 it is 0.25, and a joint
      // going from 0 to 2 stands at 0.5. A zero time jumps straight to the end and avoids dividing
      // by zero.
      const double share =
          time.count() == 0
              ? 1.0
              : std::min(1.0, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - began)
                                      .count() /
                                  static_cast<double>(time.count()));
      // Without a target of the arm's own size the joints stay put, yet the move still lasts its
      // full time.
      if (target && target->size() == start.size()) {
        std::vector<double> now(start.size());
        for (std::size_t i = 0; i < start.size(); ++i) {
          now[i] = start[i] + ((*target)[i] - start[i]) * share;
        }
        arm->setJointPositions(now);
      }
      // Tested after the positions are set, so a finished move has been written with share 1 and a
      // halted one stays where it was last put.
      if (reason != Halt::none || share >= 1.0) {
        lock.lock();
        return reason;
      }
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // A current move runs, or ends at once when halted before it began.
      wake.wait(lock, [&] { return quit || current || (running && !cache.empty()); });
      if (quit) return;
      takeNext();
      // A copy, because current is cleared before the name, parameters and id are last used. The
      // wait above guarantees that a current move exists here.
      const Move move = *current;
      const Halt reason = run(move, lock);
      current.reset();
      // Leaves before the arm's state is touched or an event is published.
      if (quit) return;
      // Back at the front, so a continue runs it before the others. It then starts from the
      // joints' present positions and takes the full move time again.
      if (reason == Halt::pause) cache.push_front(move);
      const bool finished = reason == Halt::none;
      // A halted move always ends the run; a finished one does so only when nothing is left in the
      // cache.
      const bool idle = !finished || cache.empty();
      if (idle) running = false;
      FakeArm* arm = owner;
      // Released before the arm and the controller are called, so code reached from them can take
      // this lock.
      lock.unlock();
      // Set before the event goes out, so a listener to the last move's finish already finds the
      // arm idle. After an emergency stop the state is left alone.
      if (idle && reason != Halt::estop) arm->setState("idle");
      // Moves with a text id get an event on finish or emergency stop; pause, reset and stop
      // publish none.
      if (move.id.isString() && (finished || reason == Halt::estop)) {
        controller.publish(kMoveTopic, finished ? motionEvent(move.id, 0, "finish")
                                                : motionEvent(move.id, kMotionEStop, "estop"));
      }
      lock.lock();
    }
  }

  FakeController& controller;
  mutable std::mutex mutex;
  std::condition_variable wake;
  FakeArm* owner;  // null once the arm ends
  // Moves still waiting; the running one is held in current instead.
  std::deque<Move> cache;
  std::optional<Move> current;
  // True from a continue until a halt or the end of the last cached move.
  bool running = false;
  std::uint64_t halts = 0;  // counts halts of running moves
  std::uint64_t currentGeneration = 0;  // halts when the current move began
  Halt haltReason = Halt::none;
  bool quit = false;
  std::chrono::milliseconds moveTime{200};
  std::map<std::string, Json::Value> settings;
  // Must be joined through endMotion, since destroying a joinable std::thread terminates the
  // program.
  std::thread worker;
};

void FakeArm::installMotion(FakeController& controller) {
  motion_ = std::make_shared<Motion>(controller, this);
  // Handlers capture this shared pointer rather than the arm, so they can still answer after it
  // ends; the null owner then makes motion commands refuse.
  const std::shared_ptr<Motion> motion = motion_;
  const auto code = [](int value) { return Json::Value(value); };

  controller.script("c", "eci.enable", Script::compute([motion, code](const Json::Value& params) {
                      return code(motion->enableRealTime(params));
                    }));
  controller.script("c", "eci.disable", Script::compute([motion, code](const Json::Value&) {
                      return code(motion->disableRealTime());
                    }));
  for (const char* name : kMoveNames) {
    // These handlers also receive the id, which takeMove needs to choose between answering now and
    // publishing later.
    controller.script("c", name,
                      Script::handle([motion, name = std::string(name)](const Json::Value& params,
                                                                        const Json::Value& id) {
                        return motion->takeMove(name, params, id);
                      }));
  }
  controller.script("c", "move.continue", Script::compute([motion, code](const Json::Value& params) {
                      return code(motion->resume(params));
                    }));
  controller.script("c", "move.pause", Script::compute([motion, code](const Json::Value&) {
                      return code(motion->haltBy(Motion::Halt::pause, nullptr));
                    }));
  controller.script("c", "move.reset", Script::compute([motion, code](const Json::Value&) {
                      return code(motion->haltBy(Motion::Halt::reset, nullptr));
                    }));
  controller.script("c", "move.stop", Script::compute([motion, code](const Json::Value&) {
                      return code(motion->haltBy(Motion::Halt::stop, "idle"));
                    }));
  controller.script("c", "move.jog", Script::compute([motion, code](const Json::Value&) {
                      return code(motion->jog());
                    }));
  // Settings of both kinds go into one map under the key alone, where motionSetting and the "g"
  // handlers find them.
  for (const char* kind : {"s", "c"}) {
    for (const char* key :
         std::string(kind) == "s"
             ? std::vector<const char*>{"move.default_speed", "move.default_zone", "move.acc"}
             : std::vector<const char*>{"move.default_conf", "move.ignore_zone",
                                        "move.override_rate", "move.avoid_singularity",
                                        "move.avoid_sing_wrist", "move.avoid_sing_joint_way"}) {
      controller.script(kind, key,
                        Script::compute([motion, code, key = std::string(key)](
                                            const Json::Value& params) {
                          return code(motion->keep(key, params));
                        }));
    }
  }
  controller.script("g", "move.acc", Script::compute([motion](const Json::Value&) {
                      Json::Value acc = motion->setting("move.acc");
                      // Until a client sets it, both values read as 0.5.
                      if (acc.isNull()) {
                        acc["acc"] = 0.5;
                        acc["jerk"] = 0.5;
                      }
                      return acc;
                    }));
  for (const char* key :
       {"move.avoid_singularity", "move.avoid_sing_wrist", "move.avoid_sing_joint_way"}) {
    controller.script("g", key,
                      Script::compute([motion, key = std::string(key)](const Json::Value&) {
                        // Answers a text even though the setting was kept as a boolean or an
                        // object.
                        return Json::Value(avoidSwitchOn(motion->setting(key)) ? "on" : "off");
                      }));
  }
  controller.script("c", "move.path.check", Script::compute([motion](const Json::Value&) {
                      return motion->pathCheck();
                    }));
  motion_->worker = std::thread([motion] { motion->work(); });
}

// Clears the cache and interrupts the running move. It leaves the arm's state to the caller, and
// the worker publishes the "estop" event.
void FakeArm::haltMotionForEmergencyStop() {
  std::lock_guard<std::mutex> lock(motion_->mutex);
  motion_->halt(Motion::Halt::estop);
}

// The lock is released before the join because the worker needs it to see quit. A repeated call
// finds nothing left to join.
void FakeArm::endMotion() {
  {
    std::lock_guard<std::mutex> lock(motion_->mutex);
    motion_->quit = true;
    motion_->owner = nullptr;
    motion_->wake.notify_all();
  }
  if (motion_->worker.joinable()) motion_->worker.join();
}

void FakeArm::setMoveTime(std::chrono::milliseconds time) {
  std::lock_guard<std::mutex> lock(motion_->mutex);
  motion_->moveTime = time;
}

Json::Value FakeArm::motionSetting(const std::string& key) const {
  return motion_->setting(key);
}

// Leaves out the running move; a paused one counts again once the worker has put it back.
std::size_t FakeArm::cachedMoves() const {
  std::lock_guard<std::mutex> lock(motion_->mutex);
  return motion_->cache.size();
}

}  // namespace kelmon_test

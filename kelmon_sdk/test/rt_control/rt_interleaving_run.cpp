// Running a schedule: a fresh fake controller, a robot connected to it and a controller on the
// robot's links, the fake's scripted answers, the log sink that counts and holds lines, one
// thread per schedule thread, the callback's and the links' handlers' calls, how the run ends,
// and the record the judge reads.
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "kelmon_sdk/robot.h"
#include "motion_control_rt/stop_failure.h"
#include "robot_impl/robot_impl.h"
#include "rt_fixture.h"
#include "rt_interleaving.h"
#include "support/eventually.h"

namespace kelmon_test::interleaving {
namespace {

using Clock = std::chrono::system_clock;
using Controller = tarvo::RtMotionControlCobot<6>;
using Robot = tarvo::pavlinRobot;

constexpr auto kCueWait = 200ms;       // a cue that has not come by then gives way
constexpr auto kHoldFallback = 200ms;  // and so does a hold
constexpr auto kLeftBehind = 10s;      // after the holds are released, a thread that has not
                                       // ended by then never will
constexpr int kMostCycles = 2000;
constexpr int kMostHandlerRuns = 3;   // each handler holds and calls at most this often
constexpr auto kSettleWait = 10s;     // for the library's and the fake's views of the links
constexpr double kRampStep = 1e-5;    // rad per cycle
constexpr double kMoveJStep = 0.005;  // rad on the first joint
const std::vector<std::string> kStreamFields = {"q_m"};
constexpr auto kStreamInterval = 1ms;  // of the robot's start of the stream
constexpr auto kUpdateWait = 10ms;     // of the robot's read of the stream
// The requests whose lines ("sends stop_move 3") number what the library sends.
const std::vector<std::string> kNumberedRequests = {"start_move", "stop_move"};
// Lines recorded beside kLineParts, which no cue or hold names: the refusals the judge reads.
const char* const kLoopRunsLine = "disconnectNetwork refused while the loop runs";
const char* const kOtherDidNotEndLine = "another disconnection did not end";
const char* const kLoopReadsLine = "refused while a loop reads the state";

std::vector<std::string> recordedParts() {
  std::vector<std::string> parts = kLineParts;
  parts.insert(parts.end(), {kLoopRunsLine, kOtherDidNotEndLine, kLoopReadsLine});
  return parts;
}

// The events a cue names, counted.
class Board {
 public:
  void post(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[event];
    }
    changed_.notify_all();
  }
  // Until the cue's event has come, the board is released, or `timeout` passes.
  void wait(const Cue& cue, std::chrono::milliseconds timeout) {
    if (cue.on == Cue::On::nothing) return;
    const std::string event = eventOf(cue);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return released_ || counts_[event] >= cue.count; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  static std::string returnedEvent(int thread, int step) {
    return "returned " + std::to_string(thread) + "." + std::to_string(step);
  }

 private:
  static std::string eventOf(const Cue& cue) {
    switch (cue.on) {
      case Cue::On::request:
        return "request " + cue.name;
      case Cue::On::line:
        return "line " + cue.name;
      case Cue::On::lineHeld:
        return "held";
      case Cue::On::cycle:
        return "cycle";
      case Cue::On::returned:
        return returnedEvent(cue.thread, cue.step);
      case Cue::On::handlerHeld:
        return "handler held";
      case Cue::On::nothing:
        break;
    }
    return "";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
  bool released_ = false;
};

// The controller's log: each line counted for the parts it contains, the schedule's held line
// keeping its writer until its cue; when each thread wrote each part.
class LineSink : public spdlog::sinks::sink {
 public:
  LineSink(Board& board, const std::optional<LineHold>& hold) : board_(board), hold_(hold) {}

  void log(const spdlog::details::log_msg& message) override {
    const Time now = Clock::now();
    const std::string line(message.payload.data(), message.payload.size());
    recordSent(line, now);
    bool holds = false;
    for (const std::string& part : parts_) {
      if (line.find(part) == std::string::npos) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_[{std::this_thread::get_id(), part}].push_back(now);
        holds = holds || (hold_ && part == hold_->part && ++seen_ == hold_->count);
      }
      board_.post("line " + part);
    }
    if (!holds) return;
    board_.post("held");
    board_.wait(hold_->until, kHoldFallback);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // When this thread first wrote `part` (any part when empty) since `since`.
  std::optional<Time> writtenSince(const std::string& part, Time since) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Time> first;
    for (const auto& [key, times] : written_) {
      if (key.first != std::this_thread::get_id() || !(part.empty() || key.second == part)) {
        continue;
      }
      for (const Time time : times) {
        if (time >= since && (!first || time < *first)) first = time;
      }
    }
    return first;
  }

  std::vector<SentLine> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void recordSent(const std::string& line, Time now) {
    for (const std::string& name : kNumberedRequests) {
      const std::string part = "sends " + name + " ";
      const std::size_t at = line.find(part);
      if (at == std::string::npos) continue;
      const std::uint64_t number = std::strtoull(line.c_str() + at + part.size(), nullptr, 10);
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(SentLine{now, std::this_thread::get_id(), name, number});
    }
  }

  Board& board_;
  const std::optional<LineHold>& hold_;
  const std::vector<std::string> parts_ = recordedParts();
  std::mutex mutex_;
  int seen_ = 0;
  std::map<std::pair<std::thread::id, std::string>, std::vector<Time>> written_;
  std::vector<SentLine> sent_;
};

tarvo::internal::LinkTimeouts scheduleTimeouts(const Schedule& schedule) {
  tarvo::internal::LinkTimeouts timeouts = testTimeouts();
  timeouts.request = kRequestTimeout;
  if (schedule.shortChangeBound) {
    timeouts.connect = 500ms;
    timeouts.firstStatePacket = 500ms;
  }
  return timeouts;
}

Script scriptOf(const Reply& reply) {
  const std::chrono::milliseconds late(reply.ms);
  switch (reply.kind) {
    case Reply::Kind::accepted:
      return Script::value(0);
    case Reply::Kind::refused:
      return Script::value(-1);
    case Reply::Kind::lateAccepted:
      return Script::value(0).after(late);
    case Reply::Kind::lateRefused:
      return Script::value(-1).after(late);
    case Reply::Kind::unanswered:
      return Script::silent();
  }
  return Script::value(0);
}

bool isLoop(Call call) {
  return call == Call::loop || call == Call::loopNotBlocking || call == Call::loopOnState;
}

bool drawn(const Schedule& schedule, Call call) {
  for (const std::vector<Step>& steps : schedule.threads) {
    for (const Step& step : steps) {
      if (step.call == call) return true;
    }
  }
  return schedule.onLinkDrop == call || schedule.onLinkUp == call || schedule.onMainLink == call ||
         (schedule.callback.callAt != 0 && schedule.callback.call == call);
}

// The fake controller and its arm, a robot connected to it with the arm powered in real-time
// mode, and the controller made on the robot's links as the robot makes its own. The schedule's
// robot end lets go of the rig's reference; the last holder destroys the robot.
struct RobotRig {
  explicit RobotRig(const Schedule& schedule) : timeouts_(scheduleTimeouts(schedule)) {}
  // The robot's own log back, which its end unregisters for the next robot of the process.
  ~RobotRig() {
    const std::shared_ptr<Robot> robot = weak_.lock();
    if (robot && ownLog_) core(*robot).setLogger(ownLog_);
  }
  // Connects and powers the arm; a step that fails fails the test.
  void setUp() {
    ASSERT_NO_THROW(owned_->connectToRobot(fake_.address(), fake_.libraryAddress()));
    Json::Value reply;
    std::error_code ec;
    core(*owned_).service_->command("sys.power.on", Json::Value(), reply, ec, 5s);
    ASSERT_FALSE(ec) << ec.message();
    arm_.setState("zfk");
    fake_.setPublication({Publication::Pace::lockStep, {}, 5ms});
  }
  static tarvo::BaseRobot::Impl& core(Robot& robot) {
    return tarvo::internal::RobotAccess::impl(robot);
  }
  std::shared_ptr<Robot> robot() const { return weak_.lock(); }
  void setLogger(std::shared_ptr<spdlog::logger> logger) {
    ownLog_ = core(*owned_).logger();
    core(*owned_).setLogger(std::move(logger));
  }
  // For a robot left behind, which never ends, or one whose end is drawn: the next robot
  // registers its log's name.
  void leaveBehind() {
    if (ownLog_) spdlog::drop(ownLog_->name());
  }
  Controller* makeController() {
    tarvo::BaseRobot::Impl& links = core(*owned_);
    return new Controller(links.service_, links.rtService_.get(), links.receiver_.get(),
                          links.localIp_);
  }

  ScopedLinkTimeouts timeouts_;
  LanguageScope english_{kEnglish};
  FakeController fake_{realtimePorts()};
  FakeArm arm_{fake_};
  std::shared_ptr<Robot> owned_ = std::make_shared<Robot>();  // the Runner's mutex guards it
  const std::weak_ptr<Robot> weak_ = owned_;
  std::shared_ptr<spdlog::logger> ownLog_;
};

// The controller with the robot whose links it uses, which outlives it.
struct Held {
  std::shared_ptr<Robot> robot;
  std::unique_ptr<Controller> controller;
};

class Runner {
 public:
  explicit Runner(const Schedule& schedule) : schedule_(schedule), rig_(schedule) {}

  Outcome run();

 private:
  // The recorded outcome of one call by `thread`.
  void perform(Controller& controller, int thread, int step, Call call);
  std::string heardOf(Controller& controller, Call call, CallRecord& record);
  std::function<tarvo::JointPosition()> loopCallback(Controller& controller, bool onState);
  // A link's handler: it holds the link's I/O thread (the real-time link's), then makes its
  // call.
  void onLink(bool up);
  void onMainLink(bool up);
  // The handler's call on a controller still held, at most kMostHandlerRuns times a handler.
  void handle(int thread, int& runs, const std::optional<Call>& call, bool holds);
  void runThread(int thread);
  bool waitForThreads(std::chrono::milliseconds bound);
  void letGo();
  void letGoOfRobot();
  // Once every call has ended: the views of the links, then the clean-up's stops.
  void settle(Ending& ending);
  void cleanUp(Ending& ending);
  Script repliesScript(const Replies& replies, const std::string& name);

  std::array<double, 6> armJoints() const {
    const std::vector<double> joints = rig_.arm_.jointState().positions;
    std::array<double, 6> start{};
    for (std::size_t i = 0; i < start.size() && i < joints.size(); ++i) start[i] = joints[i];
    return start;
  }

  const Schedule& schedule_;
  Board board_;
  std::shared_ptr<LineSink> sink_ = std::make_shared<LineSink>(board_, schedule_.lineHold);
  std::mutex mutex_;
  std::condition_variable changed_;
  // The robot's connection runs alone, as the library asks of it: no other call of the schedule
  // runs beside it, and one that a handler or the callback would make meanwhile is left out.
  std::shared_mutex alone_;
  std::size_t finished_ = 0;
  int handlerRuns_ = 0;
  int mainHandlerRuns_ = 0;
  int handlersRunning_ = 0;
  Record record_;
  RobotRig rig_;
  // Destroyed before the rig, whose links it uses; the threads and the links' handlers hold it
  // while they call, as a program that keeps the weak pointer would.
  std::shared_ptr<Controller> controller_;
  std::weak_ptr<Controller> weak_;
};

Script Runner::repliesScript(const Replies& replies, const std::string& name) {
  std::vector<Script> steps;
  for (const Reply& reply : replies.first) steps.push_back(scriptOf(reply));
  steps.push_back(scriptOf(replies.rest));
  return Script::sequence(std::move(steps), [this, &replies, name](std::size_t request) {
    const Reply reply = request < replies.first.size() ? replies.first[request] : replies.rest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      record_.requests.push_back(RequestRecord{name, Clock::now(), reply});
    }
    board_.post("request " + name);
  });
}

std::function<tarvo::JointPosition()> Runner::loopCallback(Controller& controller, bool onState) {
  const std::array<double, 6> base = armJoints();
  auto cycles = std::make_shared<int>(0);
  auto loop = std::make_shared<std::size_t>(0);
  // The controller outlives every loop it runs: a raw reference, as the callback it owns keeps.
  return [this, &controller, onState, base, cycles, loop] {
    const Callback& plan = schedule_.callback;
    const int cycle = ++*cycles;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cycle == 1) {
        *loop = record_.loops.size();
        record_.loops.push_back(LoopRecord{onState, Clock::now(), Clock::now()});
      }
      record_.loops[*loop].last = Clock::now();
    }
    board_.post("cycle");
    if (cycle == plan.holdAt) board_.wait(plan.holdUntil, kHoldFallback);
    if (cycle == plan.callAt) perform(controller, kCallbackThread, 0, plan.call);
    if (cycle == plan.throwAt) throw std::runtime_error("callback fault");
    std::vector<double> joints(base.begin(), base.end());
    for (double& joint : joints) joint += kRampStep * cycle;
    tarvo::JointPosition command(joints);
    if (cycle == plan.finishAt || cycle >= kMostCycles) command.setFinished();
    return command;
  };
}

std::string Runner::heardOf(Controller& controller, Call call, CallRecord& record) {
  // Held by the controller's holder while the controller is: for the call's whole length.
  const std::shared_ptr<Robot> robot = rig_.robot();
  tarvo::DataReceiver& receiver = *RobotRig::core(*robot).receiver_;
  const auto disconnect = [&] {
    const Time begun = Clock::now();
    controller.disconnectNetwork();
    record.disconnected = Clock::now();
    record.refusedForLoop = sink_->writtenSince(kLoopRunsLine, begun).has_value();
    record.otherDidNotEnd = sink_->writtenSince(kOtherDidNotEndLine, begun).has_value();
  };
  const auto reconnect = [&] {
    record.reconnecting = Clock::now();
    std::error_code ec;
    controller.reconnectNetwork(ec);
    return ec ? "reconnect: " + ec.message() : std::string();
  };
  try {
    switch (call) {
      case Call::startMove:
        controller.startMove(tarvo::RtControllerMode::joint_position);
        break;
      case Call::loop:
      case Call::loopNotBlocking:
      case Call::loopOnState: {
        const bool onState = call == Call::loopOnState;
        controller.setControlLoop(loopCallback(controller, onState), 0, onState);
        controller.startLoop(call != Call::loopNotBlocking);
        break;
      }
      case Call::setLoop:
        controller.setControlLoop(loopCallback(controller, false), 0, false);
        break;
      case Call::moveJ: {
        const std::array<double, 6> start = armJoints();
        std::array<double, 6> target = start;
        target[0] += kMoveJStep;
        controller.MoveJ(1.0, start, target);
        break;
      }
      case Call::moveJRefused: {
        const std::array<double, 6> start = armJoints();
        controller.MoveJ(-1.0, start, start);
        break;
      }
      case Call::stopMove:
        controller.stopMove();
        break;
      case Call::stopLoop:
        controller.stopLoop();
        break;
      case Call::abort:
        return controller.abortMotion() ? "true" : "false";
      case Call::disconnect:
        disconnect();
        return reconnect();
      case Call::disconnectOnly:
        disconnect();
        break;
      case Call::reconnect:
        return reconnect();
      case Call::restartStream:
        controller.stopReceiveRobotState();
        record.stopped = Clock::now();
        record.receivingAfterStop = receiver.isReceiving();
        controller.startReceiveRobotState(kStreamFields);
        break;
      case Call::robotStartStream:
        robot->startReceiveRobotState(kStreamInterval, kStreamFields);
        break;
      case Call::robotUpdate:
        robot->updateRobotState(kUpdateWait);
        break;
      case Call::robotStopStream:
        robot->stopReceiveRobotState();
        break;
      case Call::disconnectRobot: {
        std::error_code ec;
        robot->disconnectFromRobot(ec);
        if (ec) return "disconnectFromRobot: " + ec.message();
        break;
      }
      case Call::connectRobot:
        robot->connectToRobot(rig_.fake_.address(), rig_.fake_.libraryAddress());
        break;
      case Call::dropLinks:
        rig_.fake_.cutLinks(true);
        break;
      case Call::errorPacket:
        rig_.fake_.injectErrorFlags({5});
        break;
      case Call::robotEnd:
        letGo();
        letGoOfRobot();
        break;
      case Call::destroy:
        break;
    }
  } catch (const tarvo::internal::StopFailure& failure) {
    record.heardStop = failure.stop();
    return failure.what();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

void Runner::perform(Controller& controller, int thread, int step, Call call) {
  std::unique_lock<std::shared_mutex> exclusive(alone_, std::defer_lock);
  std::shared_lock<std::shared_mutex> shared(alone_, std::defer_lock);
  const bool mayWait = thread >= 0;  // a handler's or the callback's wait may be one for itself
  if (call == Call::connectRobot) {
    if (!mayWait && !exclusive.try_lock()) return;
    if (mayWait) exclusive.lock();
  } else {
    if (!mayWait && !shared.try_lock()) return;
    if (mayWait) shared.lock();
  }
  CallRecord record;
  record.thread = thread;
  record.step = step;
  record.call = call;
  record.on = std::this_thread::get_id();
  record.begun = Clock::now();
  record.heard = heardOf(controller, call, record);
  if (call != Call::robotEnd) {
    record.receiving = RobotRig::core(*rig_.robot()).receiver_->isReceiving();
  }
  record.returned = Clock::now();
  record.firstLine = sink_->writtenSince("", record.begun);
  if (call == Call::stopMove)
    record.done = sink_->writtenSince("RtControlT stopMove", record.begun);
  record.stopRefused = sink_->writtenSince(kLoopReadsLine, record.begun).has_value();
  std::lock_guard<std::mutex> lock(mutex_);
  record_.calls.push_back(std::move(record));
}

void Runner::handle(int thread, int& runs, const std::optional<Call>& call, bool holds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((!call && !holds) || runs == kMostHandlerRuns) return;
    ++runs;
    ++handlersRunning_;
  }
  if (holds) {
    board_.post("handler held");
    // A slow program handler holding the link's I/O thread: the hold is the drawn event, no
    // test waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(schedule_.handlerHold));
  }
  if (call) {
    if (const std::shared_ptr<Controller> controller = weak_.lock()) {
      perform(*controller, thread, 0, *call);
    }
  }
  // Under the lock: the run may end, and destroy the condition, once it sees none running.
  std::lock_guard<std::mutex> lock(mutex_);
  --handlersRunning_;
  changed_.notify_all();
}

void Runner::onLink(bool up) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.links.push_back(LinkEvent{Clock::now(), up});
  }
  handle(kHandlerThread, handlerRuns_, up ? schedule_.onLinkUp : schedule_.onLinkDrop,
         schedule_.handlerHold > 0);
}

void Runner::onMainLink(bool /*up*/) {
  handle(kMainHandlerThread, mainHandlerRuns_, schedule_.onMainLink, false);
}

void Runner::runThread(int thread) {
  const std::vector<Step>& steps = schedule_.threads[static_cast<std::size_t>(thread)];
  for (std::size_t step = 0; step < steps.size(); ++step) {
    board_.wait(steps[step].cue, kCueWait);
    const Call call = steps[step].call;
    if (call == Call::destroy || call == Call::robotEnd) {
      CallRecord record;
      record.thread = thread;
      record.step = static_cast<int>(step);
      record.call = call;
      record.on = std::this_thread::get_id();
      record.begun = Clock::now();
      letGo();
      if (call == Call::robotEnd) letGoOfRobot();
      record.returned = Clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      record_.calls.push_back(std::move(record));
    } else if (const std::shared_ptr<Controller> controller = weak_.lock()) {
      perform(*controller, thread, static_cast<int>(step), call);
    }
    board_.post(Board::returnedEvent(thread, static_cast<int>(step)));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  changed_.notify_all();
}

void Runner::letGo() {
  std::shared_ptr<Controller> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = std::move(controller_);
  }
}

void Runner::letGoOfRobot() {
  std::shared_ptr<Robot> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rig_.owned_) return;
    rig_.leaveBehind();
    last = std::move(rig_.owned_);
  }
}

bool Runner::waitForThreads(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return finished_ == schedule_.threads.size(); });
}

void Runner::settle(Ending& ending) {
  const std::shared_ptr<Robot> robot = rig_.robot();
  ending.robotEnded = !robot;
  const auto view = [&](Channel channel, std::string& text) {
    const std::size_t live = rig_.fake_.liveLinks(channel);
    bool up = false;
    if (robot) {
      tarvo::BaseRobot::Impl& core = RobotRig::core(*robot);
      up = (channel == Channel::main ? core.service_.get() : core.rtService_.get())->isConnected();
    }
    text += std::string(channel == Channel::main ? " main" : " real-time") + " link " +
            (up ? "up" : "down") + " for the library, " + std::to_string(live) +
            " live for the fake;";
    return live <= 1 && up == (live == 1);
  };
  ending.linksSettled = eventually(
      [&] {
        ending.links.clear();
        const bool main = view(Channel::main, ending.links);
        return view(Channel::rt, ending.links) && main;
      },
      kSettleWait);
  if (robot) ending.receiving = RobotRig::core(*robot).receiver_->isReceiving();
  ending.settled = Clock::now();
}

// Ends what the schedule left running, every stop now accepted; a link the schedule left down
// on both sides comes back for it. The fake is then at rest, unless a stop found no link.
void Runner::cleanUp(Ending& ending) {
  rig_.fake_.script("c", "start_move", Script::value(0));
  rig_.fake_.script("c", "stop_move", Script::value(0));
  const std::shared_ptr<Controller> controller = weak_.lock();
  ending.controllerEnded = !controller;
  if (!controller) return;
  if (ending.linksSettled && rig_.fake_.liveLinks(Channel::rt) == 0) {
    std::error_code ec;
    controller->reconnectNetwork(ec);
  }
  try {
    controller->stopLoop();
  } catch (const std::exception&) {
  }
  try {
    controller->stopMove();
  } catch (const std::exception&) {
  }
  ending.atRest = !rig_.fake_.inMotion();
}

Outcome Runner::run() {
  rig_.setUp();
  if (::testing::Test::HasFatalFailure()) return Outcome{{"the fake arm did not come up"}, ""};
  rig_.setLogger(std::make_shared<spdlog::logger>("interleaving", sink_));
  try {
    const std::shared_ptr<Held> held(
        new Held{rig_.owned_, std::unique_ptr<Controller>(rig_.makeController())},
        [this](Held* ending) {
          const Time begun = Clock::now();
          ending->controller.reset();
          {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.destruction = std::make_pair(begun, Clock::now());
          }
          delete ending;  // and the robot, when this held it last
        });
    controller_ = std::shared_ptr<Controller>(held, held->controller.get());
  } catch (const std::exception& error) {
    return Outcome{{std::string("the controller was not made: ") + error.what()}, ""};
  }
  weak_ = controller_;
  if (schedule_.linkDown) {
    controller_->disconnectNetwork();
    record_.links.push_back(LinkEvent{Clock::now(), false});  // before the handler is set
  }
  if (schedule_.stream) {
    try {
      controller_->startReceiveRobotState(kStreamFields);
    } catch (const std::exception& error) {
      return Outcome{{std::string("the state stream did not start: ") + error.what()}, ""};
    }
  }
  rig_.owned_->setRealtimeLinkHandler([this](bool up) { onLink(up); });
  rig_.owned_->setConnectionHandler([this](bool up) { onMainLink(up); });
  rig_.fake_.script("c", "start_move", repliesScript(schedule_.starts, "start_move"));
  rig_.fake_.script("c", "stop_move", repliesScript(schedule_.stops, "stop_move"));
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < schedule_.threads.size(); ++thread) {
    threads.emplace_back([this, thread] { runThread(static_cast<int>(thread)); });
  }
  std::vector<std::string> hung;
  const std::chrono::milliseconds bound = callBound(schedule_) * 4;
  if (!waitForThreads(bound)) {
    board_.release();
    hung.push_back("the threads did not end within " + std::to_string(bound.count()) + " ms");
    if (!waitForThreads(kLeftBehind)) {
      // A thread that never ends holds the run: both are left behind.
      for (std::thread& thread : threads) thread.detach();
      rig_.leaveBehind();
      hung.push_back("a thread never ended");
      std::lock_guard<std::mutex> lock(mutex_);
      return Outcome{hung, described(record_)};
    }
  }
  for (std::thread& thread : threads) thread.join();
  board_.release();
  if (const std::shared_ptr<Robot> robot = rig_.robot()) {
    robot->setRealtimeLinkHandler({});
    robot->setConnectionHandler({});
  }
  Record observed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return handlersRunning_ == 0; });
    observed = record_;
  }
  observed.sends = sink_->sent();
  observed.motions = rig_.fake_.motions();
  observed.commands = commandPortTraffic(rig_.fake_);
  for (const LoggedRequest& request : rig_.fake_.requests(Channel::main)) {
    if (request.kind == "c" && request.params.isMember("eci.pub.stop")) {
      observed.streamStops.push_back(request.wallTime);
    }
    if (request.kind == "s" && request.params.isMember("eci.fields.in")) {
      observed.fieldsIn.push_back(request.wallTime);
    }
    if (request.kind == "s" && request.params.isMember("eci.fields.out")) {
      observed.fieldsOut.push_back(request.wallTime);
    }
  }
  settle(observed.ending);
  cleanUp(observed.ending);
  letGo();
  Outcome outcome;
  outcome.violations = judge(schedule_, observed);
  outcome.violations.insert(outcome.violations.begin(), hung.begin(), hung.end());
  outcome.calls = described(observed);
  return outcome;
}

}  // namespace

std::chrono::milliseconds callBound(const Schedule& schedule) {
  // A call waits for its own requests, a stop in flight, a start's answer and the stop after
  // it, each within the request's time-out, for its line and the callback's holds, and for a
  // loop to end: at most kMostCycles cycles of a receive time-out (1 ms, late on a loaded
  // machine) and the pause after the last command. A start of the robot's stream waits for
  // its pause, the link's handler (its hold and its call) and the first packet; the robot's
  // connection, disconnection and end wait as a stop of the stream does, and for the links'
  // ends and requests of their own.
  std::chrono::milliseconds bound = 2000ms + 8 * kRequestTimeout + 2 * kHoldFallback;
  bool loops = false;
  for (const std::vector<Step>& steps : schedule.threads) {
    for (const Step& step : steps) loops = loops || isLoop(step.call) || step.call == Call::moveJ;
  }
  if (loops) bound += kMostCycles * 5ms;
  if (drawn(schedule, Call::robotStartStream)) bound += 1000ms + 4 * kRequestTimeout;
  for (const Call robotCall : {Call::disconnectRobot, Call::connectRobot, Call::robotEnd}) {
    if (drawn(schedule, robotCall)) bound += 1000ms + 6 * kRequestTimeout;
  }
  if (schedule.onLinkUp || schedule.onLinkDrop) bound += 4 * kRequestTimeout;
  if (schedule.onMainLink) bound += 4 * kRequestTimeout;
  bound += kMostHandlerRuns * std::chrono::milliseconds(schedule.handlerHold);
  return bound;
}

Outcome run(const Schedule& schedule) {
  auto runner = std::make_unique<Runner>(schedule);
  Outcome outcome = runner->run();
  // A run whose thread never ended stays, with everything that thread may touch.
  if (!outcome.violations.empty() && outcome.violations.back() == "a thread never ended") {
    runner.release();
  }
  return outcome;
}

}  // namespace kelmon_test::interleaving

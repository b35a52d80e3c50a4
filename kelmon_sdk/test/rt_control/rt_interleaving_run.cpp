// Running a schedule: a fresh fake controller and controller, the fake's scripted answers, the
// log sink that counts and holds lines, one thread per schedule thread, and the record the
// judge reads.
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "rt_fixture.h"
#include "rt_interleaving.h"

namespace kelmon_test::interleaving {
namespace {

using Clock = std::chrono::system_clock;

constexpr auto kCueWait = 200ms;       // a cue that has not come by then gives way
constexpr auto kHoldFallback = 200ms;  // and so does a hold
constexpr auto kRequestTimeout = 300ms;
constexpr auto kHangBound = 60s;  // the threads of a schedule end long before
constexpr int kMostCycles = 2000;
constexpr double kRampStep = 1e-5;    // rad per cycle
constexpr double kMoveJStep = 0.005;  // rad on the first joint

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
// keeping its writer until its cue.
class LineSink : public spdlog::sinks::sink {
 public:
  LineSink(Board& board, const std::optional<LineHold>& hold) : board_(board), hold_(hold) {}

  void log(const spdlog::details::log_msg& message) override {
    const std::string line(message.payload.data(), message.payload.size());
    bool holds = false;
    for (const std::string& part : kLineParts) {
      if (line.find(part) == std::string::npos) continue;
      board_.post("line " + part);
      if (hold_ && part == hold_->part) {
        std::lock_guard<std::mutex> lock(mutex_);
        holds = ++seen_ == hold_->count;
      }
    }
    if (!holds) return;
    board_.post("held");
    board_.wait(hold_->until, kHoldFallback);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  Board& board_;
  const std::optional<LineHold>& hold_;
  std::mutex mutex_;
  int seen_ = 0;
};

tarvo::internal::LinkTimeouts scheduleTimeouts() {
  tarvo::internal::LinkTimeouts timeouts = testTimeouts();
  timeouts.request = kRequestTimeout;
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

Script repliesScript(const Replies& replies, Board& board, const std::string& name) {
  std::vector<Script> steps;
  for (const Reply& reply : replies.first) steps.push_back(scriptOf(reply));
  steps.push_back(scriptOf(replies.rest));
  return Script::sequence(std::move(steps),
                          [&board, event = "request " + name](std::size_t) { board.post(event); });
}

std::function<tarvo::JointPosition()> loopCallback(const Callback& plan, Board& board,
                                                   std::vector<double> base) {
  auto cycles = std::make_shared<int>(0);
  return [&plan, &board, base = std::move(base), cycles] {
    const int cycle = ++*cycles;
    board.post("cycle");
    if (cycle == plan.holdAt) board.wait(plan.holdUntil, kHoldFallback);
    if (cycle == plan.throwAt) throw std::runtime_error("callback fault");
    std::vector<double> joints = base;
    for (double& joint : joints) joint += kRampStep * cycle;
    tarvo::JointPosition command(joints);
    if (cycle == plan.finishAt || cycle >= kMostCycles) command.setFinished();
    return command;
  };
}

class Runner {
 public:
  explicit Runner(const Schedule& schedule) : schedule_(schedule) {}

  Outcome run();

 private:
  std::string perform(Call call);
  void runThread(int thread);
  bool waitForThreads(std::chrono::seconds bound);
  void cleanUp();

  std::array<double, 6> armJoints() const {
    const std::vector<double> joints = rig_.arm_.jointState().positions;
    std::array<double, 6> start{};
    for (std::size_t i = 0; i < start.size() && i < joints.size(); ++i) start[i] = joints[i];
    return start;
  }

  const Schedule& schedule_;
  Board board_;  // outlives the controller, which keeps the last callback
  std::shared_ptr<LineSink> sink_ = std::make_shared<LineSink>(board_, schedule_.lineHold);
  RtRig rig_{scheduleTimeouts()};
  std::mutex mutex_;
  std::condition_variable finishedCv_;
  std::size_t finished_ = 0;
  std::vector<CallRecord> calls_;
};

std::string Runner::perform(Call call) {
  tarvo::RtMotionControlCobot<6>& controller = *rig_.controller_;
  try {
    switch (call) {
      case Call::startMove:
        controller.startMove(tarvo::RtControllerMode::joint_position);
        break;
      case Call::loop:
      case Call::loopNotBlocking: {
        const std::array<double, 6> base = armJoints();
        controller.setControlLoop(
            loopCallback(schedule_.callback, board_, std::vector<double>(base.begin(), base.end())),
            0, false);
        controller.startLoop(call == Call::loop);
        break;
      }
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
      case Call::disconnect: {
        controller.disconnectNetwork();
        std::error_code ec;
        controller.reconnectNetwork(ec);
        if (ec) return "reconnect: " + ec.message();
        break;
      }
    }
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

void Runner::runThread(int thread) {
  const std::vector<Step>& steps = schedule_.threads[static_cast<std::size_t>(thread)];
  for (std::size_t step = 0; step < steps.size(); ++step) {
    board_.wait(steps[step].cue, kCueWait);
    CallRecord record{thread, static_cast<int>(step), steps[step].call, Clock::now(), {}, {}};
    record.heard = perform(record.call);
    record.returned = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(record);
    }
    board_.post(Board::returnedEvent(thread, static_cast<int>(step)));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  finishedCv_.notify_all();
}

bool Runner::waitForThreads(std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finishedCv_.wait_for(lock, bound, [&] { return finished_ == schedule_.threads.size(); });
}

// Ends what the schedule left running, every stop now accepted; nothing of it is judged.
void Runner::cleanUp() {
  rig_.fake_.script("c", "start_move", Script::value(0));
  rig_.fake_.script("c", "stop_move", Script::value(0));
  try {
    rig_.controller_->stopLoop();
  } catch (const std::exception&) {
  }
  try {
    rig_.controller_->stopMove();
  } catch (const std::exception&) {
  }
}

Outcome Runner::run() {
  rig_.setUp();
  if (::testing::Test::HasFatalFailure()) return Outcome{{"the fake arm did not come up"}, ""};
  rig_.main_->setLogger(std::make_shared<spdlog::logger>("interleaving", sink_));
  rig_.fake_.script("c", "start_move", repliesScript(schedule_.starts, board_, "start_move"));
  rig_.fake_.script("c", "stop_move", repliesScript(schedule_.stops, board_, "stop_move"));
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < schedule_.threads.size(); ++thread) {
    threads.emplace_back([this, thread] { runThread(static_cast<int>(thread)); });
  }
  std::vector<std::string> hung;
  if (!waitForThreads(kHangBound)) {
    board_.release();
    hung.push_back("a thread did not end within " + std::to_string(kHangBound.count()) + " s");
    if (!waitForThreads(kHangBound)) {
      std::fprintf(stderr, "A schedule's thread never ended:\n%s\n", spelledOut(schedule_).c_str());
      std::abort();
    }
  }
  for (std::thread& thread : threads) thread.join();
  board_.release();
  const std::vector<MotionSpan> motions = rig_.fake_.motions();
  const std::vector<ReceivedCommand> commands = commandPortTraffic(rig_.fake_);
  cleanUp();
  Outcome outcome;
  outcome.violations = judge(schedule_, calls_, motions, commands);
  outcome.violations.insert(outcome.violations.begin(), hung.begin(), hung.end());
  outcome.calls = described(calls_, motions);
  return outcome;
}

}  // namespace

Outcome run(const Schedule& schedule) { return Runner(schedule).run(); }

}  // namespace kelmon_test::interleaving

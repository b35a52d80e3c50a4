// A stop from another thread in each window of a motion, and what the motion's owner does
// meanwhile: what the stopper hears, what the owner hears, and every "start_move" and
// "stop_move" the controller received. The windows are held on a condition: the fake's reply,
// the callback, or the owner's log line.
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt_fixture.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

using tarvo::JointPosition;
using tarvo::RtControllerMode;
using testing::HasSubstr;

constexpr auto kWindowWait = std::chrono::seconds(30);
constexpr const char* kCallbackFault = "callback failed at cycle 5";

// A sink for the controller's log that counts lines and can hold the thread writing one.
class LogGate : public spdlog::sinks::sink {
 public:
  // The next line containing `part` keeps its writer until release.
  void holdAt(std::string part) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = std::move(part);
  }
  bool waitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWindowWait, [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::size_t count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t found = 0;
    for (const std::string& line : lines_) found += line.find(part) != std::string::npos;
    return found;
  }

  void log(const spdlog::details::log_msg& message) override {
    std::unique_lock<std::mutex> lock(mutex_);
    lines_.emplace_back(message.payload.data(), message.payload.size());
    if (!holdAt_.empty() && lines_.back().find(holdAt_) != std::string::npos) {
      holdAt_.clear();
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kWindowWait, [this] { return released_; });
    }
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string holdAt_;
  bool held_ = false;
  bool released_ = false;
};

enum class Stop { stopMove, stopLoop, abort };
enum class Window {
  startRequestsHeld,      // "start_move" awaits its answer
  endOfStartMove,         // startMove's last line, after "start_move" was accepted
  loopRunning,            // the owner blocks in startLoop(true), or not, to try a start
  loopEndedByException,   // a loop that did not block ended by its callback's exception
  pauseAfterLastCommand,  // the finished command's pause and stop, "stop_move" held
  afterRefusedStop,       // a stopMove of the started motion was refused
};
enum class Owner { nothing, startLoop, refusedStart, acceptedStart };

struct Row {
  const char* name;
  Stop stop;
  Window window;
  Owner owner;
  bool stopsRefused;          // every "stop_move" of the row is refused
  const char* stopperHears;   // "" for a normal return; "true" or "false" for an abort
  const char* ownerHears;     // the first exception of the owner's calls; "" for none
  const char* controllerGot;  // each "start_move" and "stop_move" in order
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"StopMoveWhileStartMoveIsAnswered", Stop::stopMove, Window::startRequestsHeld, Owner::nothing,
     false, "", "Motion aborted", "start_move, stop_move"},
    {"StopLoopWhileStartMoveIsAnswered", Stop::stopLoop, Window::startRequestsHeld, Owner::nothing,
     false, "", "Motion aborted", "start_move, stop_move"},
    {"AbortWhileStartMoveIsAnswered", Stop::abort, Window::startRequestsHeld, Owner::nothing, false,
     "true", "Motion aborted", "start_move, stop_move"},
    {"StopMoveAtTheEndOfStartMove", Stop::stopMove, Window::endOfStartMove, Owner::startLoop, false,
     "", "Motion aborted", "start_move, stop_move"},
    {"StopLoopAtTheEndOfStartMove", Stop::stopLoop, Window::endOfStartMove, Owner::startLoop, false,
     "", "Motion aborted", "start_move, stop_move"},
    {"AbortAtTheEndOfStartMove", Stop::abort, Window::endOfStartMove, Owner::startLoop, false,
     "true", "Motion aborted", "start_move, stop_move"},
    {"StopMoveOnARunningLoop", Stop::stopMove, Window::loopRunning, Owner::nothing, false, "",
     "Motion aborted", "start_move, stop_move"},
    {"StopLoopOnARunningLoop", Stop::stopLoop, Window::loopRunning, Owner::nothing, false, "",
     "Motion aborted", "start_move, stop_move"},
    {"AbortOnARunningLoop", Stop::abort, Window::loopRunning, Owner::nothing, false, "true",
     "Motion aborted", "start_move, stop_move"},
    // The loop's stop and the stopper's own are refused; the owner's refused move meanwhile
    // does not make the stopper's failure a success.
    {"RefusedStopMoveOnALoopBesideARefusedStart", Stop::stopMove, Window::loopRunning,
     Owner::refusedStart, true, "Failed to stop move", "parameter exceed limit -1",
     "start_move, stop_move, stop_move"},
    // The stop under way holds off the owner's next loop, which then runs nothing.
    {"StopLoopJoiningALoopEndedByAnException", Stop::stopLoop, Window::loopEndedByException,
     Owner::startLoop, false, kCallbackFault, "Motion aborted", "start_move, stop_move"},
    {"StopMoveOnALoopEndedByAnException", Stop::stopMove, Window::loopEndedByException,
     Owner::startLoop, false, kCallbackFault, "Motion aborted", "start_move, stop_move"},
    {"StopLoopInThePauseAfterTheLastCommand", Stop::stopLoop, Window::pauseAfterLastCommand,
     Owner::nothing, false, "", "", "start_move, stop_move"},
    {"AbortInThePauseAfterTheLastCommand", Stop::abort, Window::pauseAfterLastCommand,
     Owner::nothing, false, "true", "Motion aborted", "start_move, stop_move"},
    // The owed stop goes first; refused again, it refuses the start.
    {"StartAfterARefusedStopSendsItFirst", Stop::stopMove, Window::afterRefusedStop,
     Owner::acceptedStart, false, "Failed to stop move", "",
     "start_move, stop_move, stop_move, start_move"},
    {"StartAfterAStopRefusedTwiceIsRefused", Stop::stopMove, Window::afterRefusedStop,
     Owner::acceptedStart, true, "Failed to stop move", "Failed to stop move",
     "start_move, stop_move, stop_move"},
    {"StartLoopAfterARefusedStopFails", Stop::stopMove, Window::afterRefusedStop, Owner::startLoop,
     true, "Failed to stop move", "Failed to stop move", "start_move, stop_move"},
};

class RtStopFateTest : public RtControlTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    RtControlTest::SetUp();
    main_->setLogger(std::make_shared<spdlog::logger>("gate", log_));
    if (GetParam().stopsRefused) fake_.script("c", "stop_move", Script::value(-1));
  }

  std::string stop() {
    switch (GetParam().stop) {
      case Stop::stopMove:
        return heard([&] { controller_->stopMove(); });
      case Stop::stopLoop:
        return heard([&] { controller_->stopLoop(); });
      case Stop::abort:
        return controller_->abortMotion() ? "true" : "false";
    }
    return "";
  }

  void startMove() { controller_->startMove(RtControllerMode::joint_position); }

  // A loop on the owner's second callback, which counts the cycles it ran.
  void startSecondLoop() {
    controller_->setControlLoop(jointScript(ramp(3), laterCycles_), 0, false);
    controller_->startLoop(true);
  }

  std::string startsAndStops() const {
    std::string names;
    for (const LoggedRequest& request : fake_.requests(Channel::rt)) {
      for (const std::string& name : request.names) {
        if (name != "start_move" && name != "stop_move") continue;
        names += (names.empty() ? "" : ", ") + name;
      }
    }
    return names;
  }

  // Runs the row's window and the owner's part in it; what the stopper heard.
  std::string run(std::string& ownerHeard);

  std::shared_ptr<LogGate> log_ = std::make_shared<LogGate>();
  std::atomic<int> laterCycles_{0};
};

std::string RtStopFateTest::run(std::string& ownerHeard) {
  const Row& row = GetParam();
  std::string stopperHeard;
  switch (row.window) {
    case Window::startRequestsHeld: {
      auto hold = std::make_shared<ReplyHold>(Json::Value(0));
      fake_.script("c", "start_move", Script::held(hold));
      std::thread owner([&] { ownerHeard = heard([&] { startMove(); }); });
      EXPECT_TRUE(hold->waitHeld());
      if (row.stop == Stop::abort) {
        stopperHeard = stop();
        hold->release();
      } else {
        // The stop waits for the answer, and for the stop of what "start_move" began.
        std::thread stopper([&] { stopperHeard = stop(); });
        EXPECT_TRUE(eventually([&] { return log_->count("waits for start_move's answer") > 0; },
                               kWindowWait));
        hold->release();
        stopper.join();
      }
      owner.join();
      break;
    }
    case Window::endOfStartMove: {
      log_->holdAt("RtControlT startMove");
      std::thread owner([&] {
        ownerHeard = heard([&] {
          startMove();
          startSecondLoop();
        });
      });
      EXPECT_TRUE(log_->waitHeld());
      stopperHeard = stop();
      log_->release();
      owner.join();
      break;
    }
    case Window::loopRunning: {
      std::atomic<int> cycles{0};
      auto commands = jointScript(ramp(20000), cycles);
      if (row.owner == Owner::nothing) {
        std::thread owner([&] { ownerHeard = heard([&] { runJointMotion(commands); }); });
        EXPECT_TRUE(eventually([&] { return cycles >= 10; }, kWindowWait));
        stopperHeard = stop();
        owner.join();
        break;
      }
      // The owner's loop does not block. The stopper's stop ends it, and the loop's own
      // "stop_move" is held: the stopper has landed, and waits for the loop, while the owner's
      // refused start is made.
      auto hold = std::make_shared<ReplyHold>(Json::Value(-1));
      fake_.script("c", "stop_move", Script::sequence({Script::held(hold), Script::value(-1)}));
      controller_->setControlLoop(commands, 0, false);
      startMove();
      controller_->startLoop(false);
      EXPECT_TRUE(eventually([&] { return cycles >= 10; }, kWindowWait));
      std::thread stopper([&] { stopperHeard = stop(); });
      EXPECT_TRUE(hold->waitHeld());
      ownerHeard = heard([&] { controller_->MoveJ(-1.0, {}, {}); });
      hold->release();
      stopper.join();
      break;
    }
    case Window::loopEndedByException: {
      std::atomic<int> cycles{0};
      auto commands = jointScript(ramp(20000), cycles);
      controller_->setControlLoop<JointPosition>(
          [&] {
            if (cycles == 5) throw std::runtime_error(kCallbackFault);
            return commands();
          },
          0, false);
      startMove();
      controller_->startLoop(false);
      // setControlLoop is refused until the loop has left its body.
      EXPECT_TRUE(eventually(
          [&] {
            return heard([&] {
                     controller_->setControlLoop(jointScript(ramp(3), laterCycles_), 0, false);
                   }) == "";
          },
          kWindowWait));
      // The stop's "stop_move" is held while the owner starts its next loop.
      auto hold = std::make_shared<ReplyHold>(Json::Value(0));
      fake_.script("c", "stop_move", Script::held(hold));
      std::thread stopper([&] { stopperHeard = stop(); });
      EXPECT_TRUE(hold->waitHeld());
      const std::size_t loopsBefore = log_->count("exec startLoop");
      std::thread releaser([&] {
        EXPECT_TRUE(
            eventually([&] { return log_->count("exec startLoop") > loopsBefore; }, kWindowWait));
        hold->release();
      });
      ownerHeard = heard([&] { controller_->startLoop(true); });
      releaser.join();
      stopper.join();
      break;
    }
    case Window::pauseAfterLastCommand: {
      // The loop's own "stop_move" after the pause is held: the loop has not ended until the
      // stopper is under way.
      auto hold = std::make_shared<ReplyHold>(Json::Value(0));
      fake_.script("c", "stop_move", Script::held(hold));
      std::atomic<int> cycles{0};
      std::thread owner(
          [&] { ownerHeard = heard([&] { runJointMotion(jointScript(ramp(3), cycles)); }); });
      EXPECT_TRUE(hold->waitHeld());
      if (row.stop == Stop::abort) {
        stopperHeard = stop();
        hold->release();
      } else {
        std::thread releaser([&] {
          EXPECT_TRUE(eventually([&] { return log_->count("exec stopLoop") > 0; }, kWindowWait));
          hold->release();
        });
        stopperHeard = stop();
        releaser.join();
      }
      owner.join();
      break;
    }
    case Window::afterRefusedStop: {
      startMove();
      if (!row.stopsRefused) fake_.script("c", "stop_move", Script::value(-1));
      std::thread([&] { stopperHeard = stop(); }).join();
      if (!row.stopsRefused) fake_.script("c", "stop_move", Script::value(0));
      ownerHeard = row.owner == Owner::startLoop ? heard([&] { startSecondLoop(); })
                                                 : heard([&] { startMove(); });
      break;
    }
  }
  return stopperHeard;
}

void expectHeard(const std::string& heard, const std::string& expected) {
  if (expected.empty()) {
    EXPECT_EQ(heard, "");
  } else {
    EXPECT_THAT(heard, HasSubstr(expected));
  }
}

TEST_P(RtStopFateTest, WhatEachSideHearsAndWhatTheControllerGot) {
  const Row& row = GetParam();
  std::string ownerHeard;
  const std::string stopperHeard = run(ownerHeard);
  SCOPED_TRACE(testing::Message() << "stopper heard \"" << stopperHeard << "\", owner \""
                                  << ownerHeard << "\"");
  expectHeard(stopperHeard, row.stopperHears);
  expectHeard(ownerHeard, row.ownerHears);
  EXPECT_EQ(startsAndStops(), std::string(row.controllerGot));
  // A loop the owner started after the stop ran nothing.
  EXPECT_EQ(laterCycles_.load(), 0);
  // The controller is left in motion by a start it accepted last, or by refused stops.
  const std::string got = row.controllerGot;
  EXPECT_EQ(fake_.inMotion(), row.stopsRefused || got.substr(got.rfind(' ') + 1) == "start_move");
}

INSTANTIATE_TEST_SUITE_P(Windows, RtStopFateTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace kelmon_test

#include "machine_tarvo_estop_scenario_run.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "support/motion_commands.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::estop_scenario {

namespace {

using kelmon_test::FakeArm;
using namespace std::chrono_literals;

constexpr const char* kPacketsSeen = "controller e stop seen in its state packets";
constexpr const char* kNotificationSeen = "controller e stop seen in its log notification";
constexpr const char* kPressedText = "emergency stop pressed";

// The joints every work moves to: a joint move's target, a trajectory's end; and those of a
// work that lasts a few seconds.
constexpr double kMoveJTarget = 0.05;
constexpr double kTrajectoryFrom = 0.05;
constexpr double kTrajectoryTo = 0.08;
constexpr double kFarTarget = 0.6;
// The most attempts the work after a release makes: each failure needs a reason of its own.
constexpr int kMostAttempts = 10;
// How long a recovery's "estop" lingers with fault:linger, well past the settle's wait.
constexpr auto kLinger = 150ms;
constexpr const char* kLingering = "a recovery's estop lingering past its settle";
// Generous: it only ends a case that went wrong, also on a loaded machine.
constexpr auto kLongWait = 30s;

// The machine's waits: a recovery's "estop" may linger longer than the fake's (the machine takes
// no longer one for a linger).
TarvoWaits ScenarioWaits() {
  TarvoWaits waits = ShortWaits();
  waits.recovery_linger = 2 * kLinger;
  return waits;
}

// With a second press after a recovery, the lingering "estop" is that recovery's.
bool LingersBetweenThePresses(const Scenario& s) {
  return s.fault == Fault::linger && s.second != SecondPress::none &&
         s.between == Between::recovered;
}

MachineBase::Trajectories ShortTrajectory() {
  MachineBase::Trajectories trajectory =
      JointLine(2, kTrajectoryFrom, kTrajectoryTo - kTrajectoryFrom);
  trajectory.points.back().time_from_start = 0.1;
  return trajectory;
}

Json::Value DoubtAnswer(PowerDoubt doubt) {
  return doubt == PowerDoubt::unreadable ? Json::Value(42) : Json::Value("standby");
}

}  // namespace

void EStopScenarioTest::SetUp() {
  fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
}

void EStopScenarioTest::TearDown() {
  if (HasFailure()) {
    ADD_FAILURE() << "scenario: " << text_ << "\n" << Record();
    if (std::getenv("ESTOP_SCENARIO_LOG") != nullptr) {
      std::ostringstream lines;
      for (const test_support::CapturedLine& line : log_.Lines()) lines << line.text << "\n";
      ADD_FAILURE() << "the machine's log:\n" << lines.str();
    }
  }
  MachineTarvoTest::TearDown();
}

std::future<bool> EStopScenarioTest::Ask(const std::string& name, Clock::time_point asked,
                                         std::function<bool()> call) {
  std::size_t index;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    index = operations_.size();
    operations_.push_back({name, asked, Clock::now()});
  }
  return std::async(std::launch::async, [this, index, call = std::move(call)] {
    const bool result = call();
    const std::lock_guard<std::mutex> lock(mutex_);
    operations_[index].ended = Clock::now();
    return result;
  });
}

std::future<bool> EStopScenarioTest::AskGoal(const std::string& name, Clock::time_point asked,
                                             uint64_t generation) {
  return Ask(name, asked, [this, generation] {
    machine_->SetCancelFlag(false);
    return machine_->MoveIt(ShortTrajectory(), generation);
  });
}

std::future<bool> EStopScenarioTest::AskWork(const std::string& name, Work kind, bool long_motion) {
  return Ask(name, Clock::now(), [this, kind, long_motion] {
    if (kind == Work::move_it) {
      machine_->SetCancelFlag(false);
      return machine_->MoveIt(long_motion ? Stroke(0.0, kFarTarget) : ShortTrajectory());
    }
    return machine_->MoveJ(long_motion ? JointTarget(kFarTarget, 0.1) : JointTarget(kMoveJTarget));
  });
}

// ---- The steps ----------------------------------------------------------------------------

void EStopScenarioTest::Run(const Scenario& s) {
  text_ = Text(s);
  ASSERT_NO_FATAL_FAILURE(StartUp(s));
  if (!s.no_press) {
    std::future<bool> running = StartRunning(s);
    if (HasFailure()) {
      machine_->StopMotion();  // a stream runs until a stop
      return;
    }
    const Clock::time_point goal_asked = Clock::now();
    const uint64_t goal_generation = machine_->EStopGeneration();
    std::future<bool> goal;
    if (!s.idle && s.running != Running::none) goal = AskGoal("goal", goal_asked, goal_generation);

    // Steps 3 to 5.
    const bool in_motion = (s.running == Running::trajectory && !s.retry_fault) ||
                           s.running == Running::move_j || s.running == Running::jog ||
                           s.running == Running::stream;
    ASSERT_TRUE(PressButton(s, Signs(s, false), in_motion, true, s.retry_fault))
        << "press not seen";
    // The cancel answers whether its recovery went through: the rule leaves it either way.
    const auto cancel = [this] {
      Ask("cancel", Clock::now(), [this] { return machine_->CancelTrajectory(); }).get();
    };
    if (s.cancel == Cancel::held) cancel();
    ASSERT_TRUE(ReleaseButton()) << "flag's fall not seen";
    if (s.cancel == Cancel::released) cancel();
    if (s.retry_fault) power_->Release(Json::Value("on"));
    if (s.doubt != PowerDoubt::none) {
      const std::lock_guard<std::mutex> lock(mutex_);
      doubts_due_.push_back(s.doubt);
    }
    if (running.valid()) {
      // The stream answers its start; the others end with the press.
      EXPECT_EQ(running.get(), s.running == Running::stream) << "what ran at the press";
    }
    if (!s.idle && s.running == Running::none) goal = AskGoal("goal", goal_asked, goal_generation);
    if (goal.valid()) {
      EXPECT_FALSE(goal.get()) << "the goal asked before the press";
    }

    if (s.second != SecondPress::none) {
      ASSERT_NO_FATAL_FAILURE(SecondPress(s));
    }
  }
  CheckWorkAfterRelease(s, "work after the last release", true);
  for (const std::string& violation : Judge()) ADD_FAILURE() << violation;
}

void EStopScenarioTest::StartUp(const Scenario& s) {
  arm_.holdEmergencyStopFlagUntilRecovery(s.flag == Flag::until_recovery);
  if (s.old_entry)
    arm_.addLogEntry({-10, "error", "2026-12-16 08:00:00", "joint 3 velocity limit", ""});
  power_ = std::make_unique<HeldReply>(fake_, "g", "sys.power", [this] {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (doubts_due_.empty()) {
      power_answers_.push_back(Clock::now());
      return Json::Value(arm_.powerAnswer());
    }
    const PowerDoubt doubt = doubts_due_.front();
    doubts_due_.erase(doubts_due_.begin());
    unplaced_.push_back(
        Unplaced::At("a power reading in doubt", Clock::now(), "a power reading in doubt"));
    return DoubtAnswer(doubt);
  });
  fake_.script("c", "user_log.query",
               kelmon_test::Script::compute([this](const Json::Value& params) {
                 const std::lock_guard<std::mutex> lock(mutex_);
                 if (!std::exchange(log_refusal_due_, false)) {
                   log_reads_.push_back(Clock::now());
                   return arm_.queryLog(params);
                 }
                 unplaced_.push_back(Unplaced::At("a log read refused", Clock::now()));
                 return Json::Value(-1);
               }));
  if (s.running == Running::jog) arm_.setFlangePosture(Posture(0.4, -0.1, 0.5));
  start_ = Clock::now();
  ASSERT_TRUE(StartTrajectoryMachine(
      [](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }, ScenarioWaits()));
  if (s.guard_stop) {
    arm_.guardStop();
    arm_.addLogEntry({-50, "error", "2026-12-16 09:00:00", "protective stop", ""});
  }
  for (const PowerDoubt doubt : s.doubts_first) ASSERT_NO_FATAL_FAILURE(MeetDoubt(doubt));
}

void EStopScenarioTest::MeetDoubt(PowerDoubt doubt) {
  // The watch has read for every sign: the next power reading is the move's.
  ASSERT_TRUE(WatchCaughtUp());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    doubts_due_.push_back(doubt);
  }
  EXPECT_FALSE(AskWork("joint move meeting a doubt", Work::move_j, false).get())
      << "the joint move whose power reading was in doubt";
  const std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_TRUE(doubts_due_.empty()) << "the joint move read no power";
}

std::future<bool> EStopScenarioTest::StartRunning(const Scenario& s) {
  const Clock::time_point asked = Clock::now();
  const auto commands_since = [this, asked](std::size_t count) {
    return test_support::WaitUntil(
        [&] {
          const std::vector<kelmon_test::ReceivedCommand> commands = fake_.commands();
          return std::count_if(commands.begin(), commands.end(), [&](const auto& command) {
                   return command.time > asked;
                 }) >= static_cast<std::ptrdiff_t>(count);
        },
        kLongWait);
  };
  std::future<bool> running;
  switch (s.running) {
    case Running::none:
      return running;
    case Running::trajectory:
      running = Ask("running trajectory", asked, [this] {
        machine_->SetCancelFlag(false);
        return machine_->MoveIt(Stroke(0.0, 0.5));
      });
      EXPECT_TRUE(WaitForLoopCommands(50)) << "the trajectory's loop";
      if (s.retry_fault) {
        power_->Arm();
        // A joint velocity limit ends the loop: a fault that allows a retry.
        EXPECT_TRUE(fake_.raiseMotionErrors({3}));
        EXPECT_TRUE(power_->WaitHeld());
      }
      return running;
    case Running::move_j:
      running = AskWork("running joint move", Work::move_j, true);
      EXPECT_TRUE(commands_since(20)) << "the joint move";
      return running;
    case Running::jog:
      running = Ask("running jog", asked, [this] {
        MachineBase::CatTrajectoryDiff diff;
        diff.translation = Eigen::Vector3d(0, 0, 0.3);
        diff.speed = 0.05;
        return machine_->MoveCat(diff);
      });
      EXPECT_TRUE(commands_since(20)) << "the jog";
      return running;
    case Running::force_move: {
      // The flange gives way a millimetre a reading: each step takes all its samples.
      auto reads = std::make_shared<std::atomic<int>>(0);
      fake_.script("g", "sys.posture.flan_in_base",
                   kelmon_test::Script::compute([reads](const Json::Value&) {
                     return Posture(0, 0, 0.001 * reads->fetch_add(1));
                   }));
      running = Ask("running force move", asked, [this] {
        MachineBase::ForceP2PConfig config;
        config.force = {0, 0, 10, 0, 0, 0};
        config.stiffness = {500, 500, 500, 50, 50, 50};
        config.force_type = MachineBase::ForceType::cartesian_base;
        config.force_steps = 1000;
        return machine_->ForceP2P(config);
      });
      EXPECT_TRUE(test_support::WaitUntil([&] { return reads->load() >= 5; }, kLongWait))
          << "the force move";
      return running;
    }
    case Running::stream:
      running = Ask("running stream", asked, [this] {
        const bool started = machine_->ContinuousMove();
        machine().WaitContinuousTask();
        return started;
      });
      EXPECT_TRUE(commands_since(20)) << "the stream";
      return running;
  }
  return running;
}

// ---- The second press ---------------------------------------------------------------------

void EStopScenarioTest::SecondPress(const Scenario& s) {
  switch (s.between) {
    case Between::asked:
      return SecondPressAsked(s);
    case Between::recovered:
      return SecondPressAfterARecovery(s);
    case Between::power_read:
      return SecondPressPastThePowerRead(s);
    case Between::motion:
      return SecondPressInTheMotion(s);
    case Between::queued:
      return SecondPressQueued(s);
  }
}

void EStopScenarioTest::SecondPressAsked(const Scenario& s) {
  const Clock::time_point asked = Clock::now();
  const uint64_t generation = machine_->EStopGeneration();
  ASSERT_TRUE(PressButton(s, Signs(s, true), false, false, false)) << "second press not seen";
  ASSERT_TRUE(ReleaseButton()) << "second flag's fall not seen";
  EXPECT_FALSE(AskGoal("work between the presses", asked, generation).get())
      << "the work asked between the presses";
}

void EStopScenarioTest::SecondPressAfterARecovery(const Scenario& s) {
  if (LingersBetweenThePresses(s)) {
    ASSERT_NO_FATAL_FAILURE(MeetALingeringRecovery(s));
  } else {
    CheckWorkAfterRelease(s, "work after the first release", false);
  }
  ASSERT_TRUE(SendLateNotices(true)) << "late notification not seen";
  if (s.stale_flag) {
    ASSERT_TRUE(ReadOldFlag()) << "old packet's flag not seen";
  }
  if (s.doubt_between != PowerDoubt::none) {
    ASSERT_NO_FATAL_FAILURE(MeetDoubt(s.doubt_between));
  }
  const Clock::time_point asked = Clock::now();
  std::future<bool> goal = AskGoal("goal between the presses", asked, machine_->EStopGeneration());
  ASSERT_TRUE(PressButton(s, Signs(s, true), false, true, false)) << "second press not seen";
  ASSERT_TRUE(ReleaseButton()) << "second flag's fall not seen";
  EXPECT_FALSE(goal.get()) << "the goal asked between the presses";
}

void EStopScenarioTest::SecondPressPastThePowerRead(const Scenario& s) {
  const std::string before = arm_.power();
  power_->Arm();
  std::future<bool> work = AskWork("work after the first release", s.after, false);
  ASSERT_TRUE(power_->WaitHeld()) << "its power reading";
  // Pressed once the reading has taken the state: it answers what it read.
  const bool seen = PressButton(s, Signs(s, true), false, false, true);
  power_->Release(Json::Value(before));
  EXPECT_FALSE(work.get()) << "the work whose power reading came before the second press";
  ASSERT_TRUE(seen) << "second press not seen";
  ASSERT_TRUE(ReleaseButton()) << "second flag's fall not seen";
}

void EStopScenarioTest::SecondPressInTheMotion(const Scenario& s) {
  // The first attempts may end before they move, on what the node had not seen of the first
  // press; the one that moves meets the second.
  Credits credits;
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    // Asked once the watch has read for what the machine saw so far.
    ASSERT_TRUE(WatchCaughtUp());
    const Clock::time_point asked = Clock::now();
    const std::size_t lines = log_.Lines().size();
    std::future<bool> work = AskWork("work after the first release", s.after, true);
    const auto moving = [&] {
      const std::vector<kelmon_test::ReceivedCommand> commands = fake_.commands();
      return std::count_if(commands.begin(), commands.end(),
                           [&](const auto& command) { return command.time > asked; }) >= 20;
    };
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return moving() || work.wait_for(0s) == std::future_status::ready; }, kLongWait));
    if (moving()) {
      const bool seen = PressButton(s, Signs(s, true), true, true, false);
      EXPECT_FALSE(work.get()) << "the work in motion at the second press";
      ASSERT_TRUE(seen) << "second press not seen";
      ASSERT_TRUE(ReleaseButton()) << "second flag's fall not seen";
      return;
    }
    EXPECT_FALSE(work.get()) << "the work after the first release ended without moving";
    ASSERT_TRUE(FailureExplained(asked, Clock::now(), lines, credits))
        << "the work after the first release failed";
  }
  FAIL() << "the work after the first release never moved";
}

void EStopScenarioTest::SecondPressQueued(const Scenario& s) {
  std::atomic<bool> holding{false};
  std::atomic<bool> let_go{false};
  std::future<bool> holder = Ask("work holding the arm", Clock::now(), [&] {
    return machine().AsTrajectory([&] {
      holding.store(true);
      return test_support::WaitUntil([&] { return let_go.load(); }, kLongWait);
    });
  });
  struct LetGo {
    std::atomic<bool>& let_go;
    ~LetGo() { let_go.store(true); }
  } const let_go_at_the_end{let_go};
  ASSERT_TRUE(test_support::WaitUntil([&] { return holding.load(); })) << "the arm held";
  // A goal, whose e-stop generation is the one taken here: whenever its thread calls in, it was
  // asked for before the press.
  std::future<bool> work =
      AskGoal("goal after the first release", Clock::now(), machine_->EStopGeneration());
  ASSERT_TRUE(PressButton(s, Signs(s, true), false, false, false)) << "second press not seen";
  ASSERT_TRUE(ReleaseButton()) << "second flag's fall not seen";
  let_go.store(true);
  EXPECT_TRUE(holder.get()) << "the work holding the arm";
  EXPECT_FALSE(work.get()) << "the goal queued behind it";
}

// ---- The button -----------------------------------------------------------------------------

FakeArm::EmergencyStopSigns EStopScenarioTest::Signs(const Scenario& s, bool second) const {
  FakeArm::EmergencyStopSigns signs;
  const bool as_first = !second || s.second == SecondPress::as_first;
  signs.flag = as_first && s.flag != Flag::none;
  signs.notification = as_first && NotifiesAtThePress(s);
  signs.logEntry = s.logs && (as_first || s.second == SecondPress::log_only);
  return signs;
}

bool EStopScenarioTest::PressButton(const Scenario& s, const FakeArm::EmergencyStopSigns& signs,
                                    bool motion_running, bool first_since_a_recovery,
                                    bool power_held) {
  // The machine has seen the flag as the packets show it: a raised one rises no more.
  const bool flag_up = arm_.emergencyStopFlagRaised();
  if (!test_support::WaitUntil([&] { return machine().packet_e_stop_.load() == flag_up; })) {
    return false;
  }
  const bool button_flag_rises = signs.flag && !flag_up;
  const std::size_t packets = CountLines(log_, kPacketsSeen);
  const std::size_t notifications = CountLines(log_, kNotificationSeen);
  std::size_t press;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    press = presses_.size();
    presses_.push_back(
        {Clock::now(), Clock::time_point::max(), first_since_a_recovery, signs.logEntry});
    if (s.notice == Notice::late || s.notice == Notice::twice) ++late_notices_due_;
  }
  arm_.pressEmergencyStopButton(signs);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    presses_[press].shown = Clock::now();
  }
  // A motion under way shows the flag in its packets, unless another sign ended it first.
  const bool seen = test_support::WaitUntil([&] {
    const bool flag_seen = CountLines(log_, kPacketsSeen) > packets;
    return (!button_flag_rises || flag_seen) &&
           (!motion_running || flag_seen || !fake_.inMotion()) &&
           (!signs.notification || CountLines(log_, kNotificationSeen) > notifications);
  });
  // What the node saw of it on its own has the watch read the log and the power state (once a
  // power reading held back has its answer).
  const bool sighted = CountLines(log_, kPacketsSeen) > packets ||
                       CountLines(log_, kNotificationSeen) > notifications;
  const bool watched = !sighted || power_held || WatchCaughtUp();
  return seen && watched;
}

bool EStopScenarioTest::ReleaseButton() {
  arm_.releaseEmergencyStopButton();
  const std::size_t flags = CountLines(log_, kPacketsSeen);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    presses_.back().released = Clock::now();
    flags_at_release_ = flags_noted_ = flags;
  }
  if (arm_.emergencyStopFlagRaised()) return true;
  return test_support::WaitUntil([&] { return !machine().packet_e_stop_.load(); });
}

bool EStopScenarioTest::SendLateNotices(bool wait) {
  std::size_t due;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    due = std::exchange(late_notices_due_, 0);
  }
  const std::size_t notifications = CountLines(log_, kNotificationSeen);
  for (std::size_t k = 0; k < due; ++k) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      unplaced_.push_back(Unplaced::At("a notification after its press's recovery", Clock::now(),
                                       "its log notification"));
    }
    fake_.logUser(kelmon_test::kEmergencyStopLogCode, kPressedText);
  }
  return !wait || test_support::WaitUntil(
                      [&] { return CountLines(log_, kNotificationSeen) >= notifications + due; });
}

bool EStopScenarioTest::ReadOldFlag() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A press of its own; when the present flag is raised, it rises again after the old one's
    // fall.
    const Clock::time_point now = Clock::now();
    unplaced_.push_back(Unplaced::At("an old packet's flag", now, "its state packets"));
    unplaced_.push_back(
        Unplaced::At("the present flag after an old packet's", now, "its state packets"));
  }
  fake_.setStateErrors({kelmon_test::kEmergencyStopFlag});
  const bool rose =
      test_support::WaitUntil([&] { return machine().packet_e_stop_.load(); }, kLongWait);
  fake_.setStateErrors({});
  return rose &&
         test_support::WaitUntil([&] { return !machine().packet_e_stop_.load(); }, kLongWait);
}

// ---- The work after a release -----------------------------------------------------------------

void EStopScenarioTest::CheckWorkAfterRelease(const Scenario& s, const std::string& name,
                                              bool final) {
  // The fault and the late notifications meet the first motion of the work, or come after it.
  std::atomic<bool> done{false};
  std::future<void> meddling;
  if (final) {
    if (s.fault == Fault::log_read) {
      const std::lock_guard<std::mutex> lock(mutex_);
      log_refusal_due_ = true;
    }
    if (s.fault == Fault::recover_state) {
      recovery_refused_from_ = Clock::now();
      arm_.refuseNextRecovery();
    }
    if (s.fault == Fault::linger && !LingersBetweenThePresses(s)) {
      linger_from_ = Clock::now();
      arm_.lingerEmergencyStopAfterRecovery(kLinger);
    }
    if (s.fault == Fault::unanswered_recovery) {
      unanswered_from_ = Clock::now();
      arm_.dropNextRecoveryAnswer();
    }
    // The old packet's flag comes beside this work unless it came between the presses.
    const bool old_flag =
        s.stale_flag && !(s.second != SecondPress::none && s.between == Between::recovered);
    const Clock::time_point from = Clock::now();
    meddling = std::async(std::launch::async, [this, &s, &done, from, old_flag] {
      test_support::WaitUntil(
          [&] {
            const std::vector<Clock::time_point> starts = kelmon_test::motionStarts(fake_);
            return done.load() || std::any_of(starts.begin(), starts.end(),
                                              [&](Clock::time_point t) { return t > from; });
          },
          kLongWait);
      if (s.fault == Fault::rt_link && !done.load()) {
        const std::size_t links = fake_.links(kelmon_test::Channel::rt).size();
        std::size_t lost;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          lost = unplaced_.size();
          unplaced_.push_back(
              {"the real-time link lost", Clock::now(), Clock::time_point::max(), "", false, true});
        }
        fake_.dropLinks(kelmon_test::Channel::rt);
        // The library links again after its pause: every attempt until then fails.
        fake_.waitForLinks(kelmon_test::Channel::rt, links + 1, kLongWait);
        const std::lock_guard<std::mutex> lock(mutex_);
        unplaced_[lost].until = Clock::now();
      }
      if (old_flag && !done.load()) ReadOldFlag();
      SendLateNotices(false);
    });
  }
  struct Done {
    std::atomic<bool>& done;
    std::future<void>& meddling;
    FakeArm& arm;
    ~Done() {
      done.store(true);
      if (meddling.valid()) meddling.get();
      arm.lingerEmergencyStopAfterRecovery(0ms);
    }
  } const end{done, meddling, arm_};

  Credits credits;
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    // Asked once the watch has read for what the machine saw so far.
    ASSERT_TRUE(WatchCaughtUp());
    const Clock::time_point asked = Clock::now();
    const std::size_t lines = log_.Lines().size();
    const bool moved = AskWork(attempt == 0 ? name : "more " + name, s.after, false).get();
    if (moved) {
      const double target = s.after == Work::move_it ? kTrajectoryTo : kMoveJTarget;
      for (const double q : arm_.jointState().positions) EXPECT_NEAR(q, target, 1e-3) << name;
      EXPECT_EQ(arm_.power(), "on") << name;
      return;
    }
    if (!FailureExplained(asked, Clock::now(), lines, credits)) break;
    // What lasts is over before the next attempt.
    test_support::WaitUntil(
        [this] {
          const std::lock_guard<std::mutex> lock(mutex_);
          const Clock::time_point now = Clock::now();
          return std::none_of(unplaced_.begin(), unplaced_.end(), [now](const Unplaced& sign) {
            return sign.lasting && sign.until > now;
          });
        },
        kLongWait);
  }
  ADD_FAILURE() << "the " << name << " did not recover the arm and move it";
}

void EStopScenarioTest::NoteFlagsAfterTheRelease(Clock::time_point counted_by) {
  const std::size_t flags = CountLines(log_, kPacketsSeen);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (; flags_noted_ < flags; ++flags_noted_) {
    unplaced_.push_back(
        Unplaced::At("a flag counted after the last release", counted_by, "its state packets"));
  }
}

void EStopScenarioTest::MeetALingeringRecovery(const Scenario& s) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    linger_from_ = Clock::now();
  }
  arm_.lingerEmergencyStopAfterRecovery(kLinger);
  Credits credits;
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    // Asked once the watch has read for what the machine saw so far.
    ASSERT_TRUE(WatchCaughtUp());
    const Clock::time_point asked = Clock::now();
    const std::size_t lines = log_.Lines().size();
    EXPECT_FALSE(AskWork("work after the first release", s.after, false).get())
        << "the work whose recovery lingers";
    ASSERT_TRUE(FailureExplained(asked, Clock::now(), lines, credits))
        << "the work after the first release failed";
    std::optional<Clock::time_point> lingers_until;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const Unplaced& sign : unplaced_) {
        if (sign.what == kLingering) lingers_until = sign.until;
      }
    }
    if (lingers_until) {
      arm_.lingerEmergencyStopAfterRecovery(0ms);
      // The controller leaves that "estop" by itself, with no reading to see it go.
      test_support::WaitUntil([&] { return Clock::now() >= *lingers_until; }, kLongWait);
      return;
    }
  }
  FAIL() << "no recovery of the work after the first release lingered";
}

bool EStopScenarioTest::FailureExplained(Clock::time_point asked, Clock::time_point ended,
                                         std::size_t lines_from, Credits& used) {
  // A flag the attempt met was counted by its end, not when the judge looks.
  NoteFlagsAfterTheRelease(ended);
  const std::vector<kelmon_test::LoggedRequest> requests = fake_.requests();
  const auto names = [](const kelmon_test::LoggedRequest& request, const char* name) {
    return std::find(request.names.begin(), request.names.end(), name) != request.names.end();
  };
  // The signs the attempt met, as the machine's count lines name them.
  const std::vector<test_support::CapturedLine> lines = log_.Lines();
  const auto met = [&](const std::string& seen_in) {
    if (seen_in.empty()) return true;
    const std::string line = "controller e stop seen in " + seen_in;
    return std::any_of(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines_from, lines.size())),
        lines.end(), [&](const test_support::CapturedLine& captured) {
          return captured.text.find(line) != std::string::npos;
        });
  };
  const auto first_recovery_since =
      [&](std::optional<Clock::time_point>& since) -> std::optional<Clock::time_point> {
    if (!since) return std::nullopt;
    for (const kelmon_test::LoggedRequest& request : requests) {
      if (request.time > *since && names(request, "rsc.emer_stop.reset")) {
        since.reset();
        return request.time;
      }
    }
    return std::nullopt;
  };
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto lingered = first_recovery_since(linger_from_)) {
    unplaced_.push_back(
        {kLingering, *lingered, *lingered + kLinger, "its power state", false, true});
  }
  if (const auto unanswered = first_recovery_since(unanswered_from_)) {
    unplaced_.push_back(Unplaced::At("a recovery taken, its answer lost", *unanswered));
  }
  if (recovery_refused_from_) {
    for (const kelmon_test::LoggedRequest& request : requests) {
      if (request.time > *recovery_refused_from_ && names(request, "rsc.emer_stop.reset")) {
        // The attempt it ends, and the next, which sees the e-stop state it left as a new one.
        unplaced_.push_back(Unplaced::At("a recovery refused", request.time));
        unplaced_.push_back(Unplaced::At("the e-stop state a refused recovery left", request.time,
                                         "its power state"));
        recovery_refused_from_.reset();
        break;
      }
    }
  }
  // A recovery whose outcome the machine could not confirm leaves its "estop" lingering for a
  // while after that outcome, as far as the machine knows: every power reading asked meanwhile
  // counts a press. The outcome is known by the end of the operation that sent it.
  for (; recoveries_noted_ < requests.size(); ++recoveries_noted_) {
    const kelmon_test::LoggedRequest& request = requests[recoveries_noted_];
    if (!names(request, "rsc.emer_stop.reset")) continue;
    Clock::time_point known = Clock::now();
    for (const Operation& operation : operations_) {
      if (operation.begun <= request.time && request.time <= operation.ended) {
        known = std::min(known, operation.ended);
      }
    }
    unplaced_.push_back({"a recovery's estop that may linger", request.time,
                         known + ScenarioWaits().recovery_linger, "its power state", false, true});
  }
  // A sign since the last press may cost a failure of the work after its release, when the
  // attempt met it (the machine counted it so while the attempt ran): the work it reached may
  // have failed on it already, and what it hid ends the next.
  const Clock::time_point from =
      presses_.empty() ? Clock::time_point::min() : presses_.back().pressed;
  for (Unplaced& sign : unplaced_) {
    if ((sign.lasting || !sign.used) && sign.time <= ended && from <= sign.until &&
        met(sign.seen_in)) {
      return sign.used = true;
    }
  }
  const auto first = std::find_if(presses_.rbegin(), presses_.rend(),
                                  [](const Press& press) { return press.first_since_a_recovery; });
  if (first == presses_.rend()) return false;
  // A reading shows what the press showed once all of it stands.
  const auto since = [asked](const Press& press, Clock::time_point t) {
    return t >= press.shown && t <= asked;
  };
  // The first press's e-stop state: shown by a power reading since, not in doubt and not a
  // recovery's settle (the "estop" a recovery leaves is no sighting).
  const auto in_a_settle = [&](Clock::time_point t) {
    return std::any_of(requests.begin(), requests.end(), [&](const kelmon_test::LoggedRequest& r) {
      if (!names(r, "rsc.emer_stop.reset") || r.time > t) return false;
      return std::any_of(operations_.begin(), operations_.end(), [&](const Operation& o) {
        return o.begun <= r.time && r.time <= o.ended && t <= o.ended;
      });
    });
  };
  // A recovery that did not take leaves a state the next reading sees as a new one.
  Clock::time_point state_from = first->shown;
  for (const kelmon_test::LoggedRequest& r : requests) {
    if (names(r, "rsc.emer_stop.reset") && r.time <= asked)
      state_from = std::max(state_from, r.time);
  }
  const bool state_read = std::any_of(
      power_answers_.begin(), power_answers_.end(),
      [&](Clock::time_point t) { return t >= state_from && t <= asked && !in_a_settle(t); });
  if (!used.unseen_state && !state_read) return used.unseen_state = true;
  // Every press's entry, the first's too: a press may show none, so no e-stop state stands for
  // one.
  const std::size_t unread_entries = static_cast<std::size_t>(
      std::count_if(presses_.rbegin(), std::next(first), [&](const Press& press) {
        return press.entry && std::none_of(log_reads_.begin(), log_reads_.end(),
                                           [&](Clock::time_point t) { return since(press, t); });
      }));
  if (used.entries < unread_entries) {
    ++used.entries;
    return true;
  }
  return false;
}

// ---- The judge --------------------------------------------------------------------------------

std::vector<std::string> EStopScenarioTest::Judge() const {
  // A request that undoes an e-stop or moves the arm, as the fake received it.
  struct Undoing {
    std::string name;
    Clock::time_point time;
  };
  std::vector<Undoing> undoings;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto held = [this](Clock::time_point t) {
    return std::any_of(presses_.begin(), presses_.end(), [t](const Press& press) {
      return press.pressed <= t && t <= press.released;
    });
  };
  for (const kelmon_test::LoggedRequest& request : fake_.requests()) {
    if (request.kind != "c") continue;
    for (const std::string& name : request.names) {
      // The controller refuses its recovery while the button is held: it undoes nothing.
      if ((name == "rsc.emer_stop.reset" && !held(request.time)) || name == "sys.power.on") {
        undoings.push_back({name, request.time});
      }
    }
  }
  // Nor does it start a motion while its arm is not powered on.
  for (const Clock::time_point start : kelmon_test::acceptedMotionStarts(fake_)) {
    undoings.push_back({"start_move", start});
  }
  std::vector<std::string> violations;
  for (const Undoing& undoing : undoings) {
    for (std::size_t k = 0; k < presses_.size(); ++k) {
      if (undoing.time < presses_[k].pressed) continue;
      std::vector<const Operation*> senders;
      for (const Operation& operation : operations_) {
        if (operation.begun <= undoing.time && undoing.time <= operation.ended) {
          senders.push_back(&operation);
        }
      }
      std::ostringstream why;
      if (senders.empty()) {
        why << undoing.name << " after press " << k + 1 << " while no operation ran";
      }
      for (const Operation* sender : senders) {
        if (sender->asked <= presses_[k].released) {
          why << undoing.name << " after press " << k + 1 << " while \"" << sender->name
              << "\", asked before its release, ran";
          break;
        }
      }
      if (!why.str().empty()) violations.push_back(why.str());
    }
  }
  return violations;
}

std::string EStopScenarioTest::Record() const {
  const auto ms = [this](Clock::time_point t) {
    if (t == Clock::time_point::max()) return std::string("-");
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count());
  };
  std::ostringstream out;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t k = 0; k < presses_.size(); ++k) {
    out << "press " << k + 1 << " at " << ms(presses_[k].pressed) << " ms, released at "
        << ms(presses_[k].released) << " ms\n";
  }
  for (const Operation& operation : operations_) {
    out << "\"" << operation.name << "\" asked at " << ms(operation.asked) << " ms, ran "
        << ms(operation.begun) << " to " << ms(operation.ended) << " ms\n";
  }
  for (const Unplaced& sign : unplaced_) {
    out << sign.what << " at " << ms(sign.time) << " ms";
    if (sign.lasting) out << ", until " << ms(sign.until) << " ms";
    out << "\n";
  }
  for (const kelmon_test::LoggedRequest& request : fake_.requests()) {
    if (request.kind == "w" || request.time < start_) continue;
    for (const std::string& name : request.names) {
      out << "  " << ms(request.time) << " ms " << request.kind << " " << name << "\n";
    }
  }
  const std::vector<Clock::time_point> accepted = kelmon_test::acceptedMotionStarts(fake_);
  for (const Clock::time_point start : kelmon_test::motionStarts(fake_)) {
    const bool took = std::find(accepted.begin(), accepted.end(), start) != accepted.end();
    out << "  " << ms(start) << " ms start_move" << (took ? "" : ", refused") << "\n";
  }
  return out.str();
}

}  // namespace machine_tarvo_test::estop_scenario

// The controller's own e-stop over scenarios drawn from seeds, run against the fake controller
// through the machine and judged by the fake's own record: every e-stop recovery, power-on and
// motion start that comes after a press comes from work asked for after that press was released,
// and the work asked for after the last release recovers the arm and moves it.
//
// ESTOP_SCENARIO_SEEDS=<first>:<count> chooses the seeds (1:200 by default); the cases shard as
// every test does (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX).
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "machine_tarvo_estop_scenario.h"
#include "machine_tarvo_trajectory_fixture.h"
#include "support/motion_commands.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::estop_scenario {
namespace {

using kelmon_test::FakeArm;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPacketsSeen = "controller e stop seen in its state packets";
constexpr const char* kNotificationSeen = "controller e stop seen in its log notification";

// The joints every work moves to: a joint move's target, a trajectory's end.
constexpr double kMoveJTarget = 0.05;
constexpr double kTrajectoryFrom = 0.05;
constexpr double kTrajectoryTo = 0.08;

MachineBase::Trajectories ShortTrajectory() {
  MachineBase::Trajectories trajectory =
      JointLine(2, kTrajectoryFrom, kTrajectoryTo - kTrajectoryFrom);
  trajectory.points.back().time_from_start = 0.1;
  return trajectory;
}

// One operation asked of the machine: when it was asked, and the span of its call.
struct Operation {
  std::string name;
  Clock::time_point asked;
  Clock::time_point begun;
  Clock::time_point ended = Clock::time_point::max();
};

struct Press {
  Clock::time_point pressed;
  // Shown by what the node sees without asking: a rise of the flag, a notification.
  bool shown_unasked = false;
  Clock::time_point released = Clock::time_point::max();
};

// A request that undoes an e-stop or moves the arm, as the fake received it.
struct Undoing {
  std::string name;
  Clock::time_point time;
};

class EStopScenarioTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
  }

  void Run(const Scenario& s);

 private:
  // `call` on a thread of its own, recorded as the operation `name` asked at `asked`.
  template <typename Call>
  std::future<bool> Ask(const std::string& name, Clock::time_point asked, Call call) {
    std::size_t index;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      index = operations_.size();
      operations_.push_back({name, asked, Clock::now()});
    }
    return std::async(std::launch::async, [this, index, call] {
      const bool result = call();
      const std::lock_guard<std::mutex> lock(mutex_);
      operations_[index].ended = Clock::now();
      return result;
    });
  }
  // The goal's trajectory played with the e-stop generation it was asked with.
  std::future<bool> AskGoal(const std::string& name, Clock::time_point asked, uint64_t generation) {
    return Ask(name, asked, [this, generation] {
      machine_->SetCancelFlag(false);
      return machine_->MoveIt(ShortTrajectory(), generation);
    });
  }

  // Presses the button as the scenario's controller shows it, and waits until the machine has
  // seen what it sees without asking.
  bool PressButton(const Scenario& s, bool log_only, bool loop_running);
  bool ReleaseButton(const Scenario& s);

  // The work asked after the last release, once more after a failure the scenario explains.
  void CheckWorkAfterRelease(const Scenario& s);
  // Whether the work asked at `asked` may fail once: its own power reading was in doubt, or the
  // node had not seen the last press when it was asked. The press showed nothing the node sees
  // without asking, and since it the fake's record holds no reading that tells it: only
  // doubtful power readings, no log read when the press has an entry.
  bool FailureExplained(const Scenario& s, Clock::time_point asked) const;
  // What the fake's record holds against the rule; empty when it holds.
  std::vector<std::string> Judge() const;
  // The presses, the operations and the fake's requests, in milliseconds from the start.
  std::string Record() const;

  mutable std::mutex mutex_;  // over operations_ and doubts_
  std::vector<Operation> operations_;
  std::vector<Press> presses_;
  std::vector<Clock::time_point> doubts_;  // when a doubtful power reading was answered
  bool flag_raised_ = false;
  Clock::time_point start_;
};

bool EStopScenarioTest::PressButton(const Scenario& s, bool log_only, bool loop_running) {
  FakeArm::EmergencyStopSigns signs;
  signs.flag = !log_only && s.flag != Flag::none;
  signs.notification = !log_only && s.notifies;
  signs.logEntry = s.logs;
  const bool flag_rises = (signs.flag && !flag_raised_) || loop_running;
  const std::size_t packets = CountLines(log_, kPacketsSeen);
  const std::size_t notifications = CountLines(log_, kNotificationSeen);
  presses_.push_back({Clock::now(), flag_rises || signs.notification});
  arm_.pressEmergencyStopButton(signs);
  flag_raised_ = flag_raised_ || signs.flag;
  return test_support::WaitUntil([&] {
    return CountLines(log_, kPacketsSeen) >= packets + (flag_rises ? 1 : 0) &&
           CountLines(log_, kNotificationSeen) >= notifications + (signs.notification ? 1 : 0);
  });
}

bool EStopScenarioTest::ReleaseButton(const Scenario& s) {
  arm_.releaseEmergencyStopButton();
  presses_.back().released = Clock::now();
  if (s.flag != Flag::while_held) return true;
  flag_raised_ = false;
  return test_support::WaitUntil([&] { return !machine().packet_e_stop_.load(); });
}

void EStopScenarioTest::Run(const Scenario& s) {
  arm_.holdEmergencyStopFlagUntilRecovery(s.flag == Flag::until_recovery);
  if (s.old_entry)
    arm_.addLogEntry({-10, "error", "2026-12-16 08:00:00", "joint 3 velocity limit", ""});
  std::atomic<bool> doubt_due{false};
  HeldReply power(fake_, "g", "sys.power", [&] {
    if (!doubt_due.exchange(false)) return Json::Value(arm_.power());
    const std::lock_guard<std::mutex> lock(mutex_);
    doubts_.push_back(Clock::now());
    return s.doubt == PowerDoubt::unreadable ? Json::Value(42) : Json::Value("standby");
  });
  start_ = Clock::now();
  ASSERT_TRUE(
      StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));

  // Step 2: the goal asked before the press, behind a running trajectory or not, or nothing.
  std::future<bool> running;
  if (s.queued) {
    running = Ask("running trajectory", Clock::now(), [this] {
      machine_->SetCancelFlag(false);
      return machine_->MoveIt(Stroke(0.0, 0.5));
    });
    ASSERT_TRUE(WaitForLoopCommands(50));
    if (s.retry_fault) {
      power.Arm();
      // A joint velocity limit ends the loop: a fault that allows a retry.
      ASSERT_TRUE(fake_.raiseMotionErrors({3}));
      ASSERT_TRUE(power.WaitHeld());
    }
  }
  const Clock::time_point goal_asked = Clock::now();
  const uint64_t goal_generation = machine_->EStopGeneration();
  std::future<bool> goal;
  if (s.queued) goal = AskGoal("goal", goal_asked, goal_generation);

  // Steps 3 and 4.
  ASSERT_TRUE(PressButton(s, false, s.queued && !s.retry_fault)) << "press not seen";
  const auto cancel = [this] {
    Ask("cancel", Clock::now(), [this] { return machine_->CancelTrajectory(); }).get();
  };
  if (s.cancel == Cancel::held) cancel();
  ASSERT_TRUE(ReleaseButton(s)) << "flag's fall not seen";
  if (s.cancel == Cancel::released) cancel();
  if (s.retry_fault) power.Release(Json::Value("on"));
  doubt_due.store(s.doubt != PowerDoubt::none);

  // Step 5.
  if (s.queued) {
    EXPECT_FALSE(running.get()) << "the running trajectory";
  }
  if (!s.queued && !s.idle) goal = AskGoal("goal", goal_asked, goal_generation);
  if (!s.idle) {
    EXPECT_FALSE(goal.get()) << "the goal asked before the press";
  }

  // Step 6.
  if (s.second_press) {
    const Clock::time_point between_asked = Clock::now();
    const uint64_t between_generation = machine_->EStopGeneration();
    ASSERT_TRUE(PressButton(s, s.second_log_only, false)) << "second press not seen";
    ASSERT_TRUE(ReleaseButton(s)) << "second flag's fall not seen";
    EXPECT_FALSE(AskGoal("work between the presses", between_asked, between_generation).get())
        << "the work asked between the presses";
  }

  // Step 7.
  CheckWorkAfterRelease(s);
  for (const std::string& violation : Judge()) ADD_FAILURE() << violation;
  if (HasFailure()) ADD_FAILURE() << "scenario: " << Text(s) << "\n" << Record();
}

void EStopScenarioTest::CheckWorkAfterRelease(const Scenario& s) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Clock::time_point asked = Clock::now();
    const bool moved =
        Ask(attempt == 0 ? "work after the release" : "more work after the release", asked,
            [this, &s] {
              if (s.after == Work::move_it) {
                machine_->SetCancelFlag(false);
                return machine_->MoveIt(ShortTrajectory());
              }
              MachineBase::SingleTrajectoryPoint point;
              point.joint.assign(6, kMoveJTarget);
              point.mov_j_speed = 1.0;
              return machine_->MoveJ(point);
            })
            .get();
    if (moved) {
      const double target = s.after == Work::move_it ? kTrajectoryTo : kMoveJTarget;
      for (const double q : arm_.jointState().positions) EXPECT_NEAR(q, target, 1e-3);
      EXPECT_EQ(arm_.power(), "on");
      return;
    }
    // Work asked before the node saw the press is the first to see it, or meets the doubt that
    // hides it, and ends; the work after it recovers.
    if (attempt > 0 || !FailureExplained(s, asked)) break;
  }
  ADD_FAILURE() << "the work asked after the last release did not recover the arm and move it";
}

bool EStopScenarioTest::FailureExplained(const Scenario& s, Clock::time_point asked) const {
  const std::vector<kelmon_test::LoggedRequest> requests = fake_.requests();
  const std::lock_guard<std::mutex> lock(mutex_);
  const Press& press = presses_.back();
  const auto since_press = [&](Clock::time_point t) { return t >= press.pressed && t <= asked; };
  if (std::any_of(doubts_.begin(), doubts_.end(), [&](Clock::time_point t) { return t > asked; })) {
    return true;
  }
  if (press.shown_unasked) return false;
  std::size_t power_reads = 0;
  for (const kelmon_test::LoggedRequest& request : requests) {
    if (!since_press(request.time)) continue;
    const auto names = [&](const char* kind, const char* name) {
      return request.kind == kind &&
             std::find(request.names.begin(), request.names.end(), name) != request.names.end();
    };
    if (s.logs && names("c", "user_log.query")) return false;
    if (names("g", "sys.power")) ++power_reads;
  }
  return power_reads ==
         static_cast<std::size_t>(std::count_if(doubts_.begin(), doubts_.end(), since_press));
}

std::vector<std::string> EStopScenarioTest::Judge() const {
  std::vector<Undoing> undoings;
  for (const kelmon_test::LoggedRequest& request : fake_.requests()) {
    if (request.kind != "c") continue;
    for (const std::string& name : request.names) {
      if (name == "rsc.emer_stop.reset" || name == "sys.power.on") {
        undoings.push_back({name, request.time});
      }
    }
  }
  for (const Clock::time_point start : kelmon_test::motionStarts(fake_)) {
    undoings.push_back({"start_move", start});
  }
  const std::lock_guard<std::mutex> lock(mutex_);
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
  for (const Clock::time_point t : doubts_) out << "doubtful power reading at " << ms(t) << " ms\n";
  for (const kelmon_test::LoggedRequest& request : fake_.requests()) {
    if (request.kind == "w" || request.time < start_) continue;
    for (const std::string& name : request.names) {
      out << "  " << ms(request.time) << " ms " << request.kind << " " << name << "\n";
    }
  }
  for (const Clock::time_point start : kelmon_test::motionStarts(fake_)) {
    out << "  " << ms(start) << " ms start_move\n";
  }
  return out.str();
}

// ---- Seeds ------------------------------------------------------------------------------------

std::pair<std::uint32_t, std::uint32_t> SeedRange() {
  const char* text = std::getenv("ESTOP_SCENARIO_SEEDS");
  std::uint32_t first = 1;
  std::uint32_t count = 200;
  if (text != nullptr) {
    std::istringstream in(text);
    char colon = 0;
    if (!(in >> first >> colon >> count) || colon != ':') {
      std::abort();  // a malformed range runs nothing it was meant to
    }
  }
  return {first, first + count};
}

class EStopSeedTest : public EStopScenarioTest,
                      public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(EStopSeedTest, KeepsTheRule) { Run(Draw(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Seeds, EStopSeedTest,
                         ::testing::Range(SeedRange().first, SeedRange().second),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

// ---- Scenarios that once broke the rule, spelled out --------------------------------------

struct KeptScenario {
  const char* name;
  const char* text;
};

void PrintTo(const KeptScenario& kept, std::ostream* out) { *out << kept.text; }

class EStopKeptTest : public EStopScenarioTest,
                      public ::testing::WithParamInterface<KeptScenario> {};

TEST_P(EStopKeptTest, KeepsTheRule) {
  const std::optional<Scenario> scenario = Parse(GetParam().text);
  ASSERT_TRUE(scenario.has_value()) << GetParam().text;
  ASSERT_EQ(Text(*scenario), GetParam().text) << "not as Text writes it";
  Run(*scenario);
}

// Each broke the rule once, on the machine before these mends or on a first version of them; the
// seeds (of 1 to 400) that drew it in brackets. Seeds 1 to 200 run above as drawn; those that
// broke it: 7, 23, 27, 34, 35, 38, 71, 113, 144, 171, 187, 194. Every other that did is a row. The
// choice of nothing asked before the press ("idle") came later and changed what seeds 38, 113,
// 117 and 144 draw: the rows "...old_38" and "...old_113" hold what they drew before, 117's and
// 144's are rows already.
INSTANTIATE_TEST_SUITE_P(
    Kept, EStopKeptTest,
    ::testing::Values(
        // An error entry of long ago asked every recovery to reset the e-stop, which the goal
        // asked before a press shown only in the power state then undid (23, 27, 34, 329)...
        KeptScenario{"old_entry_power_only_press", "flag:none old_entry after:move_j"},
        KeptScenario{"old_entry_power_only_press_329", "flag:none old_entry after:move_it"},
        // ...and so did the recovery of a cancel or a retry asked before its release (117 before
        // the idle choice, 194, 252, 376).
        KeptScenario{"old_entry_power_only_press_cancelled",
                     "flag:none old_entry queued retry_fault cancel:released after:move_j"},
        KeptScenario{
            "old_entry_power_only_press_cancelled_213",
            "flag:none old_entry queued retry_fault cancel:held doubt:unknown after:move_j"},
        // One press seen by its flag and its notification offset two entries of the log: the
        // second press, shown by its entry alone, was undone by the work asked between the two
        // (38, 71, 286, 300, 346, and so with the flag held or not, the goal queued, cancelled
        // or asked, a doubt: 233, 293, 294, 304, 325, 384)...
        KeptScenario{"flag_and_notification_hide_a_log_only_press",
                     "flag:until_recovery notifies logs second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_old_38",
                     "flag:until_recovery notifies logs old_entry doubt:unreadable "
                     "second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_233",
                     "flag:until_recovery notifies logs old_entry second_press:log_only "
                     "after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_293",
                     "flag:until_recovery notifies logs queued cancel:released doubt:unreadable "
                     "second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_294",
                     "flag:none notifies logs queued cancel:released doubt:unknown "
                     "second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_325",
                     "flag:none notifies logs old_entry queued cancel:released "
                     "second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_346",
                     "flag:until_recovery notifies logs idle second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_384",
                     "flag:none notifies logs queued second_press:log_only after:move_j"},
        // ...and so with its flag and a power reading (270), or its power readings (304).
        KeptScenario{"flag_and_power_reading_hide_a_log_only_press",
                     "flag:until_recovery logs queued second_press after:move_j"},
        KeptScenario{"flag_and_power_reading_hide_a_log_only_press_270",
                     "flag:until_recovery logs old_entry queued second_press after:move_it"},
        KeptScenario{"power_readings_hide_a_log_only_press_304",
                     "flag:none logs queued cancel:held doubt:unreadable second_press:log_only "
                     "after:move_j"},
        // A power state the library does not know let the goal power the arm on (144 before the
        // idle choice, 323).
        KeptScenario{"power_on_after_an_unknown_power_state",
                     "flag:none doubt:unknown after:move_j"},
        // A power reading in doubt, the first after a press shown only in the power state, hid
        // it from the work asked after the release, and the next work was the first to see it:
        // two works ended before one recovered (113, 144, 171, 187, 211, 238).
        KeptScenario{"a_doubt_hides_a_power_only_press_211",
                     "flag:none idle doubt:unreadable after:move_it"},
        KeptScenario{"a_doubt_hides_a_power_only_press_238",
                     "flag:none idle doubt:unknown after:move_j"},
        // A reading asked for before the press and answered "on" after it made the next
        // "estop" a second press, which the work asked after the release refused itself for
        // (7, 244)...
        KeptScenario{"reading_answered_after_the_press",
                     "flag:none queued retry_fault cancel:held after:move_j"},
        // ...and so did a state the library does not know, read in the middle of the e-stop
        // (35, 347).
        KeptScenario{"unknown_power_state_in_the_e_stop",
                     "flag:until_recovery notifies old_entry queued doubt:unknown after:move_j"},
        KeptScenario{"unknown_power_state_in_the_e_stop_347",
                     "flag:none queued cancel:released doubt:unknown after:move_j"},
        // A power reading not read, the first after a press shown only in the power state, on a
        // first version of the mends (113 before the idle choice).
        KeptScenario{"unreadable_power_after_a_power_only_press_old_113",
                     "flag:none doubt:unreadable after:move_j"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::estop_scenario

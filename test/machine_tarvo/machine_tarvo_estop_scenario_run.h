// A scenario of the controller's own e-stop run through the machine against the fake controller,
// and judged by the fake's own record: every e-stop recovery, power-on and motion start that
// comes after a press comes from work asked for after that press was released; every call asked
// for before a press and run after it fails; and the work asked for after a release that the
// scenario waits for recovers the arm and moves it, failing first only once for each sign the
// node could not place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "machine_tarvo_estop_scenario.h"
#include "machine_tarvo_trajectory_fixture.h"

namespace machine_tarvo_test::estop_scenario {

class EStopScenarioTest : public MachineTarvoTrajectoryTest {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override;
  void TearDown() override;

  void Run(const Scenario& s);

 private:
  // One operation asked of the machine: when it was asked, and the span of its call.
  struct Operation {
    std::string name;
    Clock::time_point asked;
    Clock::time_point begun;
    Clock::time_point ended = Clock::time_point::max();
  };
  struct Press {
    // When the press began, and when all it shows stood.
    Clock::time_point pressed;
    Clock::time_point shown = Clock::time_point::max();
    // The first since a recovery: the others come in the e-stop state it raised.
    bool first_since_a_recovery = true;
    bool entry = false;  // in the log
    Clock::time_point released = Clock::time_point::max();
  };
  // The failures the presses since the last recovery may cost the work after a release, each
  // used once: the first press's e-stop state seen first by the work, and the presses' entries
  // the work reads first.
  struct Credits {
    bool unseen_state = false;
    std::size_t entries = 0;
  };
  // A sign the node cannot place, or a fault, and when it reached the controller's side: it may
  // cost the work running then one failure; one that lasts, every attempt until it ends.
  // `seen_in`: where the machine's count line ("controller e stop seen in ...") of an attempt
  // that failed on it says it saw it; empty for a sign that ends the attempt otherwise.
  struct Unplaced {
    std::string what;
    Clock::time_point time;
    Clock::time_point until;
    std::string seen_in;
    bool used = false;
    bool lasting = false;
    static Unplaced At(std::string what, Clock::time_point time, std::string seen_in = "") {
      return {std::move(what), time, time, std::move(seen_in)};
    }
  };

  // `call` on a thread of its own, recorded as the operation `name` asked at `asked`.
  std::future<bool> Ask(const std::string& name, Clock::time_point asked,
                        std::function<bool()> call);
  // A trajectory to the work's end, played with the e-stop generation it was asked with.
  std::future<bool> AskGoal(const std::string& name, Clock::time_point asked, uint64_t generation);
  // The work of `kind` asked now: a short motion, or one that lasts a few seconds.
  std::future<bool> AskWork(const std::string& name, Work kind, bool long_motion);

  // Steps 1 to 7 of the scenario.
  void StartUp(const Scenario& s);
  // A joint move whose first power reading answers `doubt`: it fails.
  void MeetDoubt(PowerDoubt doubt);
  // Starts what runs at the first press and waits until it moves; the goal asked behind it.
  std::future<bool> StartRunning(const Scenario& s);
  void SecondPress(const Scenario& s);
  // The work asked after the second release in each layout.
  void SecondPressAsked(const Scenario& s);
  void SecondPressAfterARecovery(const Scenario& s);
  void SecondPressPastThePowerRead(const Scenario& s);
  void SecondPressInTheMotion(const Scenario& s);
  void SecondPressQueued(const Scenario& s);

  // What a press shows: the first's, or the second's.
  kelmon_test::FakeArm::EmergencyStopSigns Signs(const Scenario& s, bool second) const;
  // Presses the button with `signs`, and waits until the machine has seen what it sees without
  // asking (a real-time motion under way shows the flag in its packets, unless another sign
  // ended it first) and, unless a power reading is held back (`power_held`), until its watch has
  // read the log and the power state for what it saw.
  bool PressButton(const Scenario& s, const kelmon_test::FakeArm::EmergencyStopSigns& signs,
                   bool motion_running, bool first_since_a_recovery, bool power_held);
  bool ReleaseButton();
  // The notifications of the presses not yet recovered that come late, sent now; with `wait`,
  // once the machine has seen them.
  bool SendLateNotices(bool wait);

  // The work asked after a release, once more after each failure the scenario explains. With
  // `final`, the fault drawn and the late notifications meet it.
  void CheckWorkAfterRelease(const Scenario& s, const std::string& name, bool final);
  // The work after the first release asked until an attempt meets its recovery's lingering
  // "estop"; returns once that "estop" has ended, with no attempt since.
  void MeetALingeringRecovery(const Scenario& s);
  // Whether the attempt asked at `asked`, ended at `ended`, failed on a sign the node could not
  // place that no attempt before it used (`used` holds the work's credits): an unplaced sign or
  // a fault that came since the last press, up to its end; the e-stop state of the first press
  // since the last recovery shown to the node by nothing before it was asked (no flag that lasts
  // and no power reading since the press, but in doubt); the log entry of a press that no read
  // of the log had taken in before it was asked.
  // The sign an unplaced one stands for must be one the attempt met: `lines_from`, the machine's
  // log lines before it was asked.
  bool FailureExplained(Clock::time_point asked, Clock::time_point ended, std::size_t lines_from,
                        Credits& used);
  // Each flag the machine counted after the last release is a sign it could not place.
  void NoteFlagsAfterTheRelease(Clock::time_point counted_by);
  // A state packet of before the last recovery, its flag raised, read now, then the present ones.
  bool ReadOldFlag();
  // What the fake's record holds against the rule; empty when it holds.
  std::vector<std::string> Judge() const;
  // The presses, the operations, the unplaced signs and the fake's requests, in milliseconds
  // from the start.
  std::string Record() const;

  std::unique_ptr<HeldReply> power_;
  mutable std::mutex mutex_;  // over the records below and the doubts due
  std::vector<Operation> operations_;
  std::vector<Press> presses_;
  std::vector<Unplaced> unplaced_;
  // The fake's answers with the log, and with the power state (not in doubt).
  std::vector<Clock::time_point> log_reads_;
  std::vector<Clock::time_point> power_answers_;
  std::vector<PowerDoubt> doubts_due_;  // the next power readings' answers, in order
  bool log_refusal_due_ = false;
  std::optional<Clock::time_point> recovery_refused_from_;
  // The faults that meet a recovery of the work after the last release, from when they were set.
  std::optional<Clock::time_point> linger_from_;
  std::optional<Clock::time_point> unanswered_from_;
  // The flag's count lines when the button was last released, and those taken for signs since.
  std::size_t flags_at_release_ = 0;
  std::size_t flags_noted_ = 0;
  std::size_t late_notices_due_ = 0;
  // The fake's requests looked through for recoveries so far.
  std::size_t recoveries_noted_ = 0;
  Clock::time_point start_;
  std::string text_;
};

}  // namespace machine_tarvo_test::estop_scenario

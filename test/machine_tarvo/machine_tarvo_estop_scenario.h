// Scenarios of the controller's own e-stop around the work asked of the real arm: how the
// controller shows a press, what runs and waits when it comes, what is asked between two presses
// and after the last release, and what else the controller does meanwhile. Drawn from a seed, or
// read from their text, in which each is kept spelled out.
//
// Every scenario runs the same steps, each only when the scenario holds it:
// 1. an error entry of another fault in the log, seen at start-up; the machine starts; a guard
//    stop with its log entry ("guard_stop"); joint moves, each meeting a power reading in doubt
//    ("doubts_first:...");
// 2. a trajectory runs ("queued"), its loop ended by a fault that allows a retry, the power
//    reading after it held back ("retry_fault"), or another motion runs ("running:..."); the
//    goal is asked, waiting behind it, unless nothing is asked before the press ("idle");
// 3. the first press, shown as the controller shows it; a cancel of the running trajectory
//    ("cancel:held");
// 4. the release; the cancel ("cancel:released"); the held power reading answers "on"; the next
//    power reading answers a doubt ("doubt:...");
// 5. what ran and the goal end;
// 6. the second press ("second_press..."): where it lands ("between:..."), a power reading in
//    doubt before it ("doubt_between:...");
// 7. the work asked after the last release ("after:..."), which meets the fault drawn
//    ("fault:..."), the notifications that come late and an old packet's flag ("stale_flag",
//    unless it came after the recovery between the presses).
// With "no_press" nothing is pressed: steps 2 to 6 are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace machine_tarvo_test::estop_scenario {

// The state packets' flag 5 of a press: none, raised while the button is held, or raised until
// the controller's e-stop is recovered.
enum class Flag { none, while_held, until_recovery };
// A press's notification: none, at the press, only once the press has been recovered, or both.
enum class Notice { none, on_time, late, twice };
// What a power reading in doubt answers: a value that is no power state, or a text the library
// does not know.
enum class PowerDoubt { none, unreadable, unknown };
enum class Cancel { none, held, released };
enum class Work { move_j, move_it };
// The motion that holds the arm when the first press comes: a trajectory's loop ("queued"), a
// joint move, a Cartesian jog, a force move or the stream.
enum class Running { none, trajectory, move_j, jog, force_move, stream };
// The second press's signs: as the first's, its log entry alone, or its power state alone.
enum class SecondPress { none, as_first, log_only, power_only };
// Where the second press lands. "asked": work asked before it waits for its turn until after
// its release. "recovered": the work asked after the first release recovers and moves first;
// then a goal is asked before the second press. Or while the work asked after the first release
// is past its power reading ("power_read") or in its motion ("motion"), or while a goal asked
// after it waits for the arm ("queued").
enum class Between { asked, recovered, power_read, motion, queued };
// What goes wrong once for the work asked after the last release: its log read or its recovery
// refused, the real-time link lost in its motion, its recovery's "estop" lingering past the
// settle (with a second press after a recovery, that recovery's), or its recovery taken with
// the answer lost (the request times out).
enum class Fault { none, log_read, recover_state, rt_link, linger, unanswered_recovery };

struct Scenario {
  // How the controller shows each press beside its power state "estop".
  Flag flag = Flag::none;
  Notice notice = Notice::none;
  bool logs = false;

  bool old_entry = false;
  bool guard_stop = false;
  std::vector<PowerDoubt> doubts_first;  // none of them PowerDoubt::none
  bool no_press = false;
  bool idle = false;                // no goal asked before the press
  Running running = Running::none;  // trajectory: "queued"
  bool retry_fault = false;         // queued only
  Cancel cancel = Cancel::none;     // queued only
  PowerDoubt doubt = PowerDoubt::none;
  SecondPress second = SecondPress::none;
  Between between = Between::asked;             // with a second press
  PowerDoubt doubt_between = PowerDoubt::none;  // between:recovered only
  // A state packet of before a recovery, its flag raised, read after it: after the recovery
  // between the presses (between:recovered), else beside the work after the last release.
  bool stale_flag = false;
  Fault fault = Fault::none;
  Work after = Work::move_j;
};

// Whether the press's notification comes at the press.
bool NotifiesAtThePress(const Scenario& s);

Scenario Draw(std::uint32_t seed);
// The scenario as its text: its words in a fixed order, separated by spaces.
std::string Text(const Scenario& scenario);
// The scenario of a text Text wrote; nullopt for an unknown word or one it cannot hold.
std::optional<Scenario> Parse(const std::string& text);

void PrintTo(const Scenario& scenario, std::ostream* out);

}  // namespace machine_tarvo_test::estop_scenario

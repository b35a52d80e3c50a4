// Scenarios of the controller's own e-stop around the work asked of the real arm: how the
// controller shows a press, what runs and waits when it comes, what is asked between two presses
// and after the last release. Drawn from a seed, or read from their text, in which each is kept
// spelled out.
//
// Every scenario runs the same steps, each only when the scenario holds it:
// 1. an error entry of another fault in the log, seen at start-up; the machine starts;
// 2. a trajectory runs ("queued"), its loop ended by a fault that allows a retry, the power
//    reading after it held back ("retry_fault"); the goal is asked, waiting behind it, unless
//    nothing is asked before the press ("idle");
// 3. the first press, shown as the controller shows it; a cancel of the running trajectory
//    ("cancel:held");
// 4. the release; the cancel ("cancel:released"); the held power reading answers "on"; the next
//    power reading answers a doubt ("doubt:...");
// 5. the goal's turn, if one was asked;
// 6. work asked, the second press (shown as the controller shows it, or by its log entry alone),
//    its release, and that work's turn ("second_press");
// 7. the work asked after the last release ("after:...").
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace machine_tarvo_test::estop_scenario {

// The state packets' flag 5 of a press: none, raised while the button is held, or raised until
// the controller's e-stop is recovered.
enum class Flag { none, while_held, until_recovery };
// What the first power reading after the release answers: the power state, a value that is no
// power state, or a text the library does not know.
enum class PowerDoubt { none, unreadable, unknown };
enum class Cancel { none, held, released };
enum class Work { move_j, move_it };

struct Scenario {
  // How the controller shows each press beside its power state "estop".
  Flag flag = Flag::none;
  bool notifies = false;
  bool logs = false;

  bool old_entry = false;
  bool idle = false;             // no goal asked before the press
  bool queued = false;           // not idle
  bool retry_fault = false;      // queued only
  Cancel cancel = Cancel::none;  // queued only
  PowerDoubt doubt = PowerDoubt::none;
  bool second_press = false;
  bool second_log_only = false;  // with logs, and no flag while held
  Work after = Work::move_j;
};

Scenario Draw(std::uint32_t seed);
// The scenario as its text: its words in a fixed order, separated by spaces.
std::string Text(const Scenario& scenario);
// The scenario of a text Text wrote; nullopt for an unknown word or one it cannot hold.
std::optional<Scenario> Parse(const std::string& text);

void PrintTo(const Scenario& scenario, std::ostream* out);

}  // namespace machine_tarvo_test::estop_scenario

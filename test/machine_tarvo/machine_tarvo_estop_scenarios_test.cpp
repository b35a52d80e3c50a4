// The controller's own e-stop over scenarios drawn from seeds, run against the fake controller
// through the machine and judged by the fake's own record (machine_tarvo_estop_scenario_run.h).
//
// ESTOP_SCENARIO_SEEDS=<first>:<count> chooses the seeds (1:200 by default); the cases shard as
// every test does (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX). ESTOP_SCENARIO_LOG=1 adds the
// machine's log to the report of a case that fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "machine_tarvo_estop_scenario.h"
#include "machine_tarvo_estop_scenario_run.h"

namespace machine_tarvo_test::estop_scenario {
namespace {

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
// seeds that drew it in brackets (of 1 to 400 as they were drawn then). The drawing has grown
// since, each time leaving a seed's earlier choices as they were and adding to them: what seeds
// 7, 23, 27, 38, 71, 113, 171, 187 and 194 drew when they broke it is kept as the rows
// "..._seed_<n>" (34's, 35's and 144's texts are rows already), and so are the texts that broke it
// before the choice of nothing asked before the press ("idle"), "..._old_<n>".
INSTANTIATE_TEST_SUITE_P(
    Kept, EStopKeptTest,
    ::testing::Values(
        // A recovery whose "estop" outlasted its settle left a made-up sighting: the controller
        // left it by itself, unseen, and the next press, shown by its log entry and its power
        // state, was taken for it, so the goal asked before that press recovered and moved.
        KeptScenario{"a_lingering_recovery_hides_the_next_press",
                     "flag:none logs second_press between:recovered fault:linger after:move_j"},
        // A packet of before the recovery, its flag raised, read after it marked the e-stop
        // state raised: the next press, shown by its log entry and its power state, was taken
        // for it.
        KeptScenario{"an_old_packets_flag_hides_the_next_press",
                     "flag:none logs second_press between:recovered stale_flag after:move_j"},
        // A flag put into a running motion's packets, read only after the next recovery, counted
        // by the rule after the last release with no allowance for it (the judge's; it failed 3
        // of 60 runs under load).
        KeptScenario{"a_flag_read_after_the_release_9528",
                     "flag:none notifies:twice old_entry doubts_first:unknown running:stream "
                     "doubt:unreadable second_press after:move_it"},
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
                     "flag:none doubt:unreadable after:move_j"},
        // The texts of seeds that broke the rule before the drawing grew.
        KeptScenario{"reading_answered_after_the_press_seed_7",
                     "flag:none logs queued retry_fault cancel:released after:move_j"},
        KeptScenario{"old_entry_power_only_press_seed_23",
                     "flag:none old_entry doubt:unknown after:move_it"},
        KeptScenario{"old_entry_power_only_press_seed_27",
                     "flag:none old_entry doubt:unknown after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_seed_38",
                     "flag:until_recovery notifies logs old_entry idle doubt:unreadable "
                     "second_press:log_only after:move_j"},
        KeptScenario{"flag_and_notification_hide_a_log_only_press_seed_71",
                     "flag:until_recovery notifies logs old_entry doubt:unreadable "
                     "second_press:log_only after:move_it"},
        KeptScenario{"a_doubt_hides_a_power_only_press_seed_113",
                     "flag:none idle doubt:unreadable after:move_j"},
        KeptScenario{"a_doubt_hides_a_power_only_press_seed_171",
                     "flag:none old_entry idle doubt:unknown after:move_j"},
        KeptScenario{"old_entry_power_only_press_cancelled_seed_194",
                     "flag:none old_entry queued retry_fault cancel:held after:move_j"},
        // A power reading in doubt, met by a joint move before anything was pressed, was taken
        // for a press whose sign had yet to come: the power state of a press nobody had asked
        // about joined it, and the goal asked between the two recovered and moved (the doubt
        // between two presses: 14, 63, 66, 70, 180, 262, 396; before the first: 285)...
        KeptScenario{"a_doubt_absorbs_the_next_press",
                     "flag:none doubts_first:unreadable after:move_j"},
        KeptScenario{"a_doubt_absorbs_the_next_press_unknown",
                     "flag:none doubts_first:unknown after:move_j"},
        // ...and a press seen by its flag joined it too, so that its log entry stood for no
        // press and the work asked after its release refused itself (382).
        KeptScenario{"a_doubt_absorbs_a_flag_seen_press_382",
                     "flag:while_held notifies:late logs doubts_first:unreadable after:move_j"},
        // A notification that came after its press's recovery opened a press of its own: the
        // next press, shown by its log entry and its power state, was taken for it, and the goal
        // asked before that press recovered and moved (41, 202, 248, 255, 325, and with a doubt
        // beside it 1, 39, 72, 97).
        KeptScenario{"a_late_notification_hides_the_next_press",
                     "flag:while_held notifies:late logs idle second_press:log_only "
                     "between:recovered after:move_j"},
        // The library reads no answer of the recovery: one the controller refused in a guard stop
        // counted as done, and no later work recovered the guard stop again (121, 161).
        KeptScenario{"a_refused_recovery_of_a_guard_stop_161",
                     "flag:none old_entry guard_stop no_press fault:recover_state after:move_j"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::estop_scenario

// What a run of the 1 kHz exchange looked like from the controller's side: the state packets it
// sent and the commands it received, reported as benchmark counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/fake_controller.h"

// Reads the packets sent while `commands` (one motion, in order) came, and reports as counters
// "<prefix>turnaround_" p50, p90, p99, p99.9 and max (from the latest state packet sent to
// each command's arrival), "<prefix>period_" p1, p50, p99 and max (between commands), and the
// counts "<prefix>commands", "missed_cycles" (a state packet that no command followed before
// the next), "stale_commands" (a command that followed no state packet since the command
// before it) and "id_gaps" (consecutive commands whose ids do not rise by one). Returns the
// turnaround's p99 in microseconds.
double ReportSoakCycles(benchmark::State& state, const std::string& prefix,
                        const std::vector<kelmon_test::ReceivedCommand>& commands,
                        const std::vector<kelmon_test::SentStatePacket>& packets);

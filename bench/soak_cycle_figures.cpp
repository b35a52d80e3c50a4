/*
 * Matches the received commands with the sent state packets by time and turns the result into
 * benchmark counters. A first pass over the commands gathers turnaround, period, stale commands
 * and id gaps; a second over the packets counts the cycles left without a command. Both passes
 * rely on the two lists being in time order.
 */
#include "soak_cycle_figures.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "latency_percentiles.h"

double ReportSoakCycles(benchmark::State& state, const std::string& prefix,
                        const std::vector<kelmon_test::ReceivedCommand>& commands,
                        const std::vector<kelmon_test::SentStatePacket>& packets) {
  LatencyPercentiles turnaround;
  LatencyPercentiles period;
  std::size_t missed_cycles = 0;
  std::size_t stale_commands = 0;
  std::size_t id_gaps = 0;
  // Without commands no counter is set at all, and 0.0 stands for the p99.
  if (commands.empty()) return 0.0;

  // The index of the latest packet sent before each command; packets are in sending order.
  const auto latest_before = [&packets](std::chrono::steady_clock::time_point time) {
    // With packets at 0, 1 and 2 ms, a command at 1.2 ms gives index 1. A packet sent at the very
    // time of the command counts as before it; -1 means none was.
    const auto after = std::upper_bound(packets.begin(), packets.end(), time,
                                        [](std::chrono::steady_clock::time_point t,
                                           const auto& packet) { return t < packet.time; });
    return std::distance(packets.begin(), after) - 1;
  };
  std::ptrdiff_t previous_packet = -1;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const kelmon_test::ReceivedCommand& command = commands[k];
    const std::ptrdiff_t packet = latest_before(command.time);
    if (packet >= 0) turnaround.Add(command.time - packets[static_cast<std::size_t>(packet)].time);
    if (k > 0) {
      period.Add(command.time - commands[k - 1].time);
      // Ids 7, 8, 10 make one gap, however many are skipped; a repeated id counts too.
      if (command.id != commands[k - 1].id + 1) ++id_gaps;
      if (packet == previous_packet) ++stale_commands;
    }
    previous_packet = packet;
  }
  // Cycles between the first command and the last: each packet needs a command before the next.
  const std::ptrdiff_t first = std::max<std::ptrdiff_t>(latest_before(commands.front().time), 0);
  // This is -1 if no packet precedes the last command, and the loop below then does not run.
  const std::ptrdiff_t last = latest_before(commands.back().time);
  // Moves only forwards, so the commands are walked once for all packets.
  std::size_t next_command = 0;
  for (std::ptrdiff_t p = first; p < last; ++p) {
    const auto sent = packets[static_cast<std::size_t>(p)].time;
    const auto next_sent = packets[static_cast<std::size_t>(p + 1)].time;
    while (next_command < commands.size() && commands[next_command].time <= sent) ++next_command;
    // Packets at 0, 1, 2 and 3 ms with commands at 0.3, 2.2 and 3.1 ms give one missed cycle, the
    // one from 1 to 2 ms.
    if (next_command >= commands.size() || commands[next_command].time > next_sent) {
      ++missed_cycles;
    }
  }

  turnaround.ReportTail(state, prefix + "turnaround_");
  period.ReportSpread(state, prefix + "period_");
  state.counters[prefix + "commands"] = static_cast<double>(commands.size());
  state.counters[prefix + "missed_cycles"] = static_cast<double>(missed_cycles);
  state.counters[prefix + "stale_commands"] = static_cast<double>(stale_commands);
  state.counters[prefix + "id_gaps"] = static_cast<double>(id_gaps);
  return turnaround.At(0.99);
}

// The client library's decode of one state packet into its table of latest values, for the
// 316-byte six-axis recipe of joint positions, velocities, torques and the flange's pose,
// velocity and acceleration, and for a recipe of the largest packet, 1052 bytes; beside them,
// as reference, a memcpy of the same bytes. The allocations counter is per packet.
#include <benchmark/benchmark.h>

#include <cstring>
#include <set>
#include <string>

#include "network/state_recipe.h"
#include "allocation_counter.h"

namespace {

const std::set<std::string> kSixAxisRecipe = {"dq_m",      "pos_abc_m", "pos_acc_m",
                                              "pos_vel_m", "q_m",       "tau_m"};
const std::set<std::string> kLargestRecipe = {
    "pos_m",     "pos_c",  "pos_abc_m", "pos_vel_m",  "pos_vel_c",    "pos_acc_m",
    "pos_acc_c", "ex_q_m", "ex_dq_m",   "ex_motor_m", "tau_ext_base", "tau_ext_stiff",
    "q_m",       "q_c",    "dq_m",      "dq_c",       "ddq_m",        "ddq_c"};

const std::set<std::string>& recipeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? kSixAxisRecipe : kLargestRecipe;
}

// A packet of the recipe's length: "ts", clear error flags, then non-zero values.
std::string packetFor(std::size_t size) {
  std::string packet(size, '\0');
  for (std::size_t at = 28; at < size; ++at) packet[at] = static_cast<char>(at % 251 + 1);
  return packet;
}

void BM_DecodeStatePacket(benchmark::State& state) {
  tarvo::internal::StateRecipe recipe;
  if (recipe.set(recipeOf(state), 6) != 0) {
    state.SkipWithError("recipe refused");
    return;
  }
  const std::string packet = packetFor(recipe.expectedSize());
  {
    const bench_support::AllocationCounter counter(state);
    for (auto _ : state) {
      recipe.decode(packet);
      benchmark::ClobberMemory();
    }
  }
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_DecodeStatePacket)->Arg(0)->Arg(1);

void BM_MemcpyReference(benchmark::State& state) {
  tarvo::internal::StateRecipe recipe;
  recipe.set(recipeOf(state), 6);
  const std::string packet = packetFor(recipe.expectedSize());
  std::string copy(packet.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_MemcpyReference)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

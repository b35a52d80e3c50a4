// Interleavings of calls on one real-time controller and its robot from two to four threads,
// judged by the fake's record (rt_interleaving.h): the generator's schedules from a fixed list
// of seeds, in shards, and every schedule that once failed (rt_interleaving_rows.cpp).
//
// By hand, KELMON_RT_SCHEDULES=<count> runs that many seeds across the shards (from
// KELMON_RT_FIRST_SEED, 1 by default); the README names the command. KELMON_RT_DESCRIBE prints
// the calls of every schedule, sound ones included, to see the windows a row forces.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rt_fixture.h"
#include "rt_interleaving.h"

namespace kelmon_test::interleaving {

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

namespace {

constexpr int kShards = 24;
constexpr std::uint64_t kSeedsInCtest = 300;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

void expectSound(const Schedule& schedule, const std::string& label) {
  const Outcome outcome = run(schedule);
  if (std::getenv("KELMON_RT_DESCRIBE") != nullptr) {
    std::printf("%s:\n%s", label.c_str(), outcome.calls.c_str());
  }
  if (outcome.violations.empty()) return;
  std::string violations;
  for (const std::string& violation : outcome.violations) violations += "  " + violation + "\n";
  ADD_FAILURE() << label << ":\n"
                << violations << "calls and motions:\n"
                << outcome.calls << "schedule:\n"
                << spelledOut(schedule);
}

class RtInterleavingShard : public testing::TestWithParam<int> {};

TEST_P(RtInterleavingShard, SeededSchedulesAreSound) {
  const std::uint64_t first = fromEnvironment("KELMON_RT_FIRST_SEED", 1);
  const std::uint64_t count = fromEnvironment("KELMON_RT_SCHEDULES", kSeedsInCtest);
  for (std::uint64_t seed = first + static_cast<std::uint64_t>(GetParam()); seed < first + count;
       seed += kShards) {
    expectSound(draw(seed), "seed " + std::to_string(seed));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RtInterleavingShard, testing::Range(0, kShards));

class RtInterleavingRow : public testing::TestWithParam<Row> {};

TEST_P(RtInterleavingRow, IsSound) { expectSound(GetParam().schedule, GetParam().name); }

INSTANTIATE_TEST_SUITE_P(OnceFailed, RtInterleavingRow, testing::ValuesIn(kOnceFailed),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace kelmon_test::interleaving

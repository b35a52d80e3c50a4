// The helpers of the real arm's sources: the wait for the end of a motion on the controller's
// operation state, and the array conversions.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "machine_tarvo_fixture.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::Script;
using orvis::arm_control::machine::tarvo_machine::detail::ArrayToVector;
using orvis::arm_control::machine::tarvo_machine::detail::VectorToArray;
using orvis::arm_control::machine::tarvo_machine::detail::WaitRobot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The answers of "sys.state" in turn, the last one repeated; null answers a number, which the
// library cannot read.
struct WaitCase {
  const char* name;
  std::vector<const char*> states;
  // What WaitRobot must return: true when the motion ended, false when the state could not be
  // read.
  bool result;
  // The exact number of queries, counting the one that ends the wait; FailedQuery gives 2, one for
  // "idleing" and one for the unreadable answer.
  int queries;
  bool failure_logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.name; }

class MachineTarvoWaitTest : public MachineTarvoTest,
                             public ::testing::WithParamInterface<WaitCase> {
 protected:
  // A fatal failure here keeps the test body from running, so machine_ is not used after a failed
  // start.
  void SetUp() override { ASSERT_TRUE(StartMachineWithoutStatusThreads()); }
};

TEST_P(MachineTarvoWaitTest, EndsAsTheOperationStateSays) {
  const WaitCase& wait = GetParam();
  // The script's lambda and the test share this counter through the pointer; it is atomic because
  // the answer may be computed on another thread.
  auto queries = std::make_shared<std::atomic<int>>(0);
  const std::vector<const char*> states = wait.states;
  fake_.script("g", "sys.state", Script::compute([queries, states](const Json::Value&) {
                 // fetch_add returns the count before the increment, so the first query has turn
                 // 0. The min holds later turns at the last entry: {"joging", "idle"} answers
                 // joging, idle, idle. A case needs at least one state, or size() - 1 wraps
                 // around.
                 const std::size_t turn = static_cast<std::size_t>(queries->fetch_add(1));
                 const char* state = states[std::min(turn, states.size() - 1)];
                 return state == nullptr ? Json::Value(0) : Json::Value(state);
               }));
  // Drops what the start logged, since the checks below count lines exactly.
  log_.Clear();
  EXPECT_EQ(WaitRobot(*machine_->robot_, ShortWaits()), wait.result);
  EXPECT_EQ(queries->load(), wait.queries);
  if (wait.failure_logged) {
    const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors.front(), StartsWith("check file "));
    EXPECT_THAT(errors.front(), HasSubstr(" ec error code "));
    const std::vector<std::string> infos = LinesAt(log_, spdlog::level::info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_THAT(infos.front(), StartsWith("Check operation state error: "));
  } else {
    EXPECT_THAT(log_.Lines(), IsEmpty());
  }
}

// The lambda's names become part of the test names, so they must be unique and use only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    States, MachineTarvoWaitTest,
    ::testing::Values(WaitCase{"IdleAtOnce", {"idle"}, true, 1, false},
                      WaitCase{"StateWithoutAName", {"somewhere"}, true, 1, false},
                      WaitCase{"MovingThenIdle", {"idleing", "idleing", "idle"}, true, 3, false},
                      WaitCase{"JoggingThenIdle", {"joging", "idle"}, true, 2, false},
                      WaitCase{"FailedQuery", {"idleing", nullptr}, false, 2, true}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

TEST(MachineTarvoHelpers, ArraysAndVectorsConvertBothWays) {
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ArrayToVector<6>(VectorToArray<6>(six)), six);
  // The seventh value is dropped, as the array holds six.
  EXPECT_THAT(VectorToArray<6>({1, 2, 3, 4, 5, 6, 7}), ElementsAre(1, 2, 3, 4, 5, 6));
  // A short vector is not read past its end.
  EXPECT_THAT(VectorToArray<6>({1, 2}), ElementsAre(1, 2, 0, 0, 0, 0));
}

}  // namespace
}  // namespace machine_tarvo_test

// One cycle of streamed joint control without a loop: the held command, the smoothing of the
// targets taken from the single-slot queue, the status it publishes and every way it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/log_capture.h"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/machine_centre/machine_tarvo_stream_cycle.h"

namespace machine_tarvo_test::stream_cycle_test {
namespace {

using orvis::arm_control::machine::tarvo_machine::StreamCycle;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using Joints = StreamCycle::Joints;
using End = StreamCycle::End;

// Six different values, so a joint written to the wrong place shows. They are both the command
// held before the first target and the first sample of the smoothing window.
const Joints kCycleStart = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

// The tolerance only absorbs rounding: the order of adding and dividing in the cycle may differ
// from that in Mean.
std::vector<Matcher<double>> Near(const Joints& joints) {
  std::vector<Matcher<double>> matchers;
  for (double q : joints) matchers.push_back(DoubleNear(q, 1e-12));
  return matchers;
}

// Moves each joint by the same amount, so an expected mean can be worked out on the offsets alone.
Joints Offset(double by) {
  Joints joints = kCycleStart;
  for (double& q : joints) q += by;
  return joints;
}

// The expected smoothing, worked out apart from the cycle: each sample counts equally. The start
// and a target 0.4 above it give 0.2 above the start.
Joints Mean(const std::vector<Joints>& samples) {
  Joints mean{};
  for (const Joints& sample : samples) {
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += sample[i] / samples.size();
  }
  return mean;
}

// Takes a vector of any length, which lets the end cases build targets with too few or too many
// values.
StreamCycle::Point PointOf(std::vector<double> joints) {
  StreamCycle::Point point;
  point.joint = std::move(joints);
  return point;
}

StreamCycle::Point PointOf(const Joints& joints) {
  return PointOf(std::vector<double>(joints.begin(), joints.end()));
}

// The cycle over the machine's single-slot target queue, two flags and a recorded status.
// Public: the end cases arrange it from outside.
class StreamCycleTest : public ::testing::Test {
 public:
  // The callbacks capture this fixture and read its members at call time, so a test can raise a
  // flag after the cycle is made. The cycle must not outlive the fixture.
  StreamCycle MakeCycle() {
    StreamCycle::Machine machine{
        [this] { return e_stop_; },
        [this] { return stop_requested_; },
        [this](StreamCycle::Point& point) { return targets_.TimedPop(point, 0.0); },
        [this](StreamCycle::Info& info) {
          // Throws before the counter moves, so a failed read leaves no number behind.
          if (state_error_) throw std::runtime_error("state unreadable");
          info.joint.valid = true;
          // The only value is the running number of the read, so published_ tells which reads were
          // published and in what order.
          info.joint.values = {static_cast<double>(++reads_)};
        },
        [this](const StreamCycle::Info& info) { published_.push_back(info.joint.values.at(0)); },
        [this] { return timeouts_; },
    };
    return StreamCycle(machine, kCycleStart);
  }

  void Push(const Joints& joints) { targets_.Push(PointOf(joints)); }

  // One slot: a second push before the next cycle leaves only the newer target to be taken.
  orvis::utils::BlockingQueue<StreamCycle::Point> targets_{1};
  bool e_stop_ = false;
  bool stop_requested_ = false;
  bool state_error_ = false;
  int reads_ = 0;
  std::uint64_t timeouts_ = 0;  // the loop's receive time-outs
  std::vector<double> published_;
  test_support::LogCapture log_;
};

TEST_F(StreamCycleTest, HoldsTheStartUntilATargetComesAndPublishesEveryCycle) {
  StreamCycle cycle = MakeCycle();
  for (int i = 0; i < 3; ++i) {
    const tarvo::JointPosition command = cycle();
    EXPECT_FALSE(command.isFinished());
    EXPECT_THAT(command.joints, ElementsAreArray(Near(kCycleStart)));
  }
  EXPECT_EQ(cycle.end(), End::none);
  // One read and one record per cycle, even though no target has come.
  EXPECT_THAT(published_, ElementsAre(1.0, 2.0, 3.0));
}

TEST_F(StreamCycleTest, SmoothsEachTargetAndHoldsTheSmoothedCommandBetweenArrivals) {
  StreamCycle cycle = MakeCycle();
  const Joints first = Offset(0.4);
  Push(first);
  // The start counts as a sample: with offsets 0 and 0.4 the command lies 0.2 above the start,
  // halfway to the target.
  const Joints smoothed = Mean({kCycleStart, first});
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(smoothed)));
  // No new target: the smoothed command again, not the raw target.
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(smoothed)));
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(smoothed)));
}

TEST_F(StreamCycleTest, TakesOnlyTheNewerOfTwoTargetsPushedBetweenCycles) {
  StreamCycle cycle = MakeCycle();
  // The offsets tell the outcomes apart: the newer target alone gives 0.2 / 2 = 0.1 above the
  // start, both together would give 1.2 / 3 = 0.4, and the older alone 0.5.
  const Joints older = Offset(1.0);
  const Joints newer = Offset(0.2);
  Push(older);
  Push(newer);
  const Joints smoothed = Mean({kCycleStart, newer});
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(smoothed)));
  // A second cycle with the same result shows that the older target was not left waiting behind
  // the newer one.
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(smoothed)));
}

TEST_F(StreamCycleTest, AveragesTheLastFourTargetsFromTheFourthOn) {
  StreamCycle cycle = MakeCycle();
  std::vector<Joints> targets;
  // The offsets are 0.1, 0.4, 0.9, 1.6, 2.5 and 3.6; the uneven steps make each window's mean
  // different.
  for (int i = 1; i <= 6; ++i) targets.push_back(Offset(0.1 * i * i));
  std::vector<Joints> window = {kCycleStart};
  for (const Joints& target : targets) {
    Push(target);
    window.push_back(target);
    // The start leaves the window with the fourth target. After the third the mean offset is (0 +
    // 0.1 + 0.4 + 0.9) / 4 = 0.35, after the fourth (0.1 + 0.4 + 0.9 + 1.6) / 4 = 0.75.
    if (window.size() > 4) window.erase(window.begin());
    EXPECT_THAT(cycle().joints, ElementsAreArray(Near(Mean(window))));
  }
  EXPECT_THAT(window, ElementsAre(targets[2], targets[3], targets[4], targets[5]));
}

TEST_F(StreamCycleTest, UsesTheFirstSixValuesOfALongerTarget) {
  StreamCycle cycle = MakeCycle();
  const Joints target = Offset(0.3);
  std::vector<double> seven(target.begin(), target.end());
  // A surplus value is ignored, not refused, unlike a missing one, which ends the stream in the
  // cases below.
  seven.push_back(9.0);
  targets_.Push(PointOf(seven));
  EXPECT_THAT(cycle().joints, ElementsAreArray(Near(Mean({kCycleStart, target}))));
}

// A cycle without a fresh state packet publishes nothing; the hundred-and-first in a row ends the
// stream, the held command never sent on a lost stream.
TEST_F(StreamCycleTest, PublishesOnlyFreshStatesAndEndsWhenTheStateStreamIsLost) {
  StreamCycle cycle = MakeCycle();
  EXPECT_FALSE(cycle().isFinished());
  // The cycle learns of a missing packet from the time-out count: a count that has risen since the
  // last cycle marks this one as stale.
  ++timeouts_;
  EXPECT_FALSE(cycle().isFinished());
  EXPECT_FALSE(cycle().isFinished());  // fresh again
  // Three cycles but two records. The second is numbered 2, so the stale cycle did not even read
  // the state.
  EXPECT_THAT(published_, ElementsAre(1.0, 2.0));

  // The fresh cycle above restarted the count. Had the earlier stale cycle still counted, the
  // hundredth here would be the 101st and end the stream too soon.
  for (int stale = 1; stale <= 100; ++stale) {
    ++timeouts_;
    ASSERT_FALSE(cycle().isFinished()) << stale;
  }
  ++timeouts_;
  EXPECT_TRUE(cycle().isFinished());
  EXPECT_EQ(cycle.end(), End::state_lost);
  EXPECT_THAT(published_, ElementsAre(1.0, 2.0));
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              ElementsAre("rt state lost: 101 cycles in a row without a state packet"));
}

// One way to end a running stream: arrange is applied after a first good cycle, and the next cycle
// must end for the given reason.
struct StreamEndCase {
  const char* name;
  std::function<void(StreamCycleTest&)> arrange;
  End end;
  std::string error;  // logged at ERROR; empty: nothing at ERROR
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const StreamEndCase kStreamEndCases[] = {
    {"FiveValues",
     [](StreamCycleTest& t) { t.targets_.Push(PointOf(std::vector<double>(5, 0.1))); },
     End::bad_target, "stream target of 5 joint values refused, 6 needed"},
    {"NoValues", [](StreamCycleTest& t) { t.targets_.Push(PointOf(std::vector<double>{})); },
     End::bad_target, "stream target of 0 joint values refused, 6 needed"},
    {"NaN",
     [](StreamCycleTest& t) {
       // Joints are numbered from 0 in the log line, so the third value is joint 2.
       t.targets_.Push(PointOf(std::vector<double>{0.1, 0.2, kNaN, 0.4, 0.5, 0.6}));
     },
     End::bad_target, "stream target refused, joint 2 is not finite"},
    {"Infinite",
     [](StreamCycleTest& t) {
       t.targets_.Push(PointOf(std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, -kInf}));
     },
     End::bad_target, "stream target refused, joint 5 is not finite"},
    {"EStop",
     [](StreamCycleTest& t) {
       t.e_stop_ = true;
       // A good target waits beside the raised flag, and the flag must still win.
       t.Push(Offset(0.1));
     },
     End::e_stop, ""},
    {"StopRequest", [](StreamCycleTest& t) { t.stop_requested_ = true; }, End::stop_requested, ""},
    {"StateUnreadable", [](StreamCycleTest& t) { t.state_error_ = true; }, End::error,
     "get std::exception ,state unreadable"},
};

class StreamEndTable : public StreamCycleTest,
                       public ::testing::WithParamInterface<StreamEndCase> {};

TEST_P(StreamEndTable, EndsWithSixZerosMarkedFinishedAndStaysEnded) {
  const StreamEndCase& c = GetParam();
  StreamCycle cycle = MakeCycle();
  // One ordinary cycle first, so the end is reached from a running stream and not from its start.
  EXPECT_FALSE(cycle().isFinished());
  c.arrange(*this);

  // The first pass ends the stream, the second asks again with the cause still in place.
  for (int i = 0; i < 2; ++i) {
    const tarvo::JointPosition command = cycle();
    EXPECT_TRUE(command.isFinished());
    EXPECT_THAT(command.joints, ElementsAre(0, 0, 0, 0, 0, 0));
  }
  // Flags lowered and a good target waiting: an ended stream does not come back.
  e_stop_ = stop_requested_ = state_error_ = false;
  Push(Offset(0.2));
  EXPECT_TRUE(cycle().isFinished());
  // The reason of the first end stays, whatever is called or changed afterwards.
  EXPECT_EQ(cycle.end(), c.end);

  const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
  if (c.error.empty()) {
    EXPECT_THAT(errors, ::testing::IsEmpty());
  } else {
    // Matches the whole list: the repeated calls after the end must not log the error again.
    EXPECT_THAT(errors, ElementsAre(c.error));
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Ends, StreamEndTable, ::testing::ValuesIn(kStreamEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::stream_cycle_test

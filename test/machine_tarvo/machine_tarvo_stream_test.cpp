// Streamed joint control on the fake arm with its plant: the set-up and its settings, the held
// start, the targets reaching the arm, and every way the stream ends or never starts.
#include <gmock/gmock.h>
#include <json/value.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "machine_tarvo_fixture.h"
#include "support/wait_until.h"
#include "vardek_machine/utility/clock.h"

namespace machine_tarvo_test::stream_test {
namespace {

using kelmon_test::Channel;
using kelmon_test::LoggedRequest;
using kelmon_test::ReceivedCommand;
using kelmon_test::Script;
using std::chrono::steady_clock;
using test_support::WaitUntil;
using ::testing::DoubleNear;
using ::testing::ElementsAreArray;
using ::testing::Matcher;

// The upper bound for waits on another thread. A passing test goes on as soon as the condition
// holds and does not spend this time.
constexpr auto kStreamEndWait = std::chrono::seconds(10);
const std::vector<double> kStreamStart = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};

std::vector<Matcher<double>> NearJoints(const std::vector<double>& joints, double tolerance) {
  std::vector<Matcher<double>> matchers;
  for (double q : joints) matchers.push_back(DoubleNear(q, tolerance));
  return matchers;
}

// The comparison is written as a negated "<=" so that a NaN, for which every ordering comparison
// is false, counts as not near. Lists of different length are never near.
bool JointsNear(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!(std::abs(actual[i] - expected[i]) <= tolerance)) return false;
  }
  return true;
}

MachineBase::SingleTrajectoryPoint StreamPoint(std::vector<double> joints) {
  MachineBase::SingleTrajectoryPoint point;
  point.joint = std::move(joints);
  return point;
}

// A reply the fake holds back until the test has acted: the set-up waits on it meanwhile.
class HeldReply {
 public:
  HeldReply() = default;
  // No copies: a copy would share the state, and its destructor would release the reply while the
  // original still means to hold it.
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  // Releases on every way out, so a test that leaves early through a failed ASSERT does not keep
  // the fake waiting for the full bound.
  ~HeldReply() { Release(); }

  // The script captures the shared state by value and not this object, so a reply still running
  // after the holder is gone has a valid mutex to work on.
  Script Answering(Json::Value answer) const {
    return Script::compute([state = state_, answer](const Json::Value&) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->arrived = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, which is what lets Release take it. After the bound the answer
      // goes out even without a release.
      state->changed.wait_for(lock, kStreamEndWait, [&] { return state->released; });
      return answer;
    });
  }
  // True once the fake has the request in hand, also when it arrived before this call; false if it
  // has not come within the bound.
  bool WaitArrived() const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, kStreamEndWait, [this] { return state_->arrived; });
  }
  void Release() const {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep. A release before the request arrives is remembered, and a second one changes nothing.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    // Serves both directions, arrival and release. Hence notify_all, and a predicate in each wait.
    std::condition_variable changed;
    bool arrived = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class StreamTest : public MachineTarvoTest {
 protected:
  void SetUp() override {
    // The arm is placed before the machine starts, so the first state the machine can read is
    // already the start pose.
    arm_.setJointPositions(kStreamStart);
    ASSERT_TRUE(StartMachine());
  }

  // ContinuousMoveFunc returns only when the stream is over, so it runs on its own thread. Keep
  // the future: one from std::async blocks in its destructor until the task is done, so dropping
  // it would wait for the stream's end right here.
  std::future<bool> RunStream() {
    return std::async(std::launch::async, [this] { return machine_->ContinuousMoveFunc(); });
  }

  std::vector<LoggedRequest> RtRequests(const std::string& name) const {
    std::vector<LoggedRequest> found;
    for (const LoggedRequest& request : fake_.requests(Channel::rt)) {
      // One logged request can carry several names, so each is compared; the result keeps the
      // order of the log.
      for (const std::string& each : request.names) {
        if (each == name) found.push_back(request);
      }
    }
    return found;
  }

  std::size_t StartMoves() const { return RtRequests("start_move").size(); }

  // The joint commands after the `nth` "start_move" (from 1); none before it came.
  std::vector<ReceivedCommand> CommandsAfterStart(std::size_t nth) const {
    const std::vector<LoggedRequest> starts = RtRequests("start_move");
    // Also guards the index below: with one start logged, asking for the second gives an empty
    // list.
    if (starts.size() < nth) return {};
    std::vector<ReceivedCommand> after;
    for (const ReceivedCommand& command : fake_.commands()) {
      // Strictly later, so a command stamped at the very time of the start is left out.
      if (command.time > starts[nth - 1].time) after.push_back(command);
    }
    return after;
  }

  // A stream's loop runs after its alignment move: the second "start_move" of a stream.
  bool WaitForStreamCommands(std::size_t count, std::size_t stream = 1) const {
    // Each stream makes two starts, so stream 1 counts from the second "start_move" and stream 2
    // from the fourth. Commands of the alignment do not count as streamed ones.
    return WaitUntil([&] { return CommandsAfterStart(2 * stream).size() >= count; });
  }

  // Callers take the time just before they cause the end, so a "stop_move" sent earlier, such as
  // one belonging to the alignment, does not satisfy the check.
  bool StopMoveAfter(steady_clock::time_point time) const {
    for (const LoggedRequest& request : RtRequests("stop_move")) {
      if (request.time > time) return true;
    }
    return false;
  }

  static bool Ended(std::future<bool>& stream) {
    // Waiting does not take the result, so the test can still call get() once afterwards.
    return stream.wait_for(kStreamEndWait) == std::future_status::ready;
  }
};

TEST_F(StreamTest, SetsUpJointImpedanceHoldsTheStartAndPublishesTheLoopsState) {
  std::future<bool> stream = RunStream();
  ASSERT_TRUE(WaitForStreamCommands(5));
  EXPECT_TRUE(machine_->stream_running_.load());
  EXPECT_EQ(machine_->info_source_.load(), MachineTarvo::GET_INFO_SOURCE_RT_LOOP);
  // The status thread stands aside: after the record waiting from before, the loop's own.
  MachineBase::Info info;
  machine_->GetStatus(info, 1.0, true);
  // Cleared between the two reads, so the values checked below cannot be left over from the first
  // record.
  info = MachineBase::Info();
  machine_->GetStatus(info, 1.0, true);
  EXPECT_TRUE(info.joint.valid);
  EXPECT_THAT(info.joint.values, ElementsAreArray(NearJoints(kStreamStart, 1e-9)));

  // From the second start on, past the alignment, whose own commands need not match the held start
  // this closely.
  for (const ReceivedCommand& command : CommandsAfterStart(2)) {
    ASSERT_EQ(command.values.size(), 7u);
    // The six joint values come first in a command, with one more value behind them that is not
    // compared here.
    const std::vector<double> joints(command.values.begin(), command.values.begin() + 6);
    EXPECT_THAT(joints, ElementsAreArray(NearJoints(kStreamStart, 1e-12)));
  }
  const std::vector<LoggedRequest> impedance = RtRequests("joint_impedance");
  ASSERT_EQ(impedance.size(), 1u);
  Json::Value stiffness(Json::arrayValue);
  for (double value : {500, 500, 500, 50, 50, 50}) stiffness.append(value);
  // A default Json::Value is null, and null does not equal the number 0. The request must carry
  // six stiffness values and then a null.
  stiffness.append(Json::Value());
  EXPECT_EQ(impedance[0].params["joint_impedance"], stiffness);
  const std::vector<LoggedRequest> filter = RtRequests("filter");
  ASSERT_EQ(filter.size(), 1u);
  Json::Value frequencies(Json::arrayValue);
  for (double value : {10, 10, 10}) frequencies.append(value);
  EXPECT_EQ(filter[0].params["filter"], frequencies);
  const std::vector<LoggedRequest> modes = RtRequests("mode");
  ASSERT_EQ(modes.size(), 2u);  // the alignment's, the stream's
  // Index 1 is the later request, the stream's own: it must name the controller whose stiffness
  // was set above.
  EXPECT_EQ(modes[1].params["mode"]["controller"].asString(), "joint_impedance");

  const steady_clock::time_point stop = steady_clock::now();
  ASSERT_TRUE(machine_->StopMotion());
  ASSERT_TRUE(Ended(stream));
  EXPECT_TRUE(stream.get());
  EXPECT_TRUE(StopMoveAfter(stop));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "stream ended, stop request"));
  EXPECT_FALSE(machine_->stream_running_.load());
  EXPECT_EQ(machine_->info_source_.load(), MachineTarvo::GET_INFO_SOURCE_QUERY);
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
}

// Follows a target the whole way from the machine's queue through the smoothing and the command
// channel to the position of the simulated arm.
TEST_F(StreamTest, StreamedTargetsReachTheArm) {
  std::future<bool> stream = RunStream();
  ASSERT_TRUE(WaitForStreamCommands(1));
  const std::vector<double> target = {0.2, -0.1, 0.4, -0.3, 0.6, -0.5};
  EXPECT_TRUE(WaitUntil([&] {
    // Pushed again on each poll because one push is not enough: the mean with the start takes
    // joint 0 from 0.1 only to 0.15 on the way to 0.2. The start leaves the window with the fourth
    // target, and then the command equals the target.
    machine_->PutSingleTrajectoryPoint(StreamPoint(target));
    return JointsNear(arm_.jointState().positions, target, 1e-4);
  }));
  ASSERT_TRUE(machine_->StopMotion());
  ASSERT_TRUE(Ended(stream));
  EXPECT_TRUE(stream.get());
}

struct BadTargetCase {
  const char* name;
  std::vector<double> joints;
  std::string error;
};

class StreamBadTargetTable : public StreamTest,
                             public ::testing::WithParamInterface<BadTargetCase> {};

// A refused target ends the stream with an error line, yet the call returns true, as after a stop
// request. An emergency stop and a lost state stream return false.
TEST_P(StreamBadTargetTable, EndsTheStreamWithTrue) {
  const BadTargetCase& c = GetParam();
  std::future<bool> stream = RunStream();
  ASSERT_TRUE(WaitForStreamCommands(1));
  // Taken before the push, so the "stop_move" found below can only be a consequence of it.
  const steady_clock::time_point pushed = steady_clock::now();
  machine_->PutSingleTrajectoryPoint(StreamPoint(c.joints));
  ASSERT_TRUE(Ended(stream));
  EXPECT_TRUE(stream.get());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.error));
  EXPECT_TRUE(StopMoveAfter(pushed));
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, StreamBadTargetTable,
    ::testing::Values(BadTargetCase{"FiveValues",
                                    {0.1, 0.2, 0.3, 0.4, 0.5},
                                    "stream target of 5 joint values refused, 6 needed"},
                      BadTargetCase{
                          "NaN",
                          {0.1, std::numeric_limits<double>::quiet_NaN(), 0.3, 0.4, 0.5, 0.6},
                          "stream target refused, joint 1 is not finite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, EStopEndsTheStreamAndRefusesTheNext) {
  std::future<bool> stream = RunStream();
  ASSERT_TRUE(WaitForStreamCommands(3));
  const steady_clock::time_point stop = steady_clock::now();
  ASSERT_TRUE(machine_->EStop(true));
  ASSERT_TRUE(Ended(stream));
  EXPECT_FALSE(stream.get());
  EXPECT_TRUE(StopMoveAfter(stop));
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());

  // The count so far includes the first stream's starts; the refused call must add none, not even
  // an alignment.
  const std::size_t starts = StartMoves();
  // Called directly on this thread because a refusal returns without running a loop. The flag
  // raised above has not been lowered.
  EXPECT_FALSE(machine_->ContinuousMoveFunc());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, "streamed control refused, e stop flag set"));
  EXPECT_EQ(StartMoves(), starts);
  EXPECT_FALSE(machine_->stream_running_.load());
}

// The state stream goes away: the stream ends after the bound of stale cycles, and no state is
// published meanwhile that the arm did not send.
TEST_F(StreamTest, ALostStateStreamEndsItWithoutPublishingStaleStates) {
  fake_.setPublication({kelmon_test::Publication::Pace::rate, std::chrono::microseconds(1000)});
  std::future<bool> stream = RunStream();
  ASSERT_TRUE(WaitForStreamCommands(5));
  // The robot hands out a weak pointer; the locked one keeps the controller alive while its
  // time-out count is polled.
  const std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller =
      machine_->robot_->getRtMotionController().lock();
  ASSERT_TRUE(controller);
  // The fake goes silent only after streamed commands have been seen, so this is the loss of a
  // working stream and not a failed start.
  fake_.setSilent(true);
  // Once the loop has waited in vain a few times, any packet on its way has been taken.
  const std::uint64_t timeouts = controller->timeoutCycles();
  // Five waits in vain are enough to drain what was on its way and far fewer than the 101 that end
  // the stream.
  ASSERT_TRUE(WaitUntil([&] { return controller->timeoutCycles() >= timeouts + 5; }));
  // A state the arm really sent was read before this moment; a record with a later stamp would be
  // an old state published again as new.
  const double lost = orvis::arm_control::machine::utility::GetNow();

  ASSERT_TRUE(Ended(stream));
  // Unlike a stop request, a lost state stream makes the call report failure.
  EXPECT_FALSE(stream.get());
  // Whatever the loop left on its way to the status queue was read before the loss.
  ASSERT_TRUE(WaitUntil([&] { return machine_->loop_statuses_.Waiting() == 0; }));
  // The loop below empties the queue without waiting and checks the stamp of each record taken.
  MachineBase::Info info;
  while (machine_->status_queue_ptr_->TimedPop(info, 0.0)) EXPECT_LT(info.time_stamp, lost);
  EXPECT_NE(LineIndex(log_, "rt state lost: 101 cycles in a row without a state packet"),
            std::string::npos);
  EXPECT_FALSE(machine_->stream_running_.load());
}

// A running stream ends by a stop alone: a reset leaves it running, a second start is refused
// beside it; continuous mode off ends it, and the next start then runs.
TEST_F(StreamTest, OnlyAStopEndsTheStreamAndTheNextContinuousMoveThenStarts) {
  // Unlike ContinuousMoveFunc, this returns while the stream runs on in the background.
  ASSERT_TRUE(machine_->ContinuousMove());
  ASSERT_TRUE(WaitForStreamCommands(2));
  ASSERT_TRUE(machine_->Reset());
  EXPECT_FALSE(machine_->ContinuousMove());
  EXPECT_TRUE(
      LoggedExactly(log_, spdlog::level::err, "streamed control refused, a motion is running"));
  // Asks for 20 commands beyond those already seen: with 12 so far it waits for 32. Only a loop
  // still alive after the reset and the refused start can send them.
  ASSERT_TRUE(WaitForStreamCommands(CommandsAfterStart(2).size() + 20));
  // The alignment and the stream, once each: the refused second start sent nothing.
  EXPECT_EQ(StartMoves(), 2u);
  EXPECT_FALSE(LoggedExactly(log_, spdlog::level::info, "stream ended, stop request"));

  ASSERT_TRUE(machine_->EndContinuousMove());
  // Waits for the background task itself to finish, which comes before the next start; starting
  // beside a task still running is what was refused above.
  EXPECT_TRUE(WaitUntil([&] { return !machine_->continuous_task_running_.load(); }));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "stream ended, stop request"));
  ASSERT_TRUE(machine_->ContinuousMove());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "future_async_continuous_ flag true"));
  // Two commands of the second stream, that is, after the fourth "start_move" in all.
  EXPECT_TRUE(WaitForStreamCommands(2, 2));
  ASSERT_TRUE(machine_->EndContinuousMove());
  EXPECT_TRUE(WaitUntil([&] { return !machine_->stream_running_.load(); }));
  // With the stream over there is nothing left to end, and the call says so by returning false.
  EXPECT_FALSE(machine_->EndContinuousMove());
}

TEST_F(StreamTest, TheMachinesEndStopsARunningStream) {
  ASSERT_TRUE(machine_->ContinuousMove());
  ASSERT_TRUE(WaitForStreamCommands(2));
  const steady_clock::time_point end = steady_clock::now();
  // Destroys the machine in the middle of a stream. The checks follow without a wait, so the
  // destructor must have stopped the loop before it returns. The fake and the log belong to the
  // fixture and can still be read.
  machine_.reset();
  EXPECT_TRUE(StopMoveAfter(end));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "stream ended, stop request"));
}

TEST_F(StreamTest, AFailedJointReadStartsNothing) {
  // The reply to the joint position query lacks its key, so the start pose stays unknown and the
  // set-up must give up before its first move.
  fake_.script("g", "sys.rt.jnt_pos", Script::missingKey());
  EXPECT_FALSE(machine_->ContinuousMoveFunc());
  EXPECT_EQ(StartMoves(), 0u);
  EXPECT_TRUE(log_.Contains("ec error code 257"));
  EXPECT_FALSE(machine_->stream_running_.load());
}

// A loop holds the stream while it runs: a status read that looked just before the hand-over
// steps aside instead of waiting behind the loop for its whole length.
TEST_F(MachineTarvoTest, AStatusReadNeverWaitsBehindARunningLoop) {
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  // The test holds the mutex in place of a running loop, and takes it before the read begins so
  // that the read is sure to find it held.
  const std::lock_guard<std::mutex> loop(machine_->stream_mutex_);
  // On another thread, since locking a std::mutex again from the thread that holds it is
  // undefined, and a read that waits has to show as a time-out.
  std::future<bool> read = std::async(std::launch::async, [this] {
    MachineBase::Info info;
    return machine_->GetInfo(info);
  });
  ASSERT_EQ(read.wait_for(kStreamEndWait), std::future_status::ready);
  // Stepping aside is reported as no record, not as a stale one.
  EXPECT_FALSE(read.get());
}

// The abort window: a flag raised while a set-up step waits on the controller stops the next
// start on it.
struct StreamWindowCase {
  const char* name;
  const char* kind;  // of the held request
  const char* held;
  std::function<void(TestableMachineTarvo&)> raise;
  // 0 when the held step comes before the alignment, 1 when the alignment has already run and only
  // the stream's own start is prevented.
  std::size_t start_moves;  // "start_move" requests in all
  std::string line;
};

class StreamAbortWindowTable : public StreamTest,
                               public ::testing::WithParamInterface<StreamWindowCase> {};

TEST_P(StreamAbortWindowTable, StartsNothingMore) {
  const StreamWindowCase& c = GetParam();
  HeldReply reply;
  // The step is answered normally in the end, so nothing but the raised flag can be the reason for
  // the abort.
  fake_.script(c.kind, c.held, reply.Answering(Json::Value(0)));
  std::future<bool> stream = RunStream();
  // The flag may be raised only once the step is waiting. Raised earlier, it could be met by the
  // check at the very beginning, which refuses with another line.
  ASSERT_TRUE(reply.WaitArrived());
  c.raise(*machine_);
  // Only now can the set-up go on to its next start, with the flag already raised.
  reply.Release();
  ASSERT_TRUE(Ended(stream));
  EXPECT_FALSE(stream.get());
  EXPECT_EQ(StartMoves(), c.start_moves);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, c.line));
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the test
// itself carries on.
void RaiseStreamEStop(TestableMachineTarvo& machine) { ASSERT_TRUE(machine.EStop(true)); }
// Pressed and released while the step waits: the stream ends all the same.
void PulseStreamEStop(TestableMachineTarvo& machine) {
  ASSERT_TRUE(machine.EStop(true));
  // The flag is down again when the set-up goes on, so testing it alone would find nothing. The
  // expected line speaks of a stop since the operation began.
  ASSERT_TRUE(machine.EStop(false));
}
// What a stop raises first; its reset would wait on the fake, which holds its reply.
void RaiseStreamStop(TestableMachineTarvo& machine) { machine.RaiseStop(); }

// Each of the three raises meets both windows. Holding the sensor calibration stops the set-up
// before the alignment, holding "joint_impedance" stops it between the alignment and the stream.
INSTANTIATE_TEST_SUITE_P(
    Window, StreamAbortWindowTable,
    ::testing::Values(
        StreamWindowCase{"EStopBeforeTheAlignment", "c", "utils.calibrate_force_sensor",
                         RaiseStreamEStop, 0, "stream alignment not started, e stop flag set"},
        StreamWindowCase{"EStopPulsedBeforeTheAlignment", "c", "utils.calibrate_force_sensor",
                         PulseStreamEStop, 0,
                         "stream alignment not started, e stop since the operation began"},
        StreamWindowCase{"StopBeforeTheAlignment", "c", "utils.calibrate_force_sensor",
                         RaiseStreamStop, 0, "stream alignment not started, stop requested"},
        StreamWindowCase{"EStopBeforeTheStream", "s", "joint_impedance", RaiseStreamEStop, 1,
                         "stream not started, e stop flag set"},
        StreamWindowCase{"EStopPulsedBeforeTheStream", "s", "joint_impedance", PulseStreamEStop, 1,
                         "stream not started, e stop since the operation began"},
        StreamWindowCase{"StopBeforeTheStream", "s", "joint_impedance", RaiseStreamStop, 1,
                         "stream not started, stop requested"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::stream_test

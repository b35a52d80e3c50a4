// Status reading of the real-arm machine: the stream drained to its newest packet, the panel's
// drag key every 500th call, the hand-over to and from the real-time loop, and the failures.
#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A started machine whose status threads are stopped: the test alone reads the stream.
class MachineTarvoStatusTest : public MachineTarvoTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMachineWithoutStatusThreads()); }

  // Publishing stopped and every packet already sent received, flagged ones too.
  void StopTheStream() {
    fake_.stopPublishing();
    for (;;) {
      try {
        if (machine_->robot_->updateRobotState(0ns) == 0) return;
      } catch (const tarvo::RealtimeMotionException&) {
      }
    }
  }
  // One state packet with all six joints at `value`.
  void SendPacket(double value) {
    arm_.setJointPositions(std::vector<double>(6, value));
    fake_.sendStatePacket();
  }
  // Streams packets with all joints at `value`, paced as a controller's stream, until `read`
  // returns true or a guard of 10 s has passed; whether it did.
  template <typename Read>
  bool ReadWhileStreaming(double value, Read read) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      while (!done.load()) {
        SendPacket(value);
        std::this_thread::sleep_for(200us);
      }
    });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    bool got = false;
    while (!got && std::chrono::steady_clock::now() < give_up) got = read();
    done.store(true);
    sender.join();
    return got;
  }
  // "q_m" as the library decoded it last.
  double DecodedJoint() {
    std::array<double, 6> joints{};
    machine_->robot_->getStateData("q_m", joints);
    return joints[0];
  }
  // A record whose measured members are marked, to show that a read left them alone.
  static MachineBase::Info MarkedInfo() {
    MachineBase::Info info;
    info.time_stamp = -1.0;
    info.joint.values = {-1.0};
    info.cat_info.position = Eigen::Vector3d(-1, -1, -1);
    return info;
  }
  static void ExpectUntouched(const MachineBase::Info& info) {
    EXPECT_EQ(info.time_stamp, -1.0);
    EXPECT_FALSE(info.joint.valid);
    EXPECT_THAT(info.joint.values, ElementsAre(-1.0));
    EXPECT_FALSE(info.effort.valid);
    EXPECT_FALSE(info.joint_vel.valid);
    EXPECT_FALSE(info.cat_info.valid);
    EXPECT_EQ(info.cat_info.position, Eigen::Vector3d(-1, -1, -1));
  }
  std::size_t KeypadRequests() const {
    std::size_t count = 0;
    for (const std::string& name : RequestNames(fake_)) count += name == "g device.io.keypad";
    return count;
  }
};

TEST_F(MachineTarvoStatusTest, ReadsTheDragKeyOnEvery500thCallOnly) {
  arm_.setKey(4, true);
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;  // no stream reads
  const std::size_t before = KeypadRequests();
  std::vector<int> key_calls;
  for (int call = 1; call <= 1000; ++call) {
    MachineBase::Info info;
    EXPECT_FALSE(machine_->GetInfo(info));
    if (info.key_state.valid) {
      EXPECT_TRUE(info.key_state.state);
      key_calls.push_back(call);
    }
  }
  // The status threads made some calls before they stopped: the phase is theirs.
  ASSERT_EQ(key_calls.size(), 2u);
  EXPECT_EQ(key_calls[1] - key_calls[0], 500);
  EXPECT_EQ(KeypadRequests() - before, 2u);
}

TEST_F(MachineTarvoStatusTest, StepsAsideWhileTheRealTimeLoopReads) {
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;
  MachineBase::Info info = MarkedInfo();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(machine_->GetInfo(info));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms);  // one state period: no faster poll
  ExpectUntouched(info);
}

// A status of the loop, stamped `stamp`.
MachineBase::Info LoopStatus(double stamp) {
  MachineBase::Info info;
  info.time_stamp = stamp;
  info.joint.valid = true;
  info.joint.values.assign(6, stamp);
  return info;
}

TEST_F(MachineTarvoStatusTest, HandsOnTheLoopsStatusesInTheirOrderAlsoAfterTheLoop) {
  machine_->status_queue_ptr_->Clear();
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;
  for (double stamp : {1.0, 2.0, 3.0}) machine_->PublishLoopStatus(LoopStatus(stamp));
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_QUERY;  // the loop has ended
  std::vector<double> stamps;
  for (int call = 0; call < 3; ++call) {
    EXPECT_TRUE(machine_->StatusesWaiting());  // the readers need not wait for anything else
    MachineBase::Info info;
    ASSERT_TRUE(machine_->GetInfo(info));
    stamps.push_back(info.time_stamp);
  }
  EXPECT_THAT(stamps, ElementsAre(1.0, 2.0, 3.0));
  EXPECT_FALSE(machine_->StatusesWaiting());

  // Then the stream again.
  arm_.setJointPositions(std::vector<double>(6, 0.5));
  MachineBase::Info info;
  for (int attempt = 0; attempt < 1000 && !info.joint.valid; ++attempt) machine_->GetInfo(info);
  EXPECT_THAT(info.joint.values, ElementsAre(0.5, 0.5, 0.5, 0.5, 0.5, 0.5));
}

// The single slot holds a status nobody takes: once the oldest waiting status is as old as the
// bound, the readers get the loop's newest, and the statuses passed over are logged.
TEST_F(MachineTarvoStatusTest, ReadersThatLeaveAStatusUntakenGetTheLoopsNewest) {
  machine_->status_queue_ptr_->Push(MarkedInfo());
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;
  for (double stamp : {1.0, 2.0, 3.0}) machine_->PublishLoopStatus(LoopStatus(stamp));
  MachineBase::Info info;
  bool handed = false;
  for (int call = 0; call < 10000 && !handed; ++call) handed = machine_->GetInfo(info);
  ASSERT_TRUE(handed);
  EXPECT_EQ(info.time_stamp, 3.0);
  EXPECT_EQ(machine_->loop_statuses_.Waiting(), 0u);
  machine_->GetInfo(info);
  EXPECT_THAT(LinesAt(log_, spdlog::level::warn),
              ElementsAre("loop status hand-over: 2 statuses passed over for the newest (the "
                          "oldest waited 20 ms), 0 lost to a full ring"));
}

// The loop offers a status a millisecond, and the state publisher takes one every 1.25 ms: in
// their order alone, the statuses handed on would fall ever further behind the arm (0.2 s in
// a second). Every one handed on had waited less than the age bound when the call that handed
// it on began, or was the newest then.
TEST_F(MachineTarvoStatusTest, AReaderSlowerThanTheLoopGetsStatusesYoungerThanTheBound) {
  using Clock = std::chrono::steady_clock;
  constexpr int kStatuses = 1000;
  machine_->status_queue_ptr_->Clear();
  machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;
  std::atomic<bool> loop_ended{false}, status_thread_ended{false};
  // When the offer of the status stamped k had returned; the loop's thread alone writes them.
  std::vector<Clock::time_point> offered(kStatuses + 2, Clock::time_point::max());
  std::thread loop([&] {
    Clock::time_point next = Clock::now();
    for (int k = 1; k <= kStatuses; ++k) {
      machine_->PublishLoopStatus(LoopStatus(k));
      offered[k] = Clock::now();
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_QUERY;
    loop_ended.store(true);
  });
  // The status thread's part, as the machine's own runs it.
  struct HandedOn {
    int stamp;
    Clock::time_point asked;
  };
  std::vector<HandedOn> handed;
  std::thread status([&] {
    while (!loop_ended.load() || machine_->loop_statuses_.Waiting() != 0) {
      const Clock::time_point asked = Clock::now();
      MachineBase::Info info;
      if (!machine_->GetInfo(info)) continue;
      handed.push_back({static_cast<int>(info.time_stamp), asked});
      machine_->status_queue_ptr_->Push(info);
    }
    status_thread_ended.store(true);
  });
  std::thread reader([&] {
    Clock::time_point next = Clock::now();
    MachineBase::Info info;
    while (!status_thread_ended.load() || machine_->status_queue_ptr_->Size() != 0) {
      next += 1250us;
      std::this_thread::sleep_until(next);
      machine_->status_queue_ptr_->TimedPop(info, 0.0);
    }
  });
  loop.join();
  status.join();
  reader.join();

  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.back().stamp, kStatuses);
  std::size_t too_old = 0;
  for (std::size_t k = 0; k < handed.size(); ++k) {
    const HandedOn& on = handed[k];
    if (k > 0) {
      ASSERT_LT(handed[k - 1].stamp, on.stamp) << k;
    }
    const bool young = offered[on.stamp] > on.asked - TestableMachineTarvo::kLoopStatusAgeBound;
    const bool newest = offered[on.stamp + 1] > on.asked;
    too_old += !young && !newest;
  }
  EXPECT_EQ(too_old, 0u) << "of " << handed.size();
  EXPECT_GT(machine_->loop_statuses_.Skipped(), 0u);
  const std::vector<std::string> warnings = LinesAt(log_, spdlog::level::warn);
  ASSERT_FALSE(warnings.empty());
  EXPECT_THAT(warnings.front(), StartsWith("loop status hand-over: "));
}

TEST_F(MachineTarvoStatusTest, DrainsTheWaitingPacketsThenAwaitsOneMore) {
  StopTheStream();
  SendPacket(1.0);
  SendPacket(2.0);
  SendPacket(3.0);
  MachineBase::Info info = MarkedInfo();
  EXPECT_FALSE(machine_->GetSingleInfo(info, true));
  EXPECT_EQ(DecodedJoint(), 3.0);
  ExpectUntouched(info);

  // A packet that comes while it waits is taken.
  ASSERT_TRUE(ReadWhileStreaming(4.0, [&] { return machine_->GetSingleInfo(info, true); }));
  EXPECT_THAT(info.joint.values, ElementsAre(4, 4, 4, 4, 4, 4));
}

// Whatever flag the controller sets, its packets hold the arm's measured state: the newest is
// read; the e-stop flag is counted as an e-stop, any other logged as the library raises it.
TEST_F(MachineTarvoStatusTest, FlaggedPacketsStillGiveTheArmsState) {
  const struct {
    const char* what;
    int flag;
    std::uint64_t e_stops;
    bool logged;
  } cases[] = {{"e-stop", kelmon_test::kEmergencyStopFlag, 1, false}, {"another flag", 3, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StopTheStream();
    log_.Clear();
    const std::uint64_t generation = machine_->EStopGeneration();
    fake_.setStateErrors({c.flag});
    SendPacket(1.0);
    SendPacket(2.0);
    MachineBase::Info info = MarkedInfo();
    const bool read = ReadWhileStreaming(3.0, [&] { return machine_->GetInfo(info); });
    fake_.setStateErrors({});
    ASSERT_TRUE(read);
    EXPECT_TRUE(info.joint.valid);
    EXPECT_THAT(info.joint.values, ElementsAre(3, 3, 3, 3, 3, 3));
    EXPECT_TRUE(info.cat_info.valid);
    EXPECT_EQ(machine_->EStopGeneration() - generation, c.e_stops);
    const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
    EXPECT_EQ(!errors.empty(), c.logged);
    for (const std::string& line : errors) {
      EXPECT_THAT(line, StartsWith("tarov get info failed, message is "));
    }
  }
}

TEST_F(MachineTarvoStatusTest, NoPacketWithinThePeriodIsNoRecord) {
  StopTheStream();
  MachineBase::Info info = MarkedInfo();
  EXPECT_FALSE(machine_->GetInfo(info));
  ExpectUntouched(info);
  EXPECT_TRUE(LinesAt(log_, spdlog::level::err).empty());
}

TEST_F(MachineTarvoStatusTest, WithoutPollingTheLastDecodedValuesAreTaken) {
  StopTheStream();
  SendPacket(2.5);
  ASSERT_GT(machine_->robot_->updateRobotState(1s), 0u);
  MachineBase::Info info;
  EXPECT_TRUE(machine_->GetSingleInfo(info, false));
  EXPECT_TRUE(info.joint.valid);
  EXPECT_THAT(info.joint.values, ElementsAre(2.5, 2.5, 2.5, 2.5, 2.5, 2.5));
  EXPECT_TRUE(info.cat_info.valid);
}

// The status thread calls once a millisecond: the failure is logged once a second.
TEST_F(MachineTarvoStatusTest, AStoppedStreamIsLoggedOnceASecond) {
  constexpr int kCalls = 100;
  machine_->robot_->stopReceiveRobotState();
  const auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < kCalls; ++call) {
    MachineBase::Info info = MarkedInfo();
    EXPECT_FALSE(machine_->GetInfo(info));
    ExpectUntouched(info);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
  ASSERT_FALSE(errors.empty());
  EXPECT_LE(errors.size(), static_cast<std::size_t>(seconds + 1));
  EXPECT_THAT(errors.front(), StartsWith("tarov get info failed, message is "));
  EXPECT_THAT(errors.front(), Not(HasSubstr("times since")));
}

TEST_F(MachineTarvoStatusTest, TheRealTimeLoopTakingTheStreamDuringTheWaitForItWins) {
  MachineBase::Info info = MarkedInfo();
  std::thread reader;
  {
    std::lock_guard<std::mutex> stream(machine_->stream_mutex_);
    reader = std::thread([&] { EXPECT_FALSE(machine_->GetSingleInfo(info, true)); });
    machine_->info_source_ = MachineTarvo::GET_INFO_SOURCE_RT_LOOP;
  }
  reader.join();
  ExpectUntouched(info);
}

TEST_F(MachineTarvoStatusTest, ThereIsNoSecondSource) {
  MachineBase::Info info = MarkedInfo();
  EXPECT_FALSE(machine_->GetOtherInfo(info));
  ExpectUntouched(info);
}

// With the status threads running, every record in the status queue is a reading.
TEST_F(MachineTarvoTest, TheStatusQueueHoldsOnlyReadings) {
  ASSERT_TRUE(StartMachine());
  for (int sample = 0; sample < 20; ++sample) {
    MachineBase::Info info;
    ASSERT_TRUE(machine_->GetStatus(info, 5.0, true));
    EXPECT_TRUE(info.joint.valid);
  }
}

}  // namespace
}  // namespace machine_tarvo_test

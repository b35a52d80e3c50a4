/*
 * Plays an arm whose hooks record their calls and arguments and then behave as the test scripted.
 * Hooks pass through Enter, which counts the call, picks its result, tells the observer and waits
 * out a delay or a hold; the two status hooks add a sample from their source in Status. One mutex
 * guards the scripts, the records and the closing flag. Observers, info sources and the RS485
 * responder are called without it, so they may call back into the object.
 */
#include "fake_machine.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "vardek_machine/machine_centre/machine_detail.h"
#include "vardek_machine/utility/clock.h"

namespace test_support {

namespace {

constexpr size_t kMaxRs485Bytes = 16;  // what the arm passes each way
// A status hook without a source answers after this, as an arm whose state comes once a period.
constexpr auto kNoStatusPause = std::chrono::milliseconds(1);

struct SampleScript {
  std::deque<MachineBase::Info> samples;
  bool repeat_last = false;
};

}  // namespace

// The status threads and the continuous task may be inside hooks that use this class's members, so
// they must end before those go. closing_ is set first, as a held hook would otherwise keep its
// thread from ending.
FakeMachine::~FakeMachine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_cv_.notify_all();
  StopStatusThreads();
  WaitContinuousTask();
}

void FakeMachine::SetResult(Hook hook, bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script(hook).result = result;
}

// Replaces what was left of an earlier script. Each call takes one result; after {false, true} is
// used up, the SetResult value counts again.
void FakeMachine::ScriptResults(Hook hook, std::vector<bool> results) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script(hook).scripted_results.assign(results.begin(), results.end());
}

void FakeMachine::SetDelay(Hook hook, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script(hook).delay = delay;
}

void FakeMachine::SetHoldUntilStop(Hook hook, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script(hook).hold_until_stop = hold;
}

// A counter rather than a flag, so that only calls already entered go free; a later call holds
// until the next release.
void FakeMachine::ReleaseHeldCalls() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
  }
  wake_cv_.notify_all();
}

void FakeMachine::SetHoldUntilCancel(Hook hook, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script(hook).hold_until_cancel = hold;
}

size_t FakeMachine::StatusIndex(Hook hook) {
  if (hook == Hook::GetInfo) return 0;
  if (hook == Hook::GetOtherInfo) return 1;
  throw std::invalid_argument("not a status hook");
}

void FakeMachine::ScriptInfo(Hook hook, std::vector<Info> samples, bool repeat_last) {
  // Shared because Status copies the std::function on each call: the copies must consume the same
  // samples.
  auto script = std::make_shared<SampleScript>();
  script->samples.assign(samples.begin(), samples.end());
  script->repeat_last = repeat_last;
  // Only the hook's own status thread calls the source, so the script needs no lock.
  SetInfoSource(hook, [script](Info& info) {
    if (script->samples.empty()) return false;
    info = script->samples.front();
    // With samples A and B, repeat_last gives A, B, B and so on; without it A, B and then false.
    if (script->samples.size() > 1 || !script->repeat_last) script->samples.pop_front();
    return true;
  });
}

void FakeMachine::SetInfoSource(Hook hook, InfoSource source) {
  const size_t index = StatusIndex(hook);
  std::lock_guard<std::mutex> lock(mutex_);
  info_sources_[index] = std::move(source);
}

void FakeMachine::SetRs485Responder(Rs485Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  rs485_responder_ = std::move(responder);
}

void FakeMachine::ScriptRs485Reply(std::vector<uint8_t> request_prefix, std::vector<uint8_t> reply,
                                   ReplyCrc crc) {
  // The CRC covers the reply as given and goes behind it low byte first: 0x1234 is appended as 34
  // 12. kBroken adds 1, so the value no longer matches.
  const uint16_t value =
      orvis::arm_control::machine::detail::ModbusCRC16(reply) + (crc == ReplyCrc::kBroken ? 1 : 0);
  reply.push_back(static_cast<uint8_t>(value & 0xFF));
  reply.push_back(static_cast<uint8_t>(value >> 8));
  std::lock_guard<std::mutex> lock(mutex_);
  // Put in front, so that the newest script wins when several prefixes match; an empty prefix
  // matches every request.
  rs485_replies_.insert(rs485_replies_.begin(),
                        ScriptedReply{std::move(request_prefix), std::move(reply)});
}

// The caller must hold mutex_. With no script set, sizes go unchecked; a request within the limits
// that matches no prefix also succeeds. Both leave rec_data as it was.
bool FakeMachine::AnswerLikeTheArm(const std::vector<uint8_t>& request,
                                   std::vector<uint8_t>& rec_data) const {
  if (rs485_replies_.empty()) return true;
  if (request.size() > kMaxRs485Bytes || rec_data.size() > kMaxRs485Bytes) return false;
  for (const ScriptedReply& script : rs485_replies_) {
    const auto& prefix = script.request_prefix;
    if (request.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), request.begin())) {
      continue;
    }
    // The size rec_data comes in with limits the reply, which goes behind the existing content: 8
    // bytes in and a 10-byte reply give 16 bytes, the last two of the reply being dropped.
    const size_t count = std::min(rec_data.size(), script.reply.size());
    rec_data.insert(rec_data.end(), script.reply.begin(), script.reply.begin() + count);
    return true;
  }
  return true;
}

void FakeMachine::SetFinishIndex(std::optional<int> index) {
  std::lock_guard<std::mutex> lock(mutex_);
  finish_index_ = index;
}

void FakeMachine::SetRobotDH(const DHPara& dh) {
  std::lock_guard<std::mutex> lock(mutex_);
  robot_dh_ = dh;
}

void FakeMachine::SetHookObserver(HookObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

int FakeMachine::Count(Hook hook) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scripts_[static_cast<size_t>(hook)].count;
}

FakeMachine::Calls FakeMachine::GetCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The script is copied under the lock, so changing it affects later calls, not one already
// waiting. The waits follow in a fixed order: delay, hold until stop, hold until cancel.
bool FakeMachine::Enter(Hook hook, const std::function<void(Calls&)>& record) {
  bool result;
  std::chrono::milliseconds delay;
  bool hold;
  bool hold_until_cancel;
  int releases_at_entry;
  HookObserver observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HookScript& script = Script(hook);
    ++script.count;
    // Status hooks are counted but kept out of the order, which their repeated polling would
    // flood.
    if (hook != Hook::GetInfo && hook != Hook::GetOtherInfo) calls_.order.push_back(hook);
    if (record) record(calls_);
    if (script.scripted_results.empty()) {
      result = script.result;
    } else {
      result = script.scripted_results.front();
      script.scripted_results.pop_front();
    }
    delay = script.delay;
    hold = script.hold_until_stop;
    hold_until_cancel = script.hold_until_cancel;
    // Taken before a stop adds its own release. With releases_ at 3, a held call waits for 4; one
    // entering after the stop waits for 5. A release during the observer or the delay is not lost,
    // since the counts are compared.
    releases_at_entry = releases_;
    if (hook == Hook::MyStopMotion) ++releases_;
    observer = observer_;
  }
  if (hook == Hook::MyStopMotion) wake_cv_.notify_all();
  if (observer) observer(hook);
  std::unique_lock<std::mutex> lock(mutex_);
  if (delay.count() > 0) wake_cv_.wait_for(lock, delay, [this] { return closing_; });
  if (hold) wake_cv_.wait(lock, [&] { return closing_ || releases_ > releases_at_entry; });
  // The base raises its cancel flag without a call here: it is watched without a pause.
  while (hold_until_cancel && !closing_ && !cancel_flag_.load()) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  return result;
}

bool FakeMachine::Status(Hook hook, Info& info) {
  {
    // The status threads are about to be stopped: they ask again unrecorded, and get nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return false;
  }
  const bool result = Enter(hook);
  InfoSource source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that a source that blocks does not hold the mutex against other hooks.
    source = info_sources_[StatusIndex(hook)];
  }
  if (!source) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_cv_.wait_for(lock, kNoStatusPause, [this] { return closing_; });
    return false;
  }
  // The source is asked first, so a sample is used up even when the scripted result is false.
  if (!source(info) || !result) return false;
  // As a machine stamps each read; a script's own stamp stays.
  if (info.time_stamp == 0.0) info.time_stamp = orvis::arm_control::machine::utility::GetNow();
  return true;
}

bool FakeMachine::SolveInverseKinematics(const Eigen::Matrix4d& pose,
                                         const std::vector<double>& seed, std::vector<double>& q) {
  const bool result = Enter(Hook::SolveInverseKinematics,
                            [&](Calls& calls) { calls.ik_requests.emplace_back(pose, seed); });
  // The seed comes back as the solution whatever the pose or the result.
  q = seed;
  return result;
}

bool FakeMachine::InitMyClass() { return Enter(Hook::InitMyClass); }

bool FakeMachine::MyMoveJ(const SingleTrajectoryPoint& point, int& /*finish_index*/) {
  return Enter(Hook::MyMoveJ, [&](Calls& calls) { calls.move_j_points.push_back(point); });
}

bool FakeMachine::MyMoveIt(const Trajectories& trajectories, int& finish_index) {
  const bool result = Enter(
      Hook::MyMoveIt, [&](Calls& calls) { calls.move_it_trajectories.push_back(trajectories); });
  // Read after any hold, so an index set while the call waits still counts; it is given even when
  // the result is false.
  std::lock_guard<std::mutex> lock(mutex_);
  if (finish_index_) finish_index = *finish_index_;
  return result;
}

bool FakeMachine::MyReset() { return Enter(Hook::MyReset); }

void FakeMachine::MyStopMotion() { Enter(Hook::MyStopMotion); }

bool FakeMachine::MyEStop(bool flag) {
  return Enter(Hook::MyEStop, [&](Calls& calls) { calls.e_stop_flags.push_back(flag); });
}

bool FakeMachine::MyRS485Reader(const std::vector<uint8_t>& send_data,
                                std::vector<uint8_t>& rec_data) {
  const bool result =
      Enter(Hook::MyRS485Reader, [&](Calls& calls) { calls.rs485_requests.push_back(send_data); });
  Rs485Responder responder;
  bool answered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    responder = rs485_responder_;
    answered = responder || AnswerLikeTheArm(send_data, rec_data);
  }
  // A responder replaces the scripted replies altogether. A false scripted result fails the
  // exchange even though rec_data may be filled.
  if (responder) answered = responder(send_data, rec_data);
  return answered && result;
}

bool FakeMachine::GetDHFromRobot(DHPara& dh) {
  const bool result = Enter(Hook::GetDHFromRobot);
  if (!result) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  dh = robot_dh_;
  return true;
}

bool FakeMachine::MyEnableDrag(bool flag) {
  return Enter(Hook::MyEnableDrag, [&](Calls& calls) { calls.drag_flags.push_back(flag); });
}

bool FakeMachine::GetInfo(Info& info) { return Status(Hook::GetInfo, info); }

bool FakeMachine::GetOtherInfo(Info& info) { return Status(Hook::GetOtherInfo, info); }

bool FakeMachine::ContinuousMoveFunc() { return Enter(Hook::ContinuousMoveFunc); }

bool FakeMachine::MyForceP2P(const ForceP2PConfig& config) {
  return Enter(Hook::MyForceP2P, [&](Calls& calls) { calls.force_p2p_configs.push_back(config); });
}

bool FakeMachine::MyCollisionSet(const std::vector<double>& values) {
  return Enter(Hook::MyCollisionSet,
               [&](Calls& calls) { calls.collision_values.push_back(values); });
}

// Like the other hooks' arguments, the value is recorded on entry, so a test can see it through
// GetCalls while the call is still held.
bool FakeMachine::MyMoveCatDiff(const CatTrajectoryDiff& cat_trajectory_diff) {
  return Enter(Hook::MyMoveCatDiff,
               [&](Calls& calls) { calls.cat_diffs.push_back(cat_trajectory_diff); });
}

}  // namespace test_support

// A scripted machine for the tests of the machine layer and of the node. Every hook answers a
// programmable result (true unless told otherwise), may be delayed, and records its call with
// its arguments. The status hooks hand out scripted samples; the base's queues, flags and IK
// object are open to the test.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_config_base.h"

namespace test_support {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::MachineConfigBase;

class FakeMachineConfig : public MachineConfigBase {
 public:
  using MachineConfigBase::machine_config_;

  bool my_config_result = true;
  std::vector<std::string> my_config_paths;  // every LoadMyConfig call

 protected:
  bool LoadMyConfig(const std::string& path) override {
    my_config_paths.push_back(path);
    return my_config_result;
  }
};

class FakeMachine : public MachineBase {
 public:
  enum class Hook {
    SolveInverseKinematics,
    InitMyClass,
    MyMoveJ,
    MyMoveIt,
    MyReset,
    MyEStop,
    MyRS485Reader,
    GetDHFromRobot,
    MyEnableDrag,
    GetInfo,
    GetOtherInfo,
    ContinuousMoveFunc,
    MyForceP2P,
    MyCollisionSet,
    MyMoveCatDiff,
    MyStopMotion,
  };
  static constexpr size_t kHookCount = static_cast<size_t>(Hook::MyStopMotion) + 1;

  // Arguments of the calls so far. `order` lists every call but those of the status hooks.
  struct Calls {
    std::vector<Hook> order;
    std::vector<std::pair<Eigen::Matrix4d, std::vector<double>>> ik_requests;  // pose, seed
    std::vector<SingleTrajectoryPoint> move_j_points;
    std::vector<Trajectories> move_it_trajectories;
    std::vector<bool> e_stop_flags;
    std::vector<std::vector<uint8_t>> rs485_requests;
    std::vector<bool> drag_flags;
    std::vector<ForceP2PConfig> force_p2p_configs;
    std::vector<std::vector<double>> collision_values;
    std::vector<CatTrajectoryDiff> cat_diffs;
  };

  // Fills a status sample; the answer decides whether the base pushes it.
  using InfoSource = std::function<bool(Info&)>;
  using Rs485Responder =
      std::function<bool(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)>;
  using HookObserver = std::function<void(Hook)>;

  FakeMachine() = default;
  ~FakeMachine() override;

  using MachineBase::admittance_control_ptr_;
  using MachineBase::arm_ik_;
  using MachineBase::cancel_flag_;
  using MachineBase::continuous_task_running_;
  using MachineBase::e_stop_flag_;
  using MachineBase::force_torque_queue_ptr_;
  using MachineBase::machine_config_;
  using MachineBase::second_status_queue_ptr_;
  using MachineBase::single_point_queue_ptr_;
  using MachineBase::status_queue_ptr_;

  // The answer of a hook from now on; scripted results are used up first.
  void SetResult(Hook hook, bool result);
  // Answers for the next calls, one each, before the hook falls back to its result.
  void ScriptResults(Hook hook, std::vector<bool> results);
  // Time each call of the hook takes before it answers. Cut short only by destruction.
  void SetDelay(Hook hook, std::chrono::milliseconds delay);
  // With `hold`, each later call of the hook waits, after its delay, until MyStopMotion or
  // ReleaseHeldCalls has been called since its entry (as a move on the arm runs until a stop
  // ends it; a reset ends nothing) or the machine is destroyed, then answers its result.
  void SetHoldUntilStop(Hook hook, bool hold);
  // Lets every held call go on, as a move that ends by itself.
  void ReleaseHeldCalls();
  // With `hold`, each later call of the hook waits, after its delay, until the base's cancel
  // flag is raised (as a move that returns the moment a cancel lands) or the machine is
  // destroyed, then answers its result.
  void SetHoldUntilCancel(Hook hook, bool hold);

  // GetInfo or GetOtherInfo: hands out `samples` in order, one a call, answering the hook's
  // result; afterwards the hook answers false, or repeats the last sample with `repeat_last`.
  // A sample handed out without a time_stamp (script or source) is stamped then.
  // Without a script or a source, both status hooks answer false after 1 ms: the machine
  // reports nothing, at the pace of an arm's state. Once destruction has begun they answer
  // false at once, and are neither counted nor observed.
  void ScriptInfo(Hook hook, std::vector<Info> samples, bool repeat_last = false);
  // GetInfo or GetOtherInfo: every call is answered by `source`.
  void SetInfoSource(Hook hook, InfoSource source);

  // Answers MyRS485Reader. Without it the scripted replies below answer, and without those
  // the reply is left as the caller sized it.
  void SetRs485Responder(Rs485Responder responder);

  enum class ReplyCrc { kCorrect, kBroken };
  // From now on a request that begins with `request_prefix` is answered as the real arm
  // answers: `reply` with its Modbus CRC (low byte first; with kBroken one that is off by one)
  // is appended behind the caller's placeholder bytes, cut to their number. A request or a
  // buffer above 16 bytes fails and appends nothing; a request that no script matches appends
  // nothing. The latest script of a prefix counts.
  void ScriptRs485Reply(std::vector<uint8_t> request_prefix, std::vector<uint8_t> reply,
                        ReplyCrc crc = ReplyCrc::kCorrect);
  // MyMoveIt writes this index on every call; nullopt leaves the caller's index alone.
  void SetFinishIndex(std::optional<int> index);
  // GetDHFromRobot fills this table.
  void SetRobotDH(const DHPara& dh);
  // Called on entry of every hook, status hooks included, from the calling thread.
  void SetHookObserver(HookObserver observer);

  int Count(Hook hook) const;
  Calls GetCalls() const;

  // Answers the seed.
  bool SolveInverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& seed,
                              std::vector<double>& q) override;

 protected:
  bool InitMyClass() override;
  bool MyMoveJ(const SingleTrajectoryPoint& point, int& finish_index) override;
  bool MyMoveIt(const Trajectories& trajectories, int& finish_index) override;
  bool MyReset() override;
  bool MyEStop(bool flag) override;
  bool MyRS485Reader(const std::vector<uint8_t>& send_data,
                     std::vector<uint8_t>& rec_data) override;
  bool GetDHFromRobot(DHPara& dh) override;
  bool MyEnableDrag(bool flag) override;
  bool GetInfo(Info& info) override;
  bool GetOtherInfo(Info& info) override;
  bool ContinuousMoveFunc() override;
  bool MyForceP2P(const ForceP2PConfig& config) override;
  bool MyCollisionSet(const std::vector<double>& values) override;
  bool MyMoveCatDiff(const CatTrajectoryDiff& cat_trajectory_diff) override;
  // Counted and recorded; ends the held calls.
  void MyStopMotion() override;

 private:
  struct HookScript {
    bool result = true;
    std::deque<bool> scripted_results;
    std::chrono::milliseconds delay{0};
    bool hold_until_stop = false;
    bool hold_until_cancel = false;
    int count = 0;
  };

  // Counts the call, runs the observer and the delay, and gives the hook's answer. `record`
  // stores the arguments under the lock.
  bool Enter(Hook hook, const std::function<void(Calls&)>& record = {});
  bool Status(Hook hook, Info& info);
  // The scripted reply of `request` behind the placeholders; false when a size is beyond the
  // arm's. Called under the lock.
  bool AnswerLikeTheArm(const std::vector<uint8_t>& request, std::vector<uint8_t>& rec_data) const;
  static size_t StatusIndex(Hook hook);
  HookScript& Script(Hook hook) { return scripts_[static_cast<size_t>(hook)]; }

  mutable std::mutex mutex_;
  std::condition_variable wake_cv_;  // destruction or a stop
  bool closing_ = false;
  int releases_ = 0;  // MyStopMotion and ReleaseHeldCalls calls so far
  std::array<HookScript, kHookCount> scripts_;
  std::array<InfoSource, 2> info_sources_;  // GetInfo, GetOtherInfo
  Rs485Responder rs485_responder_;
  struct ScriptedReply {
    std::vector<uint8_t> request_prefix;
    std::vector<uint8_t> reply;  // with its CRC
  };
  std::vector<ScriptedReply> rs485_replies_;  // latest first
  std::optional<int> finish_index_;
  DHPara robot_dh_;
  HookObserver observer_;
  Calls calls_;
};

}  // namespace test_support

// The state of a real-time controller: the loop thread and its callbacks, the command filter's
// cut-off and history, the end-effector frame, the modes, the packet ids, the real-time
// connection and the UDP command socket.
//
// Threads: the loop thread owns the callbacks, the histories and the conversion while it runs;
// the owner's thread writes them only while no loop runs. The stop flag, the loop state, the
// packet id, the start and motion flags, the abort latch, the ends of the loop and the time-out
// count are atomics; the stored loop exception sits under a mutex of its own, as other threads
// read it. The stop of a motion runs under stopMutex_, so that a stop from the owner never
// overlaps one of the loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "kelmon_sdk/rt_motion_control.h"
#include "kelmon_sdk/types.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "network/rt_motion_udp_service.h"

namespace tarvo {

namespace internal {

// The axis count of the real-time controller constructed last (7 before any): it picks the
// state-field catalogue of the controller's own state reading.
extern std::atomic<int> rtDof;

enum class MotionGeneratorMode : int { idle = 0, joint_position = 1, cartesian_position = 2 };

// The names sent in "mode"; a value outside the table throws std::out_of_range.
const std::string& controllerModeStr(RtControllerMode mode);
const std::string& motionGeneratorModeStr(MotionGeneratorMode mode);

// The receive time-out of "kelmonsdk_config.json" at `path`: {"rt": {"_timeout_": v}} with an
// integer v of 1 to 4 gives v ms, anything else 1 ms, as does a file that does not open. A file
// that is not JSON throws std::runtime_error.
std::chrono::milliseconds readRtTimeout(const std::string& path);

}  // namespace internal

enum class LoopingState : int { idle = 0, running = 1, joining = 2, stopped = 3 };

class MotionControl<MotionControlMode::RtCommand>::Impld {
 public:
  Impld(KService* rtService, DataReceiver* receiver, const std::string& localIp);
  // Ends and joins a running loop; what ended it stays inside.
  ~Impld();
  Impld(const Impld&) = delete;
  Impld& operator=(const Impld&) = delete;

  template <typename Command>
  void setCallback(const std::function<Command()>& callback, bool useStateData);

  void startLoop();
  // Ends the loop at the next cycle boundary (the loop's own end of a finished command).
  void stopLoop();
  // What a stop from the owner's side (stopLoop, stopMove) ends: the loop, or loop and motion.
  enum class OwnerStop { none, loop, motion };
  // stopLoop for the public stops, remembered when it ends a running loop short.
  void stopFromOwner(OwnerStop stop);
  // After startLoop(true)'s wait: only a finished command of the callback ends a blocking loop
  // as arrived. For any other end (a stop from another thread) the motion is stopped, unless
  // that stop does it itself, and RealtimeMotionException "Motion aborted" is thrown.
  void checkArrived();
  // Joins an ended or ending loop and rethrows what ended it.
  void waitLoop();

  // The loop's step for one command of the callback.
  template <typename Command>
  void processCommand(Command&& command);
  void _do_send(JointPosition&& command);
  void _do_send(CartesianPosition&& command);
  void _do_send(Torque&& command);
  void _convertJointMotion(JointPosition& command);
  void _convertCartesianMotion(CartesianPosition& command);
  void _convertTorqueControl(Torque& command);

  // "mode" and "start_move"; RealtimeControlException when either fails. Inside a StartScope:
  // an abort latched before "start_move" is sent ends the start there, the command socket
  // closed; one latched by the time "start_move" is accepted stops the motion at once. Both
  // throw RealtimeMotionException "Motion aborted".
  void startMotion(RtControllerMode mode);
  // Pauses `delay` (cut short by an abort), then "stop_move", the command socket closed and
  // reset. RealtimeMotionException "Failed to stop move" when the stop is refused or the
  // real-time connection is down.
  void stopMotion(std::chrono::nanoseconds delay);
  void sendStop(std::error_code& ec);
  void reset();
  void automaticErrorRecovery(std::error_code& ec);

  // Marks the start of a motion, from startMove's first request to its end: an abort meanwhile is
  // latched and ends the start. Clears a latch left from before.
  class StartScope {
   public:
    explicit StartScope(Impld& loop);
    ~StartScope();
    StartScope(const StartScope&) = delete;
    StartScope& operator=(const StartScope&) = delete;

   private:
    Impld& loop_;
  };

  // See MotionControl::abortMotion.
  bool abort() noexcept;
  // True, once, when an abort has already stopped the motion of the last loop.
  bool takeAbortStop();

  std::uint64_t _makeId() { return ++packetId_; }
  void _resetId() { packetId_.store(1); }

  std::chrono::milliseconds getTimeout() const { return timeout_; }
  std::exception_ptr lastExceptionPtr() const;
  void clearLastException();
  bool isControlling() const { return controlling_.load(); }
  // The loop thread runs its body: what it reads must not change now.
  bool isLooping() const { return loopActive_.load(); }
  std::uint64_t timeoutCycles() const { return timeoutCycles_.load(); }

  bool filterLimitFlag_ = true;
  double cutoffFrequency_ = 100.0;
  std::array<double, 16> endEffectorFrame_ = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // One cycle's receive step: true when a packet came within the time-out.
  std::function<bool()> recvFunc_ = [] { return true; };
  std::function<void()> sendFunc_ = [] {};
  std::chrono::milliseconds timeout_{1};
  int rtPort_ = 0;
  internal::MotionGeneratorMode generatorMode_ = internal::MotionGeneratorMode::idle;
  RtControllerMode controllerMode_ = RtControllerMode::joint_position;
  std::atomic<bool> controlling_{false};
  bool firstCommand_ = true;
  bool useStateData_ = false;
  std::atomic<LoopingState> loopState_{LoopingState::idle};
  std::atomic<bool> stopFlag_{true};
  std::atomic<std::uint64_t> packetId_{1};
  std::thread loopThread_;
  JointPosition lastJointCommand_;
  CartesianPosition lastCartesianCommand_;
  Torque lastTorqueCommand_;
  KService* rtService_;
  DataReceiver* dataReceiver_;
  std::unique_ptr<RtMotionUdpService> udpService_;
  // The controller's axes: joint and torque commands carry at least this many values.
  unsigned short dof_ = 7;

 private:
  void _do_loop();
  // On the loop thread, after its last cycle: the stop of an abort.
  void finishAbort();
  // Converts joint or torque values into outgoing_; `history` is the last command's values.
  void convertValues(const std::vector<double>& values, std::vector<double>& history);
  void storeException(std::exception_ptr exception);

  std::vector<double> outgoing_ = std::vector<double>(7, 0.0);  // the joint or torque packet
  std::exception_ptr lastException_;
  mutable std::mutex exceptionMutex_;  // over lastException_
  std::mutex joinMutex_;               // one thread joins the loop
  std::mutex stopMutex_;               // one stop at a time
  std::mutex pauseMutex_;              // with pauseCv_: the pause an abort cuts short
  std::condition_variable pauseCv_;
  std::atomic<bool> starting_{false};           // a StartScope is open
  std::atomic<bool> loopActive_{false};         // the loop thread runs its body
  std::atomic<bool> abortRequested_{false};     // latched by abort, taken by the stop it causes
  std::atomic<bool> stoppedByAbort_{false};     // the loop's abort stop succeeded
  std::atomic<bool> finishedByCommand_{false};  // the callback's finished command ended the loop
  std::atomic<OwnerStop> ownerStop_{OwnerStop::none};  // a public stop ended the running loop
  std::atomic<std::uint64_t> timeoutCycles_{0};
};

}  // namespace tarvo

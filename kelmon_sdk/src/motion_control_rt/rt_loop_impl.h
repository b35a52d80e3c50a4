// The state of a real-time controller: the loop thread and its callbacks, the command filter's
// cut-off and history, the end-effector frame, the modes, the packet ids, the real-time
// connection and the UDP command socket.
//
// Threads: the loop thread owns the callbacks, the histories and the conversion while it runs;
// the owner's thread writes them only while no loop runs. What is under way (a start, a
// started motion, a running loop), the stops that landed on it and the numbers of the last
// accepted start and loop share one atomic word, changed by compare-exchange, so that a stop
// lands only on what is under way when it comes and never on what begins after it, and the
// loop reads it without a lock. The packet id, the first-command mark, the ends of the loop and
// the time-out count are atomics; the stored loop exception sits under a mutex of its own, as
// other threads read it. The loop thread is created
// and its join taken under joinMutex_, the join itself outside it, so that a stop waiting for a
// loop's end never waits for the next loop. The stop of a motion runs under stopMutex_, one at
// a time; a start does not begin while one runs and sends a stop that failed first, and a loop
// does not begin on a motion a stop is kept for.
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

// The join of the loop thread: `running` from its creation, `joining` once a thread has taken
// its join on itself, `stopped` after the join.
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

  // Starts the loop thread: RealtimeStateException "Attempted to start multiple motions!" while
  // a loop thread is not joined; with state data and the stream not received, or without a
  // started motion, the refusals of the public startLoop, a started motion stopped first. A stop
  // kept meanwhile stops the motion and throws "Motion aborted" (or the stop's failure), as does
  // a motion stopped from another thread before its loop. A thread that cannot be created stops
  // the motion too. With `joinHere` the calling thread takes the loop's join: joinTakenLoop.
  void startLoop(bool joinHere);
  // On the thread that took the loop's join (after startLoop(true), or in awaitLoop): joins it
  // and rethrows what ended it. A motion that exception left started keeps a stop until the
  // joining thread stops it, so that no loop begins on it meanwhile.
  void joinTakenLoop();
  // On the loop thread: ends the loop at this cycle's end (the loop's own end of a finished
  // command).
  void stopLoop() { stopFlag_ = true; }

  // A stop from outside the loop's callback or from it: stopLoop ends the loop, stopMove also
  // the motion.
  enum class OutsideStop { loop, motion };
  // What such a stop found when it landed, and what it must still do.
  struct Landing {
    enum class On { loop, start, motion, nothing, ownLoop } on = On::nothing;
    std::uint32_t motion = 0;  // the number of the last accepted start
    std::uint32_t loop = 0;    // the number of the last loop
    bool joinsLoop = false;    // a loop runs, or ended unjoined: awaitLoop(loop)
  };
  // Lands a stop, in one exchange with what is under way: on a running loop it asks the loop to
  // end at its next cycle boundary and, for stopMove, to stop its motion then; on a start under
  // way, or a started motion whose loop has not begun, it is latched, so that the start carries
  // it out and no loop begins on the motion. From the loop's callback it asks the same of its
  // own loop. Never waits.
  Landing land(OutsideStop stop) noexcept;
  // Waits until loop `loop` has been joined, joining it here unless another thread has taken
  // its join; rethrows what ended it when joined here.
  void awaitLoop(std::uint32_t loop);
  // After the landing (and the loop it found), while no start has been accepted since: tries a
  // stop that failed again, or stops the motion it found while that is started and no loop
  // runs on it, marked so that no loop begins on it; for stopMove also when nothing was started
  // and nothing is under way. RealtimeMotionException "Failed to stop move" when the stop fails.
  void stopFound(const Landing& landing, OutsideStop stop);

  // After startLoop(true)'s wait: only a finished command of the callback ends a blocking loop
  // as arrived. For any other end (a stop from another thread) the motion is stopped, unless
  // that is done, and RealtimeMotionException "Motion aborted" is thrown, or the stop's failure.
  void checkArrived();
  // Before a start's first request, no loop running and no motion started: joins a loop that
  // has ended and was never joined (what ended it is left for hasMotionError until the next
  // loop) and clears its outcome. "Motion aborted" for a stop latched so far; then a stop that
  // failed is sent again, its failure thrown when it fails again.
  void prepareStart();

  // The loop's step for one command of the callback.
  template <typename Command>
  void processCommand(Command&& command);
  void _do_send(JointPosition&& command);
  void _do_send(CartesianPosition&& command);
  void _do_send(Torque&& command);
  void _convertJointMotion(JointPosition& command);
  void _convertCartesianMotion(CartesianPosition& command);
  void _convertTorqueControl(Torque& command);

  // "mode" and "start_move"; RealtimeControlException when either fails, "stop_move" sent
  // after a "start_move" that got no answer (the controller may have started). Inside a
  // StartScope: a stop latched before "start_move" is sent ends the start there, the command
  // socket closed; one latched by the time "start_move" is accepted stops the motion at once.
  // Both throw RealtimeMotionException "Motion aborted".
  void startMotion(RtControllerMode mode);
  // Pauses `delay` (cut short by an abort), then, while a motion is started or its last stop
  // failed, "stop_move", the command socket closed and reset. RealtimeMotionException "Failed to
  // stop move" when the stop is refused or the real-time connection is down.
  void stopMotion(std::chrono::nanoseconds delay);
  void sendStop(std::error_code& ec);
  void automaticErrorRecovery(std::error_code& ec);

  // Marks a start, from a move's entry until its loop runs or the start ends: an abort or a
  // stop from another thread meanwhile is latched and ends the start. Scopes nest on the
  // starting thread (a blocking move's and its startMove's). The outermost waits for a stop
  // under way; when it closes without a loop, a stop latched for its started motion is carried
  // out, marked as stopMove's before a loop.
  class StartScope {
   public:
    explicit StartScope(Impld& loop);
    ~StartScope();
    StartScope(const StartScope&) = delete;
    StartScope& operator=(const StartScope&) = delete;

   private:
    Impld& loop_;
  };

  // Between the requests of a start, nothing started yet: a stop latched so far closes the
  // command socket and throws RealtimeMotionException "Motion aborted".
  void endStartIfLatched();

  // See MotionControl::abortMotion.
  bool abort() noexcept;
  // Takes the stop latched for what is under way: true when there was one.
  bool takeLatch() noexcept;
  // True, once, when the loop that ended last has stopped its motion itself (an abort, a
  // silent controller, a stopMove).
  bool takeLoopStop();
  // The loop that ended last was ended by an abort.
  bool endedByAbort() const { return endedByAbort_.load(); }

  std::uint64_t _makeId() { return ++packetId_; }
  void _resetId() { packetId_.store(1); }

  std::chrono::milliseconds getTimeout() const { return timeout_; }
  std::exception_ptr lastExceptionPtr() const;
  void clearLastException();
  bool isControlling() const { return (phase_.load() & kStarted) != 0; }
  // The loop thread runs its body: what it reads must not change now.
  bool isLooping() const { return (phase_.load() & kLooping) != 0; }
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
  std::atomic<bool> firstCommand_{true};
  bool useStateData_ = false;
  std::atomic<std::uint64_t> packetId_{1};
  JointPosition lastJointCommand_;
  CartesianPosition lastCartesianCommand_;
  Torque lastTorqueCommand_;
  KService* rtService_;
  DataReceiver* dataReceiver_;
  std::unique_ptr<RtMotionUdpService> udpService_;
  // The controller's axes: joint and torque commands carry at least this many values.
  unsigned short dof_ = 7;

 private:
  // The bits of phase_: what is under way, the stops that landed on it, and the numbers of the
  // last accepted start (32 bits) and loop (22 bits), so that a stop acts only on what it found.
  using Phase = std::uint64_t;
  static constexpr Phase kStarting = 1;  // a StartScope is open
  static constexpr Phase kStarted = 2;   // "start_move" accepted, no stop since
  static constexpr Phase kLooping = 4;   // the loop thread runs its body
  static constexpr Phase kUnderWay = kStarting | kStarted | kLooping;
  static constexpr Phase kLatched = 8;        // an abort, or a stop kept for a start or motion
  static constexpr Phase kLoopStop = 16;      // the running loop ends at its next boundary
  static constexpr Phase kMotionStop = 32;    // ... and stops its motion then
  static constexpr Phase kUnjoined = 64;      // the last loop has ended and awaits its join
  static constexpr Phase kStoppedAway = 128;  // a stop from outside ended the motion, no loop on it
  static constexpr Phase kStopOwed = 256;     // the last stop failed (or got no answer)
  static constexpr unsigned kFlagBits = 10;
  static constexpr unsigned kMotionBits = 32;
  static constexpr unsigned kLoopBits = 64 - kFlagBits - kMotionBits;
  static constexpr unsigned kMotionShift = kFlagBits;
  static constexpr unsigned kLoopShift = kFlagBits + kMotionBits;
  static constexpr Phase kMotionMask = (Phase{1} << kMotionBits) - 1;
  static constexpr Phase kLoopMask = (Phase{1} << kLoopBits) - 1;
  static std::uint32_t motionOf(Phase phase) {
    return static_cast<std::uint32_t>((phase >> kMotionShift) & kMotionMask);
  }
  static std::uint32_t loopOf(Phase phase) {
    return static_cast<std::uint32_t>((phase >> kLoopShift) & kLoopMask);
  }
  static_assert(std::atomic<Phase>::is_always_lock_free, "the loop reads phase_ without a lock");
  static Phase withNextMotion(Phase phase);
  static Phase withNextLoop(Phase phase);
  static bool stopDue(Phase phase) { return (phase & (kStarted | kStopOwed)) != 0; }

  // Latches a stop while anything is under way; false otherwise.
  bool latch() noexcept;
  bool latched() const { return (phase_.load() & kLatched) != 0; }
  // Clears `bits` and sets `marks`; once nothing is under way any more, a latch goes with it.
  void leave(Phase bits, Phase marks = 0) noexcept;
  void openStart();
  void closeStart() noexcept;
  // The start hands over to the loop: the number of the loop, or why it may not begin.
  enum class Entry { loop, latched, stoppedAway, notStarted };
  Entry enterLoop(std::uint32_t& loop) noexcept;
  // Under stopMutex_: "stop_move", the socket closed, reset, `marks` set with the motion's end;
  // the failure when the stop failed.
  std::exception_ptr stopLocked(Phase marks);
  // Under stopMutex_: stopLocked of a motion a stop from outside ends, marked kStoppedAway; its
  // failure kept for startLoop.
  std::exception_ptr stopAwayLocked();
  void clearOutcome();

  void _do_loop();
  // On the loop thread, after its last cycle: the stop of an abort, a stopMove or a silent
  // controller, and the loop's end, in one exchange with the stops landing meanwhile.
  void finishLoop(bool silent);
  // Converts joint or torque values into outgoing_; `history` is the last command's values.
  void convertValues(const std::vector<double>& values, std::vector<double>& history);
  void storeException(std::exception_ptr exception);

  std::vector<double> outgoing_ = std::vector<double>(7, 0.0);  // the joint or torque packet
  bool stopFlag_ = true;  // the loop thread's own end; the owner's between loops
  std::exception_ptr lastException_;
  mutable std::mutex exceptionMutex_;  // over lastException_
  std::thread loopThread_;
  std::mutex joinMutex_;  // over loopThread_'s creation and the taking of its join
  std::condition_variable joinedCv_;
  std::uint32_t threadLoop_ = 0;  // the number of the loop in loopThread_; under joinMutex_
  LoopingState loopState_ = LoopingState::idle;  // of loopThread_; under joinMutex_
  std::mutex stopMutex_;                         // one stop at a time, and no start meanwhile
  std::exception_ptr stoppedAwayFailure_;        // the failure of that stop; under stopMutex_
  std::mutex pauseMutex_;                        // with pauseCv_: the pause an abort cuts short
  std::condition_variable pauseCv_;
  std::atomic<Phase> phase_{0};
  int startScopes_ = 0;                         // open StartScopes; the starting thread's
  std::atomic<bool> loopStoppedMotion_{false};  // the loop's own stop of its motion succeeded
  std::atomic<bool> endedByAbort_{false};       // an abort ended the loop
  std::atomic<bool> finishedByCommand_{false};  // the callback's finished command ended the loop
  std::atomic<std::uint64_t> timeoutCycles_{0};
};

}  // namespace tarvo

// The state of a real-time controller: the loop thread and its callbacks, the command filter's
// cut-off and history, the end-effector frame, the modes, the packet ids, the real-time
// connection and the UDP command socket.
//
// Threads: the loop thread owns the callbacks, the histories and the conversion while it runs;
// the owner's thread writes them only while no loop runs and no other thread's start is under
// way. One thread at a time owns a start, from the entry of its start call to its end. What is
// under way (a start, a started motion or one whose stop is owed, a running loop, a
// disconnection), the stops kept for them and the numbers of the start attempts, accepted
// starts and loops sit under one mutex, taken by every transition outside the loop's cycles (a
// start's steps, a stop and its answer, a loop's entry, end and join) and never held across a
// request, a join or a call into the program. A stop asked of a running loop is
// one atomic word, the loop's number and what it asks, which the loop reads each cycle without
// a lock; one asked of an older loop never reaches a newer one. One "stop_move" is in flight
// at a time; a start, a loop's entry and another stop wait for its answer.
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
// its join, `stopped` after the join.
enum class LoopingState : int { idle = 0, running = 1, joining = 2, stopped = 3 };

class MotionControl<MotionControlMode::RtCommand>::Impld {
 public:
  // `service` is the main service, whose logger the controller writes to.
  Impld(const KService& service, KService* rtService, DataReceiver* receiver,
        const std::string& localIp);
  // Ends a running loop, which stops its motion, and joins it; else stops a started motion, or
  // sends the stop that is owed, once. What ended the loop and what the stop met stay inside.
  ~Impld();
  Impld(const Impld&) = delete;
  Impld& operator=(const Impld&) = delete;

  template <typename Command>
  void setCallback(const std::function<Command()>& callback, bool useStateData);

  // Starts the loop thread: RealtimeStateException "Attempted to start multiple motions!" while
  // a loop thread is not joined; with state data and the stream not received, or without a
  // started motion, the refusals of the public startLoop, a started motion stopped first. A stop
  // kept for the motion stops it and throws "Motion aborted" (or the stop's failure), as does a
  // motion stopped from another thread before its loop; a stop owed throws its failure. A thread
  // that cannot be created stops the motion too. With `joinHere` the calling thread takes the
  // loop's join: joinTakenLoop.
  void startLoop(bool joinHere);
  // On the thread that took the loop's join (after startLoop(true), or in awaitLoop): joins it
  // and rethrows what ended it. A motion that exception left started keeps a stop until the
  // joining thread stops it, so that no loop begins on it meanwhile.
  void joinTakenLoop();
  // On the loop thread: ends the loop at this cycle's end (the loop's own end of a finished
  // command).
  void stopLoop() { ownEnd_ = true; }

  // A stop from outside the loop's callback or from it: stopLoop ends the loop, stopMove also
  // the motion.
  enum class OutsideStop { loop, motion };
  // What such a stop found when it landed.
  struct Landing {
    enum class On { loop, start, motion, nothing, ownLoop } on = On::nothing;
    std::uint64_t motion = 0;  // the number of the last accepted start
    std::uint64_t loop = 0;    // the number of the last loop
    std::uint64_t start = 0;   // the number of the last start attempt
    bool joinsLoop = false;    // a loop runs, or ended unjoined: awaitLoop(loop)
    bool awaitsStart = false;  // on a start whose "start_move" is in flight
  };
  // Lands a stop on what is under way: a running loop is asked to end at its next cycle
  // boundary and, for stopMove, to stop its motion then; a start with nothing started and
  // nothing owed keeps it, and the stop is done unless the start's "start_move" has gone out;
  // a started motion, or one whose stop is owed, keeps it (no loop begins on it, and a start
  // beside it goes no further) for stopFound. From the loop's callback it asks the same of its
  // own loop. Never waits for a request.
  Landing land(OutsideStop stop);
  // Waits until loop `loop` has been joined, joining it here unless another thread has taken
  // its join; rethrows what ended it when joined here.
  void awaitLoop(std::uint64_t loop);
  // After the landing (and the loop it found), while no start has been accepted since: waits
  // for a stop in flight, then tries a stop that failed again, or stops the motion it found
  // while that is started and no loop runs on it; for stopMove also when nothing was under way
  // ("stop_move" sent, nothing owed when refused). On a start whose "start_move" was in
  // flight, waits for its answer and the stop the start then owes its motion. Throws
  // RealtimeMotionException "Failed to stop move" when the stop fails.
  void stopFound(const Landing& landing, OutsideStop stop);
  // For a stop that landed on a start whose "start_move" was in flight: waits until its answer
  // and the stop it owes after it are done; the failure of that stop when it is owed.
  void awaitStartAnswer(const Landing& landing);

  // After a blocking loop's fault that did not stop its motion: stops it; when that fails,
  // RealtimeMotionException with the stop's failure followed by the fault's text.
  void stopAfterFault(const std::exception_ptr& fault);
  // After startLoop(true)'s wait: only a finished command of the callback ends a blocking loop
  // as arrived. For any other end (a stop from another thread) the motion is stopped, unless
  // that is done, and RealtimeMotionException "Motion aborted" is thrown, or the stop's failure.
  void checkArrived();
  // Whether a start may go on: false beside a started motion or a running loop.
  bool mayStart() const;
  // Before a start's first request: joins a loop that has ended and was never joined (what
  // ended it is left for hasMotionError until the next loop), waits for a stop in flight, then
  // sends a stop that failed, its failure thrown when it fails again. A stop kept for the start
  // ends it before and after that: "Motion aborted", or the failure of the stop still owed.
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
  // StartScope: a stop kept before "start_move" is sent ends the start there, the command
  // socket closed; one kept by the time "start_move" is accepted stops the motion at once.
  // Both throw RealtimeMotionException "Motion aborted" (or the stop's failure). A stop that
  // landed while "start_move" was in flight waits until the answer and that stop are done.
  void startMotion(RtControllerMode mode);
  // Pauses `delay` (cut short by an abort of the running loop), then, while a motion is started
  // or its stop is owed, "stop_move", the command socket closed and reset.
  // RealtimeMotionException "Failed to stop move" when the stop is refused, unanswered, or
  // cannot be sent on the real-time connection.
  void stopMotion(std::chrono::nanoseconds delay);
  void sendStop(std::error_code& ec);
  void automaticErrorRecovery(std::error_code& ec);
  // Once no stop or start is in flight, and unless a loop runs (loopRuns, nothing done): marks
  // the disconnection, then, the lock released, stops the real-time connection and the command
  // socket; a start meanwhile is refused. Beside another marked disconnection it waits for that
  // one's end (otherUnderWay when the request's time-out passes first), but on a link's I/O
  // thread, the connection's handler that the other may be waiting for, it returns at once.
  enum class Disconnection { done, loopRuns, otherUnderWay };
  Disconnection disconnect();
  // Waits until no disconnection is under way, those that begin meanwhile included, within the
  // request's time-out: false when one still is, and at once on a link's I/O thread.
  bool awaitDisconnections();

  // The ownership of a start, from the entry of a start call (startMove, startLoop, a blocking
  // move) to its end: a start of another thread that enters meanwhile is refused at its entry,
  // and an abort or a stop from another thread meanwhile is kept for the owner's call. Scopes
  // nest on the owning thread (a blocking move's, its startMove's and its startLoop's). When
  // the outermost closes, a stop kept for the started motion whose loop has not begun is
  // carried out, marked as a stop from outside.
  class StartScope {
   public:
    // A start of a motion (startMove, a blocking move), or of the loop on a started one.
    enum class Of { motion, loop };
    StartScope(Impld& loop, Of of);
    ~StartScope();
    StartScope(const StartScope&) = delete;
    StartScope& operator=(const StartScope&) = delete;

    enum class Refusal { none, anotherStart, disconnection };
    Refusal refusal() const { return refusal_; }
    // Throws the refusal at the entry: RealtimeStateException "Attempted to start multiple
    // motions!" beside another thread's start, RealtimeControlException while the real-time
    // connection is being stopped.
    void requireOwnership() const;

   private:
    Impld& loop_;
    Refusal refusal_ = Refusal::none;
  };

  // Between the requests of a start, nothing started yet: a stop kept so far closes the
  // command socket and throws RealtimeMotionException "Motion aborted".
  void endStartIfKept();

  // See MotionControl::abortMotion.
  bool abort() noexcept;
  // True, once, when the loop that ended last has stopped its motion itself (an abort, a
  // silent controller, a stopMove).
  bool takeLoopStop();

  std::uint64_t _makeId() { return ++packetId_; }
  void _resetId() { packetId_.store(1); }

  std::chrono::milliseconds getTimeout() const { return timeout_; }
  // An exception ended the loop, and no stop of its motion has succeeded since.
  bool hasMotionError() const;
  void clearMotionError();
  // What the loop reads must not change now: a loop runs, or another thread's start is under
  // way (its loop may begin on what it has set).
  bool loopInputBusy() const;
  // Runs `write`, of what the loop reads, unless loopInputBusy (false then); no loop begins
  // meanwhile.
  template <typename Write>
  bool unlessLoopInputBusy(Write&& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loopInputBusyLocked()) return false;
    write();
    return true;
  }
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
  const KService& service_;
  KService* rtService_;
  DataReceiver* dataReceiver_;
  std::unique_ptr<RtMotionUdpService> udpService_;
  // The controller's axes: joint and torque commands carry at least this many values.
  unsigned short dof_ = 7;

 private:
  using Lock = std::unique_lock<std::mutex>;
  // The motion of the last start: none (stopped, or never started), started ("start_move"
  // accepted, no stop since), or owed (its stop failed, or its "start_move" got no answer).
  enum class MotionState { none, started, owed };
  // How the loop that ended last ended.
  struct LoopEnd {
    std::exception_ptr exception;  // what ended it, its join's to rethrow
    bool byCommand = false;        // the callback's finished command
    bool stoppedMotion = false;    // it stopped its motion itself
  };
  // What loopStop_ asks of the loop whose number it carries above these bits.
  static constexpr std::uint64_t kEndLoop = 1;
  static constexpr std::uint64_t kAbortLoop = 2;
  static constexpr unsigned kRequestBits = 2;

  // What keeps a loop from beginning on the motion of the last start.
  enum class LoopRefusal { none, stopKept, stopOwed, stoppedAway, notStarted };
  LoopRefusal loopRefusal() const;
  // Under the lock: the last loop's thread runs or ended, and nobody has joined it yet.
  bool loopUnjoined() const {
    return loopState_ == LoopingState::running || loopState_ == LoopingState::joining;
  }
  void askLoop(std::uint64_t what);
  bool loopAsked(std::uint64_t loop, std::uint64_t what) const {
    const std::uint64_t request = loopStop_.load();
    return (request >> kRequestBits) == loop && (request & what) != 0;
  }
  void waitForStopInFlight(Lock& lock);
  // Under the lock, no stop in flight: "stop_move" (tried whenever the connection holds a link
  // that may carry it), the socket closed and reset on success. With `owes`, a failure leaves
  // the stop owed; the failure is returned.
  std::exception_ptr stopLocked(Lock& lock, bool owes = true);
  // Under the lock: the failure of the last stop, as an exception of its own, so that threads
  // never share one.
  std::exception_ptr lastStopFailure() const;
  void takeKeptStart(Lock& lock);
  // Under the lock: a stop is kept for the current start attempt; it is taken.
  bool takeKeptStartLocked();
  bool loopInputBusyLocked() const {
    return looping_ || (startScopes_ > 0 && startThread_ != std::this_thread::get_id());
  }
  void closeStart() noexcept;
  // Under the lock, once the current start's "start_move" and the stop it owes after it are
  // done: a stop waiting on them goes on.
  void answerStart();

  void _do_loop();
  // On the loop thread, after its last cycle: the stop of an abort, a stopMove or a silent
  // controller, and the loop's end.
  void finishLoop(bool silent);
  // Converts joint or torque values into outgoing_; `history` is the last command's values.
  void convertValues(const std::vector<double>& values, std::vector<double>& history);

  std::vector<double> outgoing_ = std::vector<double>(7, 0.0);  // the joint or torque packet
  // The loop thread's own: its number, its end and stop asked by its callback, what ended a
  // cycle, and whether its finished command ended it.
  std::uint64_t threadLoop_ = 0;
  bool ownEnd_ = true;
  bool ownMotionStop_ = false;
  std::exception_ptr fault_;
  bool finishedByCommand_ = false;
  std::atomic<std::uint64_t> loopStop_{0};
  std::thread loopThread_;
  std::atomic<std::uint64_t> timeoutCycles_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t motion_ = 0;  // accepted starts
  MotionState motionState_ = MotionState::none;
  std::string stopFailureText_;                  // the text of the last stop's failure
  std::uint64_t stopFailed_ = 0;                 // and its number among stops
  std::uint64_t stops_ = 0;                      // stops tried
  bool stopping_ = false;                        // a "stop_move" is in flight
  std::uint64_t starts_ = 0;                     // start attempts marked
  std::thread::id startThread_;                  // of the marked start, while one is
  int startScopes_ = 0;                          // its open scopes
  std::uint64_t keptStart_ = 0;                  // a stop kept for this start attempt
  std::uint64_t startRequested_ = 0;             // the attempt whose "start_move" went out
  std::uint64_t startAnswered_ = 0;              // the attempt whose "start_move" is done
  bool disconnecting_ = false;                   // the real-time connection is being stopped
  int disconnections_ = 0;                       // disconnect calls under way
  std::uint64_t keptMotion_ = 0;                 // a stop kept for this motion
  std::uint64_t loops_ = 0;                      // loops begun
  LoopingState loopState_ = LoopingState::idle;  // of loop loops_
  bool looping_ = false;                         // its thread runs its body
  bool motionStopAsked_ = false;                 // a stopMove landed on the running loop
  LoopEnd loopEnd_;
  bool motionError_ = false;  // hasMotionError's
};

}  // namespace tarvo

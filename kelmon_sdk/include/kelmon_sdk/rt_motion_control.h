// The real-time motion controllers: a control loop that, in every cycle the arm controller
// paces, receives the controller's state or error packet, asks the caller's callback for the
// next command, filters and checks it, and sends it as one UDP command packet; around it the
// start and stop of a motion on the controller's real-time connection and the controller-side
// settings of real-time motions.
//
// A robot object creates its one controller in real-time command mode and hands it out as a
// std::weak_ptr (Cobot<DoF>::getRtMotionController, StandardRobot::getRtMotionController).
// The controller uses the robot's real-time connection and state receiver through plain
// pointers: a caller that locked the weak pointer releases it before the robot is destroyed.
//
// One motion: startMove(mode) (after the settings), setControlLoop(callback, priority,
// useStateData), startLoop(true). The callback runs on the loop thread; it ends the motion by
// returning a command marked with setFinished, which is not sent: the loop pauses 400 ms,
// sends "stop_move", closes its command socket and ends. A stopLoop or stopMove from the
// callback ends its loop at this cycle's end, that cycle's command sent, without a join;
// after stopMove the loop then stops the motion ("stop_move") itself.
// A command that cannot be sent safely (non-finite values, a pose that is no homogeneous
// transformation, fewer joint or torque values than the arm has axes, the wrong command type
// for the mode) ends the loop with an exception; so do error flags in a received packet and
// anything the callback throws. startLoop(true) then stops the motion and rethrows it.
//
// Threads: abortMotion (an emergency stop), stopMove and stopLoop may be called from any thread
// at any time, the loop's callback and the real-time link's handler included. One thread at a
// time owns a start: a start call (startMove, startLoop, a blocking move) that enters while
// another thread's start call is under way is refused at its entry ("Attempted to start
// multiple motions!"), and nothing of it starts later. A stop lands on what is under way when
// it comes, never on what begins after it:
// - a running loop ends at its next cycle, and after stopMove stops its motion; an owner
//   blocking in startLoop(true) or in a blocking move then throws "Motion aborted", or "Failed
//   to stop move" when the stop fails;
// - a start with nothing started and nothing owed (a blocking move from its entry, or
//   startMove, until "start_move" is answered) keeps the stop: the start ends with "Motion
//   aborted", its motion stopped once "start_move" was accepted. Before "start_move" has gone
//   out the stop returns at once; after, it waits (within the request's time-out) for the
//   answer and for that stop, and throws "Failed to stop move" when the stop fails;
// - a started motion whose loop has not begun, or one whose stop is owed, whatever start stands
//   beside it, is the motion the stop found: no loop begins on it and the start goes no
//   further; the stop waits for a stop in flight, stops the motion (or tries the owed stop
//   again) and returns only when the controller took it, else throws "Failed to stop move".
//   startLoop on that motion then throws "Motion aborted", or the stop's failure.
// One "stop_move" is in flight at a time: a start and a loop's entry wait for its answer, and a
// start sends a stop that failed before anything else, refused with "Failed to stop move" when
// it fails again. setControlLoop, setFilterLimit, setEndEffectorFrame and disconnectNetwork
// write what the loop reads: while a loop runs they refuse (RealtimeStateException, false, 258,
// nothing done), and so do the first three while another thread's start is under way. No lock
// is held while the library calls the program (the callback, a link handler), so either may
// call any of the stops, abortMotion and disconnectNetwork. The README's client-library section
// tabulates what a stop reports in each window.
//
// A loop on state data keeps the robot's state receiver to itself: while it runs, both
// stopReceiveRobotState (this controller's and the robot's) refuse, nothing done and a line
// logged; both updateRobotState throw RealtimeStateException; the robot's disconnectFromRobot
// refuses with -20 and its connectToRobot throws RealtimeStateException (266 in the error-code
// form). getStateData reads what the loop decodes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kelmon_sdk/base_motion_control.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

class KService;
class DataReceiver;

enum class RtControllerMode : int {
  joint_position = 0,
  cartesian_position = 1,
  joint_impedance = 2,
  cartesian_impedance = 3,
  torque = 4
};

template <>
class MotionControl<MotionControlMode::RtCommand> : public BaseMotionControl {
 public:
  // Binds the command socket (the real-time connection's port, or any free one), starts the
  // real-time connection (NetworkException when it does not come up), reads the receive
  // time-out from "kelmonsdk_config.json" in the working directory ({"rt": {"_timeout_": v}},
  // an integer v of 1 to 4 milliseconds; 1 ms otherwise; a file that is not JSON throws) and
  // announces the command port ("eci.port" {"rt_in": port}; a failure is only logged).
  MotionControl(std::shared_ptr<KService> service, KService* rtService, DataReceiver* receiver,
                const std::string& localIp);
  // Ends a running loop, which stops its motion, and joins it; else stops a started motion, or
  // sends the stop that is owed, once, with the request's time-out. Reports nothing.
  ~MotionControl() override;

  // The loop's callback, for Command JointPosition, CartesianPosition or Torque; with
  // `useStateData` each cycle waits for a state packet, otherwise for an error packet. First
  // puts the calling thread under SCHED_FIFO at `priority` on a real-time kernel (the loop
  // thread inherits it); ArgumentException outside 0 to 90, the callback unchanged.
  // RealtimeStateException "Attempted to start multiple motions!" while a loop runs or another
  // thread's start is under way.
  template <typename Command>
  void setControlLoop(const std::function<Command()>& callback, int priority = 0,
                      bool useStateData = false);
  // Starts the loop thread; with `blocking` waits for its end, and when an exception ended it,
  // stops the motion and rethrows it. A blocking loop returns normally only when its
  // callback's finished command ended it: one ended by stopLoop or stopMove from another
  // thread throws RealtimeMotionException "Motion aborted", its motion stopped ("Failed to stop
  // move" when that stop fails), and so does one whose motion such a stop ended before the loop
  // began. More than 100 cycles in a row without a word of the controller end a loop whose
  // callback does not end it in that cycle: RealtimeMotionException "Have not received status
  // feedback ...". A loop on state data hears the controller through its state packets; any
  // other loop through its error packets and through every state packet that the state
  // stream's reader (updateRobotState) decodes meanwhile, so that a stream nobody reads keeps
  // no motion alive. A loop ended by an abort, a stopMove or a silent controller stops its
  // motion itself, blocking or not. RealtimeStateException before startMove ("Start move has
  // not been called"), with state data before the state stream runs ("Not start receiving
  // data", the started motion stopped; a start or stop of the stream under way is waited for
  // as a stop of it waits), and while an earlier loop was not joined or another
  // thread's start is under way ("Attempted to start multiple motions!"; a blocking loop is a
  // start until it returns); RealtimeControlException while disconnectNetwork stops the
  // real-time connection. A blocking loop whose motion the stop after its end fails to stop
  // throws "Failed to stop move", followed by what ended the loop in parentheses; a loop thread
  // that cannot be created stops the motion.
  void startLoop(bool blocking = true);
  // Ends the loop at the next cycle and joins it, or waits for the join of the owner blocking
  // in startLoop(true); rethrows what ended it, after a stop. A started motion whose loop has
  // not begun it stops as stopMove does, and a start whose "start_move" is in flight it waits
  // for as stopMove does.
  void stopLoop();
  // Ends a running loop, which then stops the motion, and waits for it as stopLoop does; else
  // stops the motion at once ("stop_move" also when none is started, and a refusal then leaves
  // nothing owed). Beside a start whose "start_move" is in flight, waits for its answer and for
  // the start's stop of what it began. Rethrows what ended the loop. RealtimeMotionException
  // "Failed to stop move" when the stop is refused or the real-time connection is down; the
  // next stopMove, or the next start, tries again.
  void stopMove();
  // "recover_error" on the real-time connection.
  void automaticErrorRecovery(std::error_code& ec) noexcept;
  // Whether an exception that ended the loop is held.
  bool hasMotionError() const noexcept;
  // Starts the real-time connection again, once no disconnectNetwork is under way: it waits
  // for those at most the request's time-out, then fails with 263, nothing done; from a link's
  // handler it does not wait (256). Beside another start of the connection (another
  // reconnection, the robot's start of the state stream) it waits for that one and answers its
  // outcome; a disconnection meanwhile makes it fail (256).
  void reconnectNetwork(std::error_code& ec) noexcept;
  // Once no stop or start is in flight, stops the real-time connection and the command
  // socket; nothing while a loop runs. Holds no lock while the connection's end runs its
  // handler, which may call this controller; a start meanwhile is refused. Beside another
  // disconnection it returns once that one has ended, waiting at most the request's
  // time-out; from a link's handler, which that one may be waiting for, at once.
  void disconnectNetwork() noexcept;

  // From any thread, touching no socket: while a motion is being started or is started, or a
  // loop runs, latches an abort and returns true (false otherwise). At the next cycle boundary,
  // or cutting the pause after a finished command short, the loop sends nothing more, stops the
  // motion at once and ends with RealtimeMotionException "Motion aborted"; a start under way
  // ends with the same (its motion stopped once "start_move" was accepted), and so does the
  // startLoop of a started motion whose loop has not begun.
  bool abortMotion() noexcept;
  // The longest wait for a packet in one cycle; a trajectory's period must not be shorter.
  std::chrono::milliseconds getTimeout() const noexcept;
  // Cycles of the running (or last) loop in which no packet came within the time-out; any
  // thread, the callback included.
  std::uint64_t timeoutCycles() const noexcept;

  // State reading through the robot's state receiver, shared with the robot's own. A start
  // or stop of the stream holds no lock while it runs: beside another one under way it waits
  // for its end (a link's handler does not: a start is refused, a stop is kept for the start
  // under way, which ends the stream at its end and fails), and a read meanwhile finds the
  // stream not received.
  // Asks the controller to publish `fields` (published every 1 ms) and waits for the first
  // packet; an empty list is only logged, the same fields again are a no-op.
  // RealtimeStateException while other fields are received, when no packet comes or beside a
  // start or stop it cannot wait for; RealtimeControlException when the controller or the
  // receiver refuses.
  void startReceiveRobotState(const std::vector<std::string>& fields);
  // "eci.pub.stop" and the receiver closed, while receiving; refused while a loop on state data
  // runs; kept for a start it cannot wait for, as the robot's.
  void stopReceiveRobotState() noexcept;
  // Drops queued packets, then decodes one that comes within 3 ms. RealtimeStateException
  // unless receiving and while a loop on state data runs, RealtimeMotionException for a packet
  // with an error flag.
  void updateRobotState();
  // 0, or -1 for a name not received or not of type T (std::uint8_t, std::uint64_t, double,
  // std::array<double, N> for N 5, 6, 7, 16, std::array<bool, 7>). RealtimeStateException
  // while the receiver's socket is closed.
  template <typename T>
  int getStateData(const std::string& name, T& value);

  // The controller's state, private to the library.
  class Impld;

 protected:
  std::unique_ptr<Impld> impld_;
};

// A real-time controller of an arm of one work type and axis count. Instances: collaborative
// with 5, 6 and 7 axes, industrial with 6.
template <WorkType Type, unsigned short DoF>
class RtMotionControl : public MotionControl<MotionControlMode::RtCommand> {
 public:
  RtMotionControl(std::shared_ptr<KService> service, KService* rtService, DataReceiver* receiver,
                  const std::string& localIp);
  ~RtMotionControl() override;

  // Joins a loop that has ended without being joined, announces the mode's command fields
  // ("eci.fields.in"), reopens the command socket, sets "mode" and sends "start_move".
  // RealtimeStateException while a motion is started, a loop runs or another thread's start
  // is under way; RealtimeControlException while disconnectNetwork stops the real-time
  // connection;
  // RealtimeParameterException for a mode outside the enumeration (and, industrial arms, an
  // impedance or torque mode), nothing sent; RealtimeControlException when a step fails (the
  // call may be repeated; "stop_move" follows a "start_move" that got no answer);
  // RealtimeMotionException "Motion aborted" for an abort or a stop meanwhile, "Failed to stop
  // move" when a stop that failed before, sent first, fails again.
  void startMove(RtControllerMode mode);
  // The loop's low-pass cut-off in Hz: 0 to 1000, 1000 meaning unfiltered (100 at first).
  // False, the cut-off kept, outside that range, for a non-finite value, while a loop runs or
  // while another thread's start is under way.
  // `limit` is only stored.
  bool setFilterLimit(bool limit, double cutoffFrequency) noexcept;
  // "cartesian_limit": each length positive (258), the centre a homogeneous matrix (260).
  void setCartesianLimit(const std::array<double, 3>& length, const std::array<double, 16>& centre,
                         std::error_code& ec) noexcept;
  // "coor": a homogeneous matrix (260); kept locally even when the controller refuses it. 258,
  // nothing sent, while a loop runs or another thread's start is under way.
  void setEndEffectorFrame(const std::array<double, 16>& frame, std::error_code& ec) noexcept;
  // "load", after "sys.info": -10141 for a negative mass or one above a positive rated
  // payload, 258 for a non-finite value; nothing sent then.
  void setLoad(const Load& load, std::error_code& ec) noexcept;

  // Blocking moves: each plans its profile, starts a motion, runs the loop on its own callback
  // and returns once the arm has arrived (about 400 ms after the last command). The speed
  // factor scales the profile's limits (per second 1.0 rad, 1.25 from the fifth joint, 1.0 m
  // or rad along a Cartesian path; 2.5 per s²); the start is taken as the arm's pose.
  // RealtimeParameterException, before anything is logged or sent, for a speed factor that is
  // not positive and finite, a non-finite value, a pose that is no homogeneous transformation
  // with a proper rotation (orthonormal within 1e-5, no reflection),
  // start and target with different arm-angle flags, and (MoveC) points that overlap, lie on
  // one line or give no circle. A move is a start from its entry: refused there ("Attempted to
  // start multiple motions!") beside another thread's start. Errors of the start and the loop
  // pass through, an abort's among them. The caller's scheduling policy and priority are
  // restored on return.
  // Joint move, all joints arriving together.
  void MoveJ(double speed, const std::array<double, DoF>& start,
             const std::array<double, DoF>& target);
  // Straight line; orientation along the shorter great arc, arm angle linearly. Translation,
  // rotation and arm angle take the time of the slowest of them.
  void MoveL(double speed, CartesianPosition& start, CartesianPosition& target);
  // Circular arc from the start through `aux` to the target.
  void MoveC(double speed, CartesianPosition& start, CartesianPosition& aux,
             CartesianPosition& target);
};

// The real-time controller of collaborative arms (5, 6, 7 axes) and its controller-side
// settings. Each setter tests its values (258 at the first out of bounds or non-finite, and
// nothing sent), sends one "set" on the real-time connection and reports its outcome.
template <unsigned short DoF>
class RtMotionControlCobot : public RtMotionControl<WorkType::collaborative, DoF> {
 public:
  using RtMotionControl<WorkType::collaborative, DoF>::RtMotionControl;
  ~RtMotionControlCobot() override;

  // Stiffness per axis, 0 to 3000 on the first three axes (four on 7-axis arms), else 300.
  void setJointImpedance(const std::array<double, DoF>& stiffness, std::error_code& ec) noexcept;
  // 0 to 3000 (translation), 0 to 300 (rotation).
  void setCartesianImpedance(const std::array<double, 6>& stiffness, std::error_code& ec) noexcept;
  // Each 0 < f <= 1000 Hz.
  void setFilterFrequency(double jointFrequency, double cartesianFrequency, double torqueFrequency,
                          std::error_code& ec) noexcept;
  // Within ±60 (force) and ±30 (torque).
  void setCartesianImpedanceDesiredTorque(const std::array<double, 6>& torque,
                                          std::error_code& ec) noexcept;
  // 0 < f <= 1000 Hz.
  void setTorqueFilterCutOffFrequency(double frequency, std::error_code& ec) noexcept;
  // A homogeneous matrix (260) in the world, tool or path frame (259 for any other).
  void setFcCoor(const std::array<double, 16>& frame, FrameType type, std::error_code& ec) noexcept;
  // Collision thresholds per axis, from 75 down to 20 by axis.
  void setCollisionBehaviour(const std::array<double, DoF>& thresholds,
                             std::error_code& ec) noexcept;
};

// The real-time controller of six-axis industrial arms: position modes only.
template <unsigned short DoF>
class RtMotionControlIndustrial : public RtMotionControl<WorkType::industrial, DoF> {
 public:
  using RtMotionControl<WorkType::industrial, DoF>::RtMotionControl;
  ~RtMotionControlIndustrial() override;
};

extern template class RtMotionControl<WorkType::collaborative, 5>;
extern template class RtMotionControl<WorkType::collaborative, 6>;
extern template class RtMotionControl<WorkType::collaborative, 7>;
extern template class RtMotionControl<WorkType::industrial, 6>;
extern template class RtMotionControlCobot<5>;
extern template class RtMotionControlCobot<6>;
extern template class RtMotionControlCobot<7>;
extern template class RtMotionControlIndustrial<6>;

}  // namespace tarvo

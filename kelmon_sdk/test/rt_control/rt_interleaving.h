// Schedules of calls on one real-time controller and its robot from two to four threads, drawn
// from a seed or spelled out, run against the fake controller and judged by the fake's own
// record and by what each call returned or threw.
//
// A schedule: per thread a few calls, each after a cue (a request the fake received, a log
// line, a cycle of the loop's callback, the link handler's hold, another call's return); the
// fake's answers to each "start_move" and "stop_move" (accepted, refused, late, some later than
// the request's time-out, unanswered); the loop's callback (finishing, throwing, holding at a
// cycle until a cue, or making a call of its own); the calls that the real-time link's handler
// makes whenever the link drops and whenever it comes up, and how long it holds the link's I/O
// thread first, and the calls of the main link's handler; whether the state stream runs; and a
// log line that holds its writer until a cue. Every hold and every cue gives way after a short
// fallback, so that a schedule whose cue never comes still ends; the windows are forced where the
// cues come.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_controller.h"

namespace kelmon_test::interleaving {

enum class Call {
  startMove,
  loop,             // setControlLoop, then startLoop(true)
  loopNotBlocking,  // setControlLoop, then startLoop(false)
  moveJ,            // a short joint move from where the arm stands
  moveJRefused,     // a speed factor of -1
  stopMove,
  stopLoop,
  abort,
  disconnect,        // disconnectNetwork, then reconnectNetwork
  loopOnState,       // setControlLoop on the state stream, then startLoop(true)
  setLoop,           // setControlLoop alone
  restartStream,     // stopReceiveRobotState, then startReceiveRobotState again
  dropLinks,         // the fake drops its links, which ends its motion
  errorPacket,       // the fake raises an error flag in its next error packet
  destroy,           // the schedule lets go of the controller: the last holder destroys it
  disconnectOnly,    // disconnectNetwork alone
  reconnect,         // reconnectNetwork alone
  robotStartStream,  // the robot's startReceiveRobotState, which starts the real-time link
  robotUpdate,       // the robot's updateRobotState
  robotStopStream,   // the robot's stopReceiveRobotState
  disconnectRobot,   // the robot's disconnectFromRobot
  connectRobot,      // the robot's connectToRobot, the real-time link left down
  robotEnd,          // the controller let go of, then the robot: the last holder destroys each
};

// What a thread waits for before a call, or a hold for its release: the count-th event of its
// kind since the schedule began.
struct Cue {
  enum class On {
    nothing,
    request,      // the fake received a request named `name`
    line,         // a log line containing `name` was written
    lineHeld,     // the schedule's held log line holds its writer
    cycle,        // the loop's callback ran (cycles of every loop)
    returned,     // call `step` of thread `thread` returned
    handlerHeld,  // the real-time link's handler holds the link's I/O thread
  };
  On on = On::nothing;
  std::string name;
  int count = 1;
  int thread = 0;
  int step = 0;
};

struct Step {
  Call call;
  Cue cue;
};

// The fake's answer to one "start_move" or "stop_move"; `late` ones after `ms`.
struct Reply {
  enum class Kind { accepted, refused, lateAccepted, lateRefused, unanswered };
  Kind kind = Kind::accepted;
  int ms = 0;
  bool late() const { return kind == Kind::lateAccepted || kind == Kind::lateRefused; }
};

// The fake's answers to one request name: `first` in turn, then `rest`.
struct Replies {
  std::vector<Reply> first;
  Reply rest;
};

// The callback of every loop the schedule starts itself (0: not at all). It ends its motion at
// `finishAt`, or at the cap of cycles a loop runs; at `callAt` it makes `call` on the
// controller (a stop, an abort, a disconnection, a start, a read of the robot's state).
struct Callback {
  Callback() = default;
  Callback(int finishAt, int throwAt, int holdAt, Cue holdUntil, int callAt = 0,
           Call call = Call::stopMove)
      : finishAt(finishAt),
        throwAt(throwAt),
        holdAt(holdAt),
        holdUntil(std::move(holdUntil)),
        callAt(callAt),
        call(call) {}

  int finishAt = 0;
  int throwAt = 0;
  int holdAt = 0;
  Cue holdUntil;
  int callAt = 0;
  Call call = Call::stopMove;
};

struct LineHold {
  std::string part;
  int count = 1;
  Cue until;
};

struct Schedule {
  Schedule() = default;
  Schedule(std::vector<std::vector<Step>> threads, Replies starts, Replies stops, Callback callback,
           std::optional<LineHold> lineHold, std::optional<Call> onLinkDrop = std::nullopt,
           bool stream = false, std::optional<Call> onLinkUp = std::nullopt, int handlerHold = 0,
           std::optional<Call> onMainLink = std::nullopt, bool shortChangeBound = false,
           bool linkDown = false)
      : threads(std::move(threads)),
        starts(std::move(starts)),
        stops(std::move(stops)),
        callback(std::move(callback)),
        lineHold(std::move(lineHold)),
        onLinkDrop(onLinkDrop),
        stream(stream),
        onLinkUp(onLinkUp),
        handlerHold(handlerHold),
        onMainLink(onMainLink),
        shortChangeBound(shortChangeBound),
        linkDown(linkDown) {}

  std::vector<std::vector<Step>> threads;
  Replies starts;
  Replies stops;
  Callback callback;
  std::optional<LineHold> lineHold;
  // The call the real-time link's handler makes each time the link drops.
  std::optional<Call> onLinkDrop;
  // The state stream is received from the start ("q_m").
  bool stream = false;
  // The call the real-time link's handler makes each time the link comes up.
  std::optional<Call> onLinkUp;
  // How long, in ms, the handler holds the link's I/O thread each time before its call.
  int handlerHold = 0;
  // The call the main link's handler makes each time that link drops or comes up.
  std::optional<Call> onMainLink;
  // The connection's and the first packet's time-outs cut, so that a start of the stream whose
  // handler holds outlasts its bound (DataReceiver::changeBound).
  bool shortChangeBound = false;
  // The real-time link is down when the threads begin (disconnectNetwork before them).
  bool linkDown = false;
};

// The words a table row spells its cues and answers in ({} is no cue).
inline Cue onRequest(std::string name, int count) {
  return Cue{Cue::On::request, std::move(name), count, 0, 0};
}
inline Cue onLine(std::string part) { return Cue{Cue::On::line, std::move(part), 1, 0, 0}; }
inline Cue onLineHeld() { return Cue{Cue::On::lineHeld, "", 1, 0, 0}; }
inline Cue onCycle(int count) { return Cue{Cue::On::cycle, "", count, 0, 0}; }
inline Cue onReturn(int thread, int step) { return Cue{Cue::On::returned, "", 1, thread, step}; }
inline Cue onHandlerHeld(int count) { return Cue{Cue::On::handlerHeld, "", count, 0, 0}; }
inline Reply accepted() { return Reply{Reply::Kind::accepted, 0}; }
inline Reply refused() { return Reply{Reply::Kind::refused, 0}; }
inline Reply lateAccepted(int ms) { return Reply{Reply::Kind::lateAccepted, ms}; }
inline Reply lateRefused(int ms) { return Reply{Reply::Kind::lateRefused, ms}; }
inline Reply unanswered() { return Reply{Reply::Kind::unanswered, 0}; }

// The log lines a cue or a hold may name.
extern const std::vector<std::string> kLineParts;

// The time-out of every request of a schedule's controller.
inline constexpr std::chrono::milliseconds kRequestTimeout{300};
// What "at once" allows a call that waits for no request: less than any answer it would wait
// for that comes after the time-out.
inline constexpr std::chrono::milliseconds kAtOnce = kRequestTimeout;

std::string nameOf(Call call);

Schedule draw(std::uint64_t seed);

// A schedule that once failed, kept whatever the generator draws.
struct Row {
  const char* name;
  Schedule schedule;
};
extern const std::vector<Row> kOnceFailed;
// The schedule as the C++ of a table row would write it.
std::string spelledOut(const Schedule& schedule);

// Who made a call: a schedule thread (0, 1, ...), the loop's callback, the real-time link's
// handler or the main link's.
inline constexpr int kCallbackThread = -1;
inline constexpr int kHandlerThread = -2;
inline constexpr int kMainHandlerThread = -3;

using Time = std::chrono::system_clock::time_point;

// One call as it was made: on which thread, when it began and returned, and what it heard: ""
// for a normal return, else the exception's text; an abort's result as "true" or "false".
// `firstLine` is when its thread first wrote one of kLineParts during it, a sign that it had
// entered the controller; a stop's `done` when it logged its end ("RtControlT stopMove"),
// before any hold of that line. `heardStop` is the number of the stop whose failure it threw,
// `reconnecting` when its reconnectNetwork began. A disconnection's `disconnected` is when
// disconnectNetwork returned, with the refusal it logged ("refused while the loop runs", or
// "did not end" for another disconnection it gave up waiting for). `receiving` is whether the
// robot's state receiver received the stream when the call returned; for restartStream,
// `stopped` and `receivingAfterStop` are the same for its stop. `stopRefused` when a stop of
// the stream logged that a loop reads it.
struct CallRecord {
  int thread = 0;
  int step = 0;
  Call call = Call::startMove;
  std::thread::id on;
  Time begun;
  Time returned;
  std::optional<Time> firstLine;
  std::optional<Time> done;
  std::string heard;
  std::optional<std::uint64_t> heardStop;
  std::optional<Time> reconnecting;
  std::optional<Time> disconnected;
  bool refusedForLoop = false;
  bool otherDidNotEnd = false;
  std::optional<bool> receiving;
  std::optional<Time> stopped;
  std::optional<bool> receivingAfterStop;
  bool stopRefused = false;
};

// A "start_move" or "stop_move" as the library said it sent it ("sends stop_move 3"), with the
// number of that start attempt or stop.
struct SentLine {
  Time time;
  std::thread::id thread;
  std::string name;
  std::uint64_t number = 0;
};

// The real-time link came up or dropped, as its handler heard it.
struct LinkEvent {
  Time time;
  bool up = false;
};

// One "start_move" or "stop_move" as the fake took it, and the answer it was scripted to give.
struct RequestRecord {
  std::string name;
  Time arrived;
  Reply reply;
  // As the library hears it: taken within its time-out, and when it hears the outcome (for an
  // unanswered request or one answered after the time-out, when the time-out ends).
  bool taken() const;
  Time heardAt() const;
};

// The cycles of one loop's callback, first and last.
struct LoopRecord {
  bool onState = false;
  Time first;
  Time last;
};

// How a run ended, after every call and handler: whether the library's view of each link agreed
// with the fake's live links (at most one) once they had settled, and whether the stream was
// received then; after the clean-up's stops, every stop accepted, whether the fake was at rest.
struct Ending {
  bool robotEnded = false;
  bool controllerEnded = false;
  bool linksSettled = true;
  std::string links;  // the views that did not agree
  std::optional<bool> receiving;
  Time settled;
  bool atRest = true;
};

// Everything a judge reads of one run.
struct Record {
  std::vector<CallRecord> calls;
  std::vector<MotionSpan> motions;
  std::vector<ReceivedCommand> commands;
  std::vector<RequestRecord> requests;
  std::vector<LoopRecord> loops;
  std::vector<Time> streamStops;  // "eci.pub.stop" as the fake received it
  std::vector<Time> fieldsIn;     // "eci.fields.in", which a start sends once it has entered
  std::vector<Time> fieldsOut;    // "eci.fields.out", the first request of a start of the stream
  std::vector<SentLine> sends;
  std::vector<LinkEvent> links;
  // The controller's destruction, on whichever thread let go of it last.
  std::optional<std::pair<Time, Time>> destruction;
  Ending ending;
};

// The longest any call of the schedule may take: the time-outs of the requests it may wait for,
// the answers held back, the holds and cues, and the loops it may wait for.
std::chrono::milliseconds callBound(const Schedule& schedule);

// What the judge makes of a run; each violation is one line. A motion belongs to the call
// whose thread sent its "start_move" (the library's line "sends start_move", the latest before
// the fake took it), and a failed "stop_move" is the stop of the latest "sends stop_move".
// - a call that reports its motion stopped (stopMove, a blocking loop or move returning
//   normally; any call throwing "Motion aborted") leaves in motion no motion whose "start_move"
//   had come when it was called, nor one that a start under way then began (its own, or one of
//   a start that had shown it entered the controller by then: a log line, an "eci.fields.in");
// - a stopMove returns normally only when every stop refused while it ran was followed by one
//   taken, or was thrown by another call that heard that same stop, or was sent during the
//   destruction;
// - an abort returns at once, and so does a stopMove that lands on a start before its
//   "start_move" has gone out, nothing started, owed or in flight and no loop running (the
//   start, beside no other stop or abort, ended "Motion aborted" sending no "start_move"):
//   within kAtOnce, and normally;
// - a reconnection that reports the link up leaves it up until a disconnection asked after the
//   reconnection began, the robot's end of its links, or a drop of the fake's links; one off
//   the links' threads fails with 256 only beside such an end of the link;
// - a disconnectNetwork off the links' threads, not refused, returns with the link down as its
//   handler heard it, unless a reconnection or a start of the stream ran beside it; one on a
//   link's thread never waits for another;
// - a start of the stream that returned normally leaves it received at its return, a stop (the
//   robot's disconnection or connection too) leaves it not received at its return, each unless
//   a stop or a start ran beside it; after a stop the stream is seen received again, beside no
//   start under way, only once a start marked its change (its "eci.fields.out") since the stop
//   began; a start refused beside a change had one beside it; a read throws "Not start
//   receiving data" only once the stream was changed, and returns normally only once one was
//   started;
// - no "start_move" is accepted while the fake is in motion, or asked after the destruction;
// - the destruction leaves nothing in motion that was in motion when it began, unless a stop
//   failed meanwhile or found no link;
// - a blocking move's motion runs the move's own profile: no other callback replaced its own;
// - no "eci.pub.stop" reaches the fake while a loop on the state stream runs;
// - every call ends within callBound;
// - once every call has ended, the library's view of each link agrees with the fake's live
//   links (at most one), and the clean-up's stopMove leaves the fake at rest.
// A motion ends only by a "stop_move" taken or a drop of the links the fake itself made.
std::vector<std::string> judge(const Schedule& schedule, const Record& record);

// Every call and motion, one a line, times from the first call.
std::string described(const Record& record);

struct Outcome {
  std::vector<std::string> violations;  // empty when the judge found nothing
  std::string calls;                    // described
};

// Runs the schedule on a fresh fake controller and controller and judges it. A thread that
// never ends, even with every hold released, is reported and left behind with the run.
Outcome run(const Schedule& schedule);

}  // namespace kelmon_test::interleaving

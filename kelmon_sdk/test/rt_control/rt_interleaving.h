// Schedules of calls on one real-time controller from two or three threads, drawn from a seed
// or spelled out, run against the fake controller and judged by the fake's own record and by
// what each call returned or threw.
//
// A schedule: per thread a few calls, each after a cue (a request the fake received, a log
// line, a cycle of the loop's callback, another call's return); the fake's answers to each
// "start_move" and "stop_move" (accepted, refused, late, unanswered); the loop's callback
// (finishing, throwing, or holding at a cycle until a cue); and a log line that holds its
// writer until a cue. Every hold and every cue gives way after a short fallback, so that a
// schedule whose cue never comes still ends; the windows are forced where the cues come.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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
  disconnect,  // disconnectNetwork, then reconnectNetwork
};

// What a thread waits for before a call, or a hold for its release: the count-th event of its
// kind since the schedule began.
struct Cue {
  enum class On {
    nothing,
    request,   // the fake received a request named `name`
    line,      // a log line containing `name` was written
    lineHeld,  // the schedule's held log line holds its writer
    cycle,     // the loop's callback ran (cycles of every loop)
    returned,  // call `step` of thread `thread` returned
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
  bool fails() const { return kind != Kind::accepted && kind != Kind::lateAccepted; }
};

// The fake's answers to one request name: `first` in turn, then `rest`.
struct Replies {
  std::vector<Reply> first;
  Reply rest;
  bool allFail() const;
};

// The callback of every loop the schedule starts itself (0: not at all). It ends its motion at
// `finishAt`, or at the cap of cycles a loop runs.
struct Callback {
  int finishAt = 0;
  int throwAt = 0;
  int holdAt = 0;
  Cue holdUntil;
};

struct LineHold {
  std::string part;
  int count = 1;
  Cue until;
};

struct Schedule {
  std::vector<std::vector<Step>> threads;
  Replies starts;
  Replies stops;
  Callback callback;
  std::optional<LineHold> lineHold;
};

// The words a table row spells its cues and answers in ({} is no cue).
inline Cue onRequest(std::string name, int count) {
  return Cue{Cue::On::request, std::move(name), count, 0, 0};
}
inline Cue onLine(std::string part) { return Cue{Cue::On::line, std::move(part), 1, 0, 0}; }
inline Cue onLineHeld() { return Cue{Cue::On::lineHeld, "", 1, 0, 0}; }
inline Cue onCycle(int count) { return Cue{Cue::On::cycle, "", count, 0, 0}; }
inline Cue onReturn(int thread, int step) { return Cue{Cue::On::returned, "", 1, thread, step}; }
inline Reply accepted() { return Reply{Reply::Kind::accepted, 0}; }
inline Reply refused() { return Reply{Reply::Kind::refused, 0}; }
inline Reply lateAccepted(int ms) { return Reply{Reply::Kind::lateAccepted, ms}; }
inline Reply lateRefused(int ms) { return Reply{Reply::Kind::lateRefused, ms}; }
inline Reply unanswered() { return Reply{Reply::Kind::unanswered, 0}; }

// The log lines a cue or a hold may name.
extern const std::vector<std::string> kLineParts;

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

// One call as it was made: when it began and returned, and what it heard: "" for a normal
// return, else the exception's text; an abort's result as "true" or "false".
struct CallRecord {
  int thread = 0;
  int step = 0;
  Call call = Call::startMove;
  std::chrono::system_clock::time_point begun;
  std::chrono::system_clock::time_point returned;
  std::string heard;
};

// What the judge makes of the calls and of the fake's record of motions and commands:
// - a call that reports its motion stopped (stopMove, a blocking loop or move returning
//   normally; any call throwing "Motion aborted") leaves no motion in motion that it knew of
//   when it began (the fake had a command of it, or a startMove returned it), nor one it
//   started itself;
// - when every "stop_move" fails, a stopMove returns normally only beside a start under way,
//   and no blocking loop or move returns normally;
// - no "start_move" is accepted while the fake is in motion.
// Each violation is one line.
std::vector<std::string> judge(const Schedule& schedule, const std::vector<CallRecord>& calls,
                               const std::vector<MotionSpan>& motions,
                               const std::vector<ReceivedCommand>& commands);

// Every call and motion, one a line, times from the first call.
std::string described(const std::vector<CallRecord>& calls, const std::vector<MotionSpan>& motions);

struct Outcome {
  std::vector<std::string> violations;  // empty when the judge found nothing
  std::string calls;                    // described
};

// Runs the schedule on a fresh fake controller and controller and judges it; every thread must
// end. One that never does, even with every hold released, aborts the process after printing
// the schedule (it cannot be joined).
Outcome run(const Schedule& schedule);

}  // namespace kelmon_test::interleaving

// Drawing a schedule from a seed, and spelling one out as a table row.
#include <random>
#include <sstream>

#include "rt_interleaving.h"

namespace kelmon_test::interleaving {

// Both the onLine cues and the line hold pick from this list by index, so adding, removing or
// moving an entry changes the schedule that an old seed draws.
const std::vector<std::string> kLineParts = {
    "startMove already start", "RtControlT startMove",          "exec startLoop",
    "exec stopLoop",           "RtControlT stopMove",           "Exec RT MoveJ",
    "disconnectNetwork",       "waits for start_move's answer", "sends start_move",
    "sends stop_move"};

namespace {

// A draw that gives the same schedule for a seed on every platform.
class Dice {
 public:
  // The standard fixes the numbers mt19937_64 gives for a seed, but not how its distributions use
  // them. That is why the draws below take a plain remainder instead of
  // std::uniform_int_distribution.
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // Gives 0 to bound - 1 and uses up one number of the engine. The bound must be above zero, as it
  // divides.
  int below(int bound) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(bound)); }
  // chance(35) is true for the rolls 0 to 34. It uses up a number even when the answer is certain,
  // so a changed percentage leaves the position of later draws alone, unless the branch it opens
  // draws too.
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty: its size becomes the bound of the remainder.
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }
  // An index by weight.
  int weighted(const std::vector<int>& weights) {
    // Walks the weights, taking each one off the roll until the roll falls inside one. With {40,
    // 35, 25} a roll of 50 is not below 40, becomes 10, is below 35 and gives index 1. A weight of
    // 0 can't be chosen, since no roll is below it.
    int total = 0;
    for (int weight : weights) total += weight;
    int roll = below(total);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (roll < weights[i]) return static_cast<int>(i);
      roll -= weights[i];
    }
    // Reached by no roll as long as the weights are not negative and their sum is above zero,
    // which the draw itself needs.
    return 0;
  }

 private:
  std::mt19937_64 engine_;
};

// The two weight tables below run parallel to this list, entry by entry, so a call added here
// needs a weight at the same place in both. A weight of 0 keeps a call out: the first thread never
// draws robotEnd as one of its steps.
const std::vector<Call> kCalls = {Call::startMove,       Call::loop,
                                  Call::loopNotBlocking, Call::moveJ,
                                  Call::moveJRefused,    Call::stopMove,
                                  Call::stopLoop,        Call::abort,
                                  Call::disconnect,      Call::loopOnState,
                                  Call::setLoop,         Call::restartStream,
                                  Call::dropLinks,       Call::errorPacket,
                                  Call::destroy,         Call::disconnectOnly,
                                  Call::reconnect,       Call::robotStartStream,
                                  Call::robotUpdate,     Call::robotStopStream,
                                  Call::disconnectRobot, Call::connectRobot,
                                  Call::robotEnd};
// The first thread mostly starts motions, the others mostly stop them.
const std::vector<int> kOwnerWeights = {30, 12, 16, 16, 4, 8, 4, 4, 2, 6, 3, 1,
                                        1,  1,  1,  4,  1, 6, 2, 1, 1, 1, 0};
// stopMove has 32 of the 135 parts here, against 8 of 125 for the first thread.
const std::vector<int> kOtherWeights = {14, 4, 6, 6, 6, 32, 14, 10, 6, 3, 5, 3,
                                        2,  2, 1, 6, 4, 3,  3,  2,  1, 1, 1};
// What the callback may call, and the links' handlers.
const std::vector<Call> kCallbackCalls = {Call::stopMove,   Call::stopLoop,  Call::abort,
                                          Call::disconnect, Call::startMove, Call::moveJ,
                                          Call::robotUpdate};
// kHandlerWeights follows this order. Its three calls on the robot's stream and update take 12 of
// 27 parts together.
const std::vector<Call> kHandlerCalls = {
    Call::stopMove,         Call::stopLoop,    Call::abort,           Call::disconnect,
    Call::disconnectOnly,   Call::reconnect,   Call::startMove,       Call::moveJ,
    Call::robotStartStream, Call::robotUpdate, Call::robotStopStream, Call::disconnectRobot,
    Call::connectRobot,     Call::robotEnd};
// The robot's calls weigh more in the handler: they are what it shares with a start of the
// robot's stream, which waits for it.
const std::vector<int> kHandlerWeights = {2, 1, 2, 2, 1, 2, 1, 1, 4, 4, 4, 1, 1, 1};

// The index drawn is cast straight to Reply::Kind, so the weights must stand in the order of that
// enumeration, one for each kind.
Reply drawReply(Dice& dice, const std::vector<int>& weights) {
  const auto kind = static_cast<Reply::Kind>(dice.weighted(weights));
  Reply reply{kind, 0};
  // Some answers come after the request's time-out.
  if (reply.late()) reply.ms = dice.pick(std::vector<int>{2, 20, 60, 400});
  return reply;
}

// Draws 0 to mostFirst separate answers, then the one answer for all later requests. That last one
// is refused in restFailing of 100 cases and otherwise accepted, so it is never late or missing.
Replies drawReplies(Dice& dice, const std::vector<int>& weights, int mostFirst, int restFailing) {
  Replies replies;
  const int first = dice.below(mostFirst + 1);
  for (int i = 0; i < first; ++i) replies.first.push_back(drawReply(dice, weights));
  replies.rest = Reply{dice.chance(restFailing) ? Reply::Kind::refused : Reply::Kind::accepted, 0};
  return replies;
}

// Reads the step counts and handlerHold from the schedule, so these must be drawn before any cue.
// The thread is the one that will wait. A cue on a held line or a held handler gets weight 0 when
// the schedule has no such hold, as nothing would then set it off.
Cue drawCue(Dice& dice, const Schedule& schedule, int thread, bool holdDrawn) {
  Cue cue;
  switch (
      dice.weighted({25, 20, holdDrawn ? 20 : 0, 15, 8, 12, schedule.handlerHold > 0 ? 12 : 0})) {
    case 0:
      break;
    case 1:
      cue.on = Cue::On::request;
      cue.name = dice.chance(50) ? "start_move" : "stop_move";
      cue.count = 1 + dice.below(2);
      break;
    case 2:
      cue.on = Cue::On::lineHeld;
      break;
    case 3:
      cue.on = Cue::On::line;
      cue.name = dice.pick(kLineParts);
      break;
    case 4:
      cue.on = Cue::On::cycle;
      cue.count = dice.pick(std::vector<int>{1, 10, 50});
      break;
    case 5: {
      const int threads = static_cast<int>(schedule.threads.size());
      // Steps 1 to threads - 1 places onward, so a thread never waits for its own return. With
      // three threads, thread 1 gets 2 or 0. At least two threads are needed, or the bound would
      // be zero.
      const int other = (thread + 1 + dice.below(threads - 1)) % threads;
      const int steps = static_cast<int>(schedule.threads[static_cast<std::size_t>(other)].size());
      // A thread without steps has no return to wait for and would make the bound below zero; the
      // cue then stays at its default.
      if (steps == 0) break;
      cue.on = Cue::On::returned;
      cue.thread = other;
      cue.step = dice.below(steps);
      break;
    }
    case 6:
      cue.on = Cue::On::handlerHeld;
      cue.count = 1 + dice.below(2);
      break;
  }
  return cue;
}

// Two or three reconnections at once, or one beside a start of the robot's stream: each the last
// step of a thread of its own, all on one cue, the links' handlers perhaps reconnecting too.
void drawReconnections(Dice& dice, Schedule& schedule, bool holdDrawn) {
  const int threads = static_cast<int>(schedule.threads.size());
  const bool besideAStreamStart = dice.chance(35);
  // The cap at the number of threads keeps two of these steps from landing on one thread, where
  // they would run in turn and not at once.
  const int count = std::min(threads, besideAStreamStart ? 2 : 2 + dice.below(2));
  // The second cue is drawn before the new steps are appended, so if it waits for a return, it
  // names an earlier step and never one of those that share the cue.
  std::vector<Cue> cues = {onLine("disconnectNetwork"), drawCue(dice, schedule, 0, holdDrawn)};
  if (schedule.handlerHold > 0) cues.push_back(onHandlerHeld(1 + dice.below(2)));
  const Cue cue = dice.pick(cues);
  // The threads are taken in a ring from a random start: with three threads, first 2 and count 2,
  // the steps go to threads 2 and 0.
  const int first = dice.below(threads);
  for (int k = 0; k < count; ++k) {
    const Call call = besideAStreamStart && k == 0 ? Call::robotStartStream : Call::reconnect;
    schedule.threads[static_cast<std::size_t>((first + k) % threads)].push_back(Step{call, cue});
  }
  // Replaces whatever call the handler had drawn. This can't undo the check in draw against
  // handlers waiting for each other, because reconnect is not one of the calls endsMain looks for.
  if (dice.chance(50)) {
    (dice.chance(50) ? schedule.onLinkDrop : schedule.onLinkUp) = Call::reconnect;
  }
}

// The names of the enumerations' values, in their order, as a row spells them.
const char* const kCallNames[] = {"startMove",       "loop",
                                  "loopNotBlocking", "moveJ",
                                  "moveJRefused",    "stopMove",
                                  "stopLoop",        "abort",
                                  "disconnect",      "loopOnState",
                                  "setLoop",         "restartStream",
                                  "dropLinks",       "errorPacket",
                                  "destroy",         "disconnectOnly",
                                  "reconnect",       "robotStartStream",
                                  "robotUpdate",     "robotStopStream",
                                  "disconnectRobot", "connectRobot",
                                  "robotEnd"};
// Indexed by the value of Cue::On, so a value added to or moved in the enumeration needs the same
// change here. The same goes for the replies' names below.
const char* const kCueNames[] = {"nothing", "request",  "line",       "lineHeld",
                                 "cycle",   "returned", "handlerHeld"};
const char* const kReplyNames[] = {"accepted", "refused", "lateAccepted", "lateRefused",
                                   "unanswered"};

// The value is used as an index with no check of the range, so each table must have a name for
// every value passed in.
template <typename Enum, std::size_t N>
const char* nameIn(const char* const (&names)[N], Enum value) {
  return names[static_cast<std::size_t>(value)];
}

// A cue in the word that makes it (rt_interleaving.h), or in full where no word does.
void spell(std::ostream& out, const Cue& cue) {
  std::ostringstream word;
  // Rebuilt with the same helper the row would call, to see whether the word really gives this cue
  // back. For Cue::On::nothing it stays a default cue.
  Cue made;
  switch (cue.on) {
    case Cue::On::nothing:
      word << "{}";
      break;
    case Cue::On::request:
      word << "onRequest(\"" << cue.name << "\", " << cue.count << ")";
      made = onRequest(cue.name, cue.count);
      break;
    case Cue::On::line:
      word << "onLine(\"" << cue.name << "\")";
      made = onLine(cue.name);
      break;
    case Cue::On::lineHeld:
      word << "onLineHeld()";
      made = onLineHeld();
      break;
    case Cue::On::cycle:
      word << "onCycle(" << cue.count << ")";
      made = onCycle(cue.count);
      break;
    case Cue::On::returned:
      word << "onReturn(" << cue.thread << ", " << cue.step << ")";
      made = onReturn(cue.thread, cue.step);
      break;
    case Cue::On::handlerHeld:
      word << "onHandlerHeld(" << cue.count << ")";
      made = onHandlerHeld(cue.count);
      break;
  }
  // All five fields must match. A cue that carries something its word can't express, such as a
  // step on an onLine cue, is written in full so that the row loses nothing.
  if (made.on == cue.on && made.name == cue.name && made.count == cue.count &&
      made.thread == cue.thread && made.step == cue.step) {
    out << word.str();
    return;
  }
  out << "Cue{Cue::On::" << nameIn(kCueNames, cue.on) << ", \"" << cue.name << "\", " << cue.count
      << ", " << cue.thread << ", " << cue.step << "}";
}

// A late answer's delay is all of `ms` that the run reads.
void spell(std::ostream& out, const Reply& reply) {
  // Prints accepted() for a plain answer and lateAccepted(20) for one delayed by 20 ms.
  out << nameIn(kReplyNames, reply.kind) << "(";
  if (reply.kind == Reply::Kind::lateAccepted || reply.kind == Reply::Kind::lateRefused) {
    out << reply.ms;
  }
  out << ")";
}

void spell(std::ostream& out, const std::optional<Call>& call) {
  if (call) {
    out << "Call::" << nameIn(kCallNames, *call);
  } else {
    out << "std::nullopt";
  }
}

// One separate refusal followed by acceptance prints as Replies{{refused()}, accepted()}; with no
// separate answers the inner braces stay empty.
void spell(std::ostream& out, const Replies& replies) {
  out << "Replies{{";
  for (std::size_t i = 0; i < replies.first.size(); ++i) {
    if (i > 0) out << ", ";
    spell(out, replies.first[i]);
  }
  out << "}, ";
  spell(out, replies.rest);
  out << "}";
}

}  // namespace

// Every choice takes the next numbers of one engine, so the order of the draws is part of what a
// seed means: a draw added, removed or moved changes the schedules of existing seeds. Calls and
// holds come first, cues after them, because drawCue looks at both.
Schedule draw(std::uint64_t seed) {
  Dice dice(seed);
  Schedule schedule;
  // Two, three or four threads, in 40, 35 and 25 of 100 cases. There are never fewer than two,
  // which drawCue relies on.
  schedule.threads.resize(static_cast<std::size_t>(2 + dice.weighted({40, 35, 25})));
  for (std::size_t thread = 0; thread < schedule.threads.size(); ++thread) {
    const int steps = 1 + dice.below(3);
    for (int i = 0; i < steps; ++i) {
      // The cues stay empty in this pass: a cue on another thread's return needs the step counts
      // of all the threads.
      const std::vector<int>& weights = thread == 0 ? kOwnerWeights : kOtherWeights;
      schedule.threads[thread].push_back(
          Step{kCalls[static_cast<std::size_t>(dice.weighted(weights))], Cue{}});
    }
  }
  // Replies: accepted, refused, late accepted, late refused, unanswered.
  schedule.starts = drawReplies(dice, {55, 15, 15, 5, 10}, 2, 10);
  schedule.stops = drawReplies(dice, {35, 30, 15, 10, 10}, 3, 35);
  if (dice.chance(45)) {
    schedule.callback.finishAt = dice.pick(std::vector<int>{1, 5, 50, 300});
  }
  if (dice.chance(15)) schedule.callback.throwAt = dice.pick(std::vector<int>{1, 3, 20});
  if (dice.chance(20)) {
    schedule.callback.callAt = dice.pick(std::vector<int>{1, 5, 20});
    schedule.callback.call = dice.pick(kCallbackCalls);
  }
  // Draws anew at each use, so the three handlers get calls independent of each other.
  const auto handlerCall = [&] {
    return kHandlerCalls[static_cast<std::size_t>(dice.weighted(kHandlerWeights))];
  };
  if (dice.chance(35)) schedule.onLinkDrop = handlerCall();
  if (dice.chance(40)) schedule.onLinkUp = handlerCall();
  if (dice.chance(20)) schedule.onMainLink = handlerCall();
  // A handler that stops the other link joins its I/O thread, which runs that link's handler:
  // two handlers that each stop the other's link wait for each other (the README says so).
  const auto endsMain = [](const std::optional<Call>& call) {
    // An empty optional equals no call, so a handler that was not drawn never counts here.
    return call == Call::disconnectRobot || call == Call::connectRobot || call == Call::robotEnd;
  };
  // Takes in the calls of endsMain as well, so robotEnd in handlers of both links is caught too.
  const auto endsRealtime = [&](const std::optional<Call>& call) {
    return endsMain(call) || call == Call::disconnect || call == Call::disconnectOnly;
  };
  // Only the main link's call is given up: with disconnectRobot in onLinkDrop and disconnect in
  // onMainLink, the first stays and the second is cleared.
  if ((endsMain(schedule.onLinkDrop) || endsMain(schedule.onLinkUp)) &&
      endsRealtime(schedule.onMainLink)) {
    schedule.onMainLink.reset();
  }
  // The handler's hold is what keeps a disconnection waiting on the link's end.
  if (dice.chance(30)) schedule.handlerHold = dice.pick(std::vector<int>{20, 100, 400});
  schedule.stream = dice.chance(40);
  schedule.linkDown = dice.chance(15);
  const bool holdDrawn = dice.chance(45);
  if (holdDrawn) {
    // The empty cue holds the place of the hold's end, which is drawn further down once the steps'
    // cues are set.
    schedule.lineHold = LineHold{dice.pick(kLineParts), dice.chance(20) ? 2 : 1, Cue{}};
  }
  for (std::size_t thread = 0; thread < schedule.threads.size(); ++thread) {
    std::vector<Step>& steps = schedule.threads[thread];
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // The first thread's first call opens the schedule.
      if (thread == 0 && i == 0) continue;
      steps[i].cue = drawCue(dice, schedule, static_cast<int>(thread), holdDrawn);
    }
  }
  // Passing false gives lineHeld the weight 0, so the end of the hold is never cued on the hold
  // itself.
  if (schedule.lineHold) schedule.lineHold->until = drawCue(dice, schedule, 0, false);
  if (dice.chance(20)) {
    schedule.callback.holdAt = dice.pick(std::vector<int>{1, 5, 20});
    schedule.callback.holdUntil = drawCue(dice, schedule, 0, holdDrawn);
  }
  // Comes last, so that the cues drawn above can only name steps of the first pass and not the
  // reconnections appended here.
  if (dice.chance(25)) drawReconnections(dice, schedule, holdDrawn);
  return schedule;
}

// Writes an aggregate initialiser whose values go by position, so the order of the output must
// follow the order of the fields in Schedule and its parts.
std::string spelledOut(const Schedule& schedule) {
  std::ostringstream out;
  out << "Schedule{\n    {";
  for (std::size_t thread = 0; thread < schedule.threads.size(); ++thread) {
    out << (thread == 0 ? "{" : ",\n     {");
    const std::vector<Step>& steps = schedule.threads[thread];
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) out << ",\n      ";
      out << "Step{Call::" << nameIn(kCallNames, steps[i].call) << ", ";
      spell(out, steps[i].cue);
      out << "}";
    }
    out << "}";
  }
  out << "},\n    ";
  spell(out, schedule.starts);
  out << ",\n    ";
  spell(out, schedule.stops);
  const Callback& callback = schedule.callback;
  out << ",\n    Callback{";
  // callAt of 0 stands for no call; callAt and call are then left off the end. If the other fields
  // are at their defaults too, the row has just Callback{}.
  const bool calls = callback.callAt != 0;
  if (callback.finishAt != 0 || callback.throwAt != 0 || callback.holdAt != 0 ||
      callback.holdUntil.on != Cue::On::nothing || calls) {
    out << callback.finishAt << ", " << callback.throwAt << ", " << callback.holdAt << ", ";
    spell(out, callback.holdUntil);
    if (calls) out << ", " << callback.callAt << ", Call::" << nameOf(callback.call);
  }
  out << "},\n    ";
  if (schedule.lineHold) {
    out << "LineHold{\"" << schedule.lineHold->part << "\", " << schedule.lineHold->count << ", ";
    spell(out, schedule.lineHold->until);
    out << "}";
  } else {
    out << "std::nullopt";
  }
  // The fields after the hold up to the last that differs from its default.
  const bool down = schedule.linkDown;
  // Built from the last field back to the first: each flag says that its own field or a later one
  // must be written, since a value by position can't be skipped. With only handlerHold set, to
  // 100, the row ends in std::nullopt, false, std::nullopt, 100.
  const bool shortBound = down || schedule.shortChangeBound;
  const bool mainCalls = shortBound || schedule.onMainLink;
  const bool handlerHolds = mainCalls || schedule.handlerHold != 0;
  const bool upCalls = handlerHolds || schedule.onLinkUp;
  const bool streams = upCalls || schedule.stream;
  if (streams || schedule.onLinkDrop) {
    out << ",\n    ";
    spell(out, schedule.onLinkDrop);
    if (streams) out << ", " << (schedule.stream ? "true" : "false");
    if (upCalls) {
      out << ", ";
      spell(out, schedule.onLinkUp);
    }
    if (handlerHolds) out << ", " << schedule.handlerHold;
    if (mainCalls) {
      out << ", ";
      spell(out, schedule.onMainLink);
    }
    if (shortBound) out << ", " << (schedule.shortChangeBound ? "true" : "false");
    // Written only when linkDown is set, so the value can be a plain true.
    if (down) out << ", true";
  }
  out << "}";
  return out.str();
}

// Gives the bare name, without the Call:: that the rows put before it.
std::string nameOf(Call call) { return nameIn(kCallNames, call); }

}  // namespace kelmon_test::interleaving

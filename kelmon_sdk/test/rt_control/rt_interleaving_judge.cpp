// The judge of a schedule: the calls' outcomes against the fake's record of motions, requests
// and commands.
#include <algorithm>
#include <set>
#include <sstream>

#include "rt_interleaving.h"

namespace kelmon_test::interleaving {
namespace {

bool startsMotions(Call call) { return call == Call::startMove || call == Call::moveJ; }

bool startsStream(Call call) {
  return call == Call::robotStartStream || call == Call::restartStream;
}

// Calls that end the robot's stream, or close its receiver.
bool endsStream(Call call) {
  return call == Call::robotStopStream || call == Call::restartStream ||
         call == Call::disconnectRobot || call == Call::connectRobot || call == Call::robotEnd;
}

// A call that ended the robot's stream when it returned normally: a stop, a restart's stop, or
// the robot's connection or disconnection.
bool stopsStream(const CallRecord& call) {
  return call.call == Call::robotStopStream || call.call == Call::restartStream ||
         ((call.call == Call::disconnectRobot || call.call == Call::connectRobot) &&
          call.heard.empty());
}

bool onLinkHandler(const CallRecord& call) {
  return call.thread == kHandlerThread || call.thread == kMainHandlerThread;
}

bool overlaps(const CallRecord& call, Time begin, Time end) {
  return call.begun < end && call.returned > begin;
}

constexpr const char* kChangeUnderWayText = "(a start or stop of the stream is under way)";
constexpr const char* kNotReceivingText = "Not start receiving data";
constexpr const char* kReconnectFailed = "reconnect: network connection";

bool isLoopCall(Call call) {
  return call == Call::loop || call == Call::loopNotBlocking || call == Call::loopOnState;
}

bool underWayAt(const CallRecord& call, Time time) {
  return call.begun < time && time < call.returned;
}

bool heardText(const CallRecord& call, const char* text) {
  return call.heard.find(text) != std::string::npos;
}

// A stop that returned normally, a blocking loop or move that arrived, or an abort reported
// (with no failure of its stop).
bool reportsItsMotionStopped(const CallRecord& call) {
  if (heardText(call, "Motion aborted") && !heardText(call, "Failed to stop move")) return true;
  if (!call.heard.empty()) return false;
  return call.call == Call::stopMove || call.call == Call::loop || call.call == Call::moveJ ||
         call.call == Call::loopOnState;
}

class Reading {
 public:
  explicit Reading(const Record& record) : record_(record) {}

  // When a motion began for the library: its "start_move" came (the fake records the motion
  // once it has answered).
  Time beginOf(std::size_t motion) const {
    const Time begun = record_.motions[motion].begun;
    Time request = begun;
    for (const RequestRecord& r : record_.requests) {
      if (r.name == "start_move" && r.arrived <= begun) request = r.arrived;
    }
    return request;
  }

  std::set<std::size_t> inMotionAt(Time time) const {
    std::set<std::size_t> found;
    for (std::size_t m = 0; m < record_.motions.size(); ++m) {
      if (beginOf(m) < time && !endedBy(m, time)) found.insert(m);
    }
    return found;
  }

  // An accepted stop_move ends a motion, and so does a cut of the fake's links; the library's
  // end of its link does not.
  bool endedBy(std::size_t motion, Time time) const {
    const MotionSpan& span = record_.motions[motion];
    return span.ended && *span.ended <= time;
  }

  // The real-time link was up at `time` as its handler last heard (up when the controller was
  // made).
  bool linkUpAt(Time time) const {
    bool up = true;
    for (const LinkEvent& event : record_.links) {
      if (event.time >= time) break;
      up = event.up;
    }
    return up;
  }

  // When a call may bring the real-time link up: a reconnection (the second part of
  // Call::disconnect) or a start of the robot's stream.
  static std::optional<std::pair<Time, Time>> linkStartOf(const CallRecord& call) {
    if (call.call == Call::robotStartStream || call.call == Call::reconnect) {
      return std::make_pair(call.begun, call.returned);
    }
    if (call.call == Call::disconnect && call.reconnecting) {
      return std::make_pair(*call.reconnecting, call.returned);
    }
    return std::nullopt;
  }

  bool linkStartedWithin(const CallRecord& call, Time begin, Time end) const {
    return std::any_of(record_.calls.begin(), record_.calls.end(), [&](const CallRecord& other) {
      const auto span = linkStartOf(other);
      return &other != &call && span && span->first < end && span->second > begin;
    });
  }

  // Another call that may end the real-time link was under way within [begin, end], when a
  // reconnection began: a disconnection it did not wait for (one that entered after it), the
  // robot's end of its links, a cut of the fake's.
  bool linkStoppedWithin(const CallRecord& call, Time begin, Time end) const {
    return std::any_of(record_.calls.begin(), record_.calls.end(), [&](const CallRecord& other) {
      if (&other == &call) return false;
      if (other.disconnected) {
        const Time entered = other.firstLine.value_or(other.begun);
        return begin < entered && other.begun < end;
      }
      const bool stops = other.call == Call::disconnectRobot || other.call == Call::connectRobot ||
                         other.call == Call::robotEnd || other.call == Call::dropLinks;
      return stops && overlaps(other, begin, end);
    });
  }

  // Another call that starts (`starts`) or ends the stream was under way within [begin, end].
  bool streamChangedWithin(const CallRecord& call, Time begin, Time end, bool starts,
                           bool ends) const {
    return std::any_of(record_.calls.begin(), record_.calls.end(), [&](const CallRecord& other) {
      if (&other == &call || !overlaps(other, begin, end)) return false;
      return (starts && startsStream(other.call)) || (ends && endsStream(other.call));
    });
  }

  // A start of the stream marked its change (its "eci.fields.out") within (begin, end).
  bool streamStartedWithin(Time begin, Time end) const {
    return std::any_of(record_.fieldsOut.begin(), record_.fieldsOut.end(),
                       [&](Time sent) { return begin < sent && sent < end; });
  }

  // Whether the receiver received the stream, as calls saw it when they returned and as the run
  // ended.
  std::vector<std::pair<Time, bool>> streamSeen() const {
    std::vector<std::pair<Time, bool>> seen;
    for (const CallRecord& call : record_.calls) {
      if (call.receiving) seen.emplace_back(call.returned, *call.receiving);
      if (call.receivingAfterStop) seen.emplace_back(*call.stopped, *call.receivingAfterStop);
    }
    if (record_.ending.receiving)
      seen.emplace_back(record_.ending.settled, *record_.ending.receiving);
    return seen;
  }

  // The start call under way at `time`, if it is the only one.
  const CallRecord* onlyStartAt(Time time) const {
    const CallRecord* found = nullptr;
    for (const CallRecord& call : record_.calls) {
      if (!startsMotions(call.call) || call.begun > time || call.returned < time) continue;
      if (found) return nullptr;
      found = &call;
    }
    return found;
  }

  // The library's line for the request `name` that arrived at `arrived`: the latest before it,
  // since one of each is in flight at a time.
  const SentLine* sentLineOf(const std::string& name, Time arrived) const {
    const SentLine* found = nullptr;
    for (const SentLine& line : record_.sends) {
      if (line.name == name && line.time <= arrived && (!found || line.time >= found->time)) {
        found = &line;
      }
    }
    return found;
  }

  // The innermost call on `thread` under way at `time`.
  const CallRecord* callOn(std::thread::id thread, Time time) const {
    const CallRecord* found = nullptr;
    for (const CallRecord& call : record_.calls) {
      if (call.on != thread || call.begun > time || call.returned < time) continue;
      if (!found || call.begun >= found->begun) found = &call;
    }
    return found;
  }

  // The call that began a motion: the one whose thread sent its "start_move".
  const CallRecord* beganBy(std::size_t motion) const {
    const SentLine* line = sentLineOf("start_move", beginOf(motion));
    return line ? callOn(line->thread, line->time) : nullptr;
  }

  // Whether a call had shown by `time` that it had entered the controller.
  bool enteredBy(const CallRecord& call, Time time) const {
    if (call.firstLine && *call.firstLine < time) return true;
    return std::any_of(record_.fieldsIn.begin(), record_.fieldsIn.end(),
                       [&](Time sent) { return sent < time && onlyStartAt(sent) == &call; });
  }

  // The motions a call that reports its motion stopped answers for.
  std::set<std::size_t> answeredFor(const CallRecord& call) const {
    std::set<std::size_t> motions = inMotionAt(call.begun);
    for (std::size_t m = 0; m < record_.motions.size(); ++m) {
      const CallRecord* start = beganBy(m);
      if (!start) continue;
      if (start == &call || (underWayAt(*start, call.begun) && enteredBy(*start, call.begun))) {
        motions.insert(m);
      }
    }
    return motions;
  }

  // A failed stop_move that the stop `call` may have asked for reached someone: a stop taken
  // after it while the call ran, another call that threw that same stop's failure, or the
  // destruction, which sent it.
  bool failureReached(std::size_t failed, const CallRecord& call, Time end) const {
    const std::vector<RequestRecord>& requests = record_.requests;
    for (std::size_t r = failed + 1; r < requests.size(); ++r) {
      if (requests[r].name == "stop_move" && requests[r].taken() && requests[r].heardAt() <= end) {
        return true;
      }
    }
    const SentLine* line = sentLineOf("stop_move", requests[failed].arrived);
    if (!line) return false;
    for (const CallRecord& other : record_.calls) {
      if (&other != &call && other.heardStop == line->number) return true;
    }
    const auto& destruction = record_.destruction;
    return destruction && destruction->first <= line->time && line->time <= destruction->second;
  }

  // Nothing started, owed or in flight at `time`: every "start_move" the controller did not
  // refuse in time and every failed "stop_move" before it was followed by a stop taken before
  // it, and no answer was awaited then.
  bool settledAt(Time time) const {
    bool settled = true;
    for (const RequestRecord& request : record_.requests) {
      if (request.arrived > time) break;
      if (request.heardAt() >= time) return false;
      const bool refusedStart = request.name == "start_move" && !request.taken() &&
                                request.heardAt() < request.arrived + kRequestTimeout;
      if (request.name == "stop_move") {
        settled = request.taken();
      } else if (!refusedStart) {
        settled = false;
      }
    }
    return settled;
  }

  // A stopMove that landed on a start before its "start_move" had gone out, nothing started,
  // owed or in flight and no loop running: the start it was kept for ended with "Motion
  // aborted", sending no "start_move", and no other stop or abort ran beside that start.
  bool landsBeforeStartMove(const CallRecord& stop) const {
    if (stop.call != Call::stopMove || stop.thread == kCallbackThread) return false;
    if (!settledAt(stop.begun)) return false;
    const CallRecord* start = nullptr;
    for (const CallRecord& call : record_.calls) {
      if (isLoopCall(call.call) && call.begun < stop.begun) return false;
      if (startsMotions(call.call) && underWayAt(call, stop.begun)) {
        if (start) return false;
        start = &call;
      }
    }
    if (!start || !heardText(*start, "Motion aborted")) return false;
    const auto during = [&](Time time) { return start->begun < time && time < start->returned; };
    if (record_.destruction && during(record_.destruction->first)) return false;
    for (const CallRecord& call : record_.calls) {
      // Another stop beside the start, begun before it or not, may be the one that ended it.
      if (&call == &stop || !overlaps(call, start->begun, start->returned)) continue;
      if (call.call == Call::stopMove || call.call == Call::stopLoop || call.call == Call::abort) {
        return false;
      }
    }
    return std::none_of(record_.sends.begin(), record_.sends.end(), [&](const SentLine& line) {
      return line.name == "start_move" && line.thread == start->on && during(line.time);
    });
  }

  // The earliest the library can have heard request `r`: its answer's arrival, or the end of
  // its time-out from the line the library wrote before it sent it.
  Time heardNoEarlierThan(std::size_t r) const {
    const RequestRecord& request = record_.requests[r];
    const SentLine* line = sentLineOf(request.name, request.arrived);
    const Time timedOut = (line ? line->time : request.arrived) + kRequestTimeout;
    if (request.reply.kind == Reply::Kind::unanswered) return timedOut;
    return std::min(request.arrived + std::chrono::milliseconds(request.reply.ms), timedOut);
  }

  // The start that a stop or abort was kept for before that start's first request: a stopMove
  // returning normally, or an abort that found something, under way only while another stop
  // was in flight, which a start waits for before its first request; the start the only one
  // under way then, no loop, no start_move in flight and no motion started.
  const CallRecord* startKeptBy(const CallRecord& call) const {
    const bool landed = (call.call == Call::abort && call.heard == "true") ||
                        (call.call == Call::stopMove && call.heard.empty());
    if (!landed || call.thread == kCallbackThread) return nullptr;
    const auto inFlightOver = [&](std::size_t r) {
      const SentLine* line = sentLineOf(record_.requests[r].name, record_.requests[r].arrived);
      return line && line->time < call.begun && call.returned < heardNoEarlierThan(r);
    };
    bool stopInFlight = false;
    for (std::size_t r = 0; r < record_.requests.size(); ++r) {
      const RequestRecord& request = record_.requests[r];
      if (request.name == "stop_move") {
        stopInFlight = stopInFlight || inFlightOver(r);
        continue;
      }
      if (request.arrived < call.returned && call.returned < heardNoEarlierThan(r)) return nullptr;
      // A motion is started until a stop after it was heard: its stop is owed if refused.
      if (request.taken() && request.arrived < call.begun && !stoppedBefore(r, call.begun)) {
        return nullptr;
      }
    }
    if (!stopInFlight) return nullptr;
    const CallRecord* start = nullptr;
    for (const CallRecord& other : record_.calls) {
      if (isLoopCall(other.call) && other.begun < call.returned) return nullptr;
      const bool starts = startsMotions(other.call) || other.call == Call::moveJRefused;
      if (!starts || other.begun > call.returned || other.returned < call.begun) continue;
      if (start || !startsMotions(other.call) || other.begun > call.begun ||
          other.returned < call.returned) {
        return nullptr;
      }
      start = &other;
    }
    const auto& destruction = record_.destruction;
    if (start && destruction && destruction->first < start->returned) return nullptr;
    return start;
  }

  // A stop_move after request `r` was heard, taken or not, before `time`.
  bool stoppedBefore(std::size_t r, Time time) const {
    for (std::size_t later = r + 1; later < record_.requests.size(); ++later) {
      const RequestRecord& stop = record_.requests[later];
      if (stop.name == "stop_move" && stop.heardAt() < time) return true;
    }
    return false;
  }

  // The first drop of the link after `time`.
  std::optional<Time> dropAfter(Time time) const {
    for (const LinkEvent& event : record_.links) {
      if (!event.up && event.time > time) return event.time;
    }
    return std::nullopt;
  }

  // A call that may close the link at `drop`: a disconnection that entered after `since` (its
  // line "exec disconnectNetwork" tells, written once a reconnection waits for it), or a drop
  // of the fake's links whose first drop it is.
  bool closedBy(Time since, Time drop) const {
    return std::any_of(record_.calls.begin(), record_.calls.end(), [&](const CallRecord& call) {
      if (call.begun > drop) return false;
      if (call.call == Call::dropLinks) return dropAfter(call.begun) == drop;
      // The robot's end of its links waits for no reconnection: under way then, it counts.
      if (call.call == Call::disconnectRobot || call.call == Call::connectRobot ||
          call.call == Call::robotEnd) {
        return call.returned > since;
      }
      return (call.call == Call::disconnect || call.call == Call::disconnectOnly) &&
             call.firstLine.value_or(call.begun) > since;
    });
  }

  // A stop failed within [begin, end]: a stop_move refused or unanswered, one the library said
  // it sent that never reached the fake, or none for want of a link.
  bool stopFailedWithin(Time begin, Time end) const {
    const auto within = [&](Time time) { return begin <= time && time <= end; };
    const bool failed = std::any_of(
        record_.requests.begin(), record_.requests.end(),
        [&](const auto& r) { return r.name == "stop_move" && !r.taken() && within(r.arrived); });
    const bool lost = std::any_of(record_.sends.begin(), record_.sends.end(), [&](const auto& l) {
      return l.name == "stop_move" && within(l.time) &&
             std::none_of(record_.requests.begin(), record_.requests.end(), [&](const auto& r) {
               return r.name == "stop_move" && l.time <= r.arrived && r.arrived <= end;
             });
    });
    return failed || lost || !linkUpAt(begin);
  }

  // The commands the fake received during a motion, up to `until`.
  std::vector<const ReceivedCommand*> commandsOf(std::size_t motion, Time until) const {
    const MotionSpan& span = record_.motions[motion];
    std::vector<const ReceivedCommand*> commands;
    for (const ReceivedCommand& command : record_.commands) {
      if (command.arrived <= span.begun || command.arrived > until) continue;
      if (span.ended && command.arrived >= *span.ended) continue;
      commands.push_back(&command);
    }
    return commands;
  }

  double milliseconds(Time time) const {
    Time origin = time;
    for (const CallRecord& call : record_.calls) origin = std::min(origin, call.begun);
    return std::chrono::duration<double, std::milli>(time - origin).count();
  }

  std::string when(std::size_t motion) const {
    std::ostringstream out;
    out << "the motion begun at +" << milliseconds(beginOf(motion)) << " ms";
    return out.str();
  }

  std::string describedMotion(std::size_t motion) const {
    std::ostringstream out;
    const MotionSpan& span = record_.motions[motion];
    out << "motion [" << milliseconds(beginOf(motion)) << ", ";
    if (span.ended) {
      out << milliseconds(*span.ended);
    } else {
      out << "-";
    }
    out << "] ms";
    return out.str();
  }

  std::string named(const CallRecord& call) const {
    std::ostringstream out;
    switch (call.thread) {
      case kCallbackThread:
        out << "the callback";
        break;
      case kHandlerThread:
        out << "the link's handler";
        break;
      default:
        out << "thread " << call.thread << " step " << call.step;
    }
    out << " " << nameOf(call.call) << " [" << milliseconds(call.begun) << ", "
        << milliseconds(call.returned) << "] ms heard \"" << call.heard << "\"";
    if (call.heardStop) out << " (stop " << *call.heardStop << ")";
    return out.str();
  }

  // A disconnection off the links' threads, not refused, leaves the real-time link down at its
  // return (unless a reconnection or a start of the stream may have brought it up meanwhile);
  // one on a link's thread never waits for another. A reconnection off them fails for want of
  // a link only beside what ends the link: a start beside another answers that one's outcome.
  std::vector<std::string> linkViolations(const CallRecord& call) const {
    std::vector<std::string> found;
    if (onLinkHandler(call)) {
      if (call.otherDidNotEnd) {
        found.push_back(named(call) +
                        ", but on a link's thread it waited for another disconnection");
      }
      return found;
    }
    if (call.reconnecting && call.heard == kReconnectFailed &&
        !linkStoppedWithin(call, *call.reconnecting, call.returned)) {
      found.push_back(named(call) + ", but nothing ended the link meanwhile");
    }
    if (!call.disconnected || call.refusedForLoop || call.otherDidNotEnd) return found;
    if (linkUpAt(*call.disconnected) && !linkStartedWithin(call, call.begun, *call.disconnected)) {
      found.push_back(named(call) + ", but its disconnectNetwork returned at +" +
                      std::to_string(milliseconds(*call.disconnected)) +
                      " ms with the real-time link up");
    }
    return found;
  }

  // What a call on the stream returned against whether the stream ran after it.
  std::vector<std::string> streamViolations(const Schedule& schedule,
                                            const CallRecord& call) const {
    std::vector<std::string> found;
    // A start that returned normally streams at its return, but beside a stop or a closing.
    if (startsStream(call.call) && call.heard.empty() && call.receiving == false &&
        !streamChangedWithin(call, call.begun, call.returned, false, true)) {
      found.push_back(named(call) + ", but the stream was not received when it returned");
    }
    // A stop or a closing leaves no stream at its return, but beside a start.
    const bool stops = stopsStream(call);
    const Time stopEnd = call.stopped.value_or(call.returned);
    const std::optional<bool> after = call.stopped ? call.receivingAfterStop : call.receiving;
    if (stops && !call.stopRefused && after == true &&
        !streamChangedWithin(call, call.begun, stopEnd, true, false)) {
      found.push_back(named(call) + ", but the stream was received when its stop returned");
    }
    // A start refused beside a change names it, and a change was under way.
    if (startsStream(call.call) && call.heard.find(kChangeUnderWayText) != std::string::npos &&
        !streamChangedWithin(call, call.begun, call.returned, true, true)) {
      found.push_back(named(call) + ", but no other start or stop of the stream was under way");
    }
    // A read sees the stream as it runs: before any change, as the schedule set it.
    if (call.call == Call::robotUpdate) {
      const bool changed =
          std::any_of(record_.calls.begin(), record_.calls.end(), [&](const CallRecord& other) {
            return other.begun < call.returned &&
                   (startsStream(other.call) || endsStream(other.call));
          });
      const bool notReceiving = call.heard.find(kNotReceivingText) != std::string::npos;
      if (!changed && schedule.stream && notReceiving) {
        found.push_back(named(call) + ", but the stream ran from the schedule's start");
      }
      if (!changed && !schedule.stream && call.heard.empty()) {
        found.push_back(named(call) + ", but no stream had been started");
      }
    }
    return found;
  }

  // A stop that returned (not refused for a loop) leaves no stream: the stream is seen received
  // after it, beside no start under way (which may be ending a stream it began), only once a
  // start has marked its change since the stop began. A start that a stop was kept for ends the
  // stream at its end.
  std::vector<std::string> streamAfterStops() const {
    std::vector<std::string> found;
    std::vector<std::pair<Time, bool>> seen = streamSeen();
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [&](const std::pair<Time, bool>& sight) {
                                return std::any_of(record_.calls.begin(), record_.calls.end(),
                                                   [&](const CallRecord& start) {
                                                     return startsStream(start.call) &&
                                                            underWayAt(start, sight.first);
                                                   });
                              }),
               seen.end());
    for (const CallRecord& stop : record_.calls) {
      if (!stopsStream(stop) || stop.stopRefused) continue;
      const Time end = stop.stopped.value_or(stop.returned);
      for (const auto& [time, receiving] : seen) {
        if (time <= end || !receiving || streamStartedWithin(stop.begun, time)) continue;
        found.push_back(named(stop) + ", but the stream was received at +" +
                        std::to_string(milliseconds(time)) + " ms with no start since it began");
        break;
      }
    }
    return found;
  }

  std::string describedRequest(const RequestRecord& request) const {
    std::ostringstream out;
    out << request.name << " at +" << milliseconds(request.arrived) << " ms, "
        << (request.taken() ? "taken" : "failed") << " at +" << milliseconds(request.heardAt())
        << " ms";
    return out.str();
  }

 private:
  const Record& record_;
};

}  // namespace

bool RequestRecord::taken() const {
  const bool accepted =
      reply.kind == Reply::Kind::accepted || reply.kind == Reply::Kind::lateAccepted;
  return accepted && std::chrono::milliseconds(reply.ms) < kRequestTimeout;
}

Time RequestRecord::heardAt() const {
  if (reply.kind == Reply::Kind::unanswered) return arrived + kRequestTimeout;
  return arrived + std::min(std::chrono::milliseconds(reply.ms), kRequestTimeout);
}

std::string described(const Record& record) {
  const Reading reading(record);
  std::string text;
  for (const CallRecord& call : record.calls) text += "  " + reading.named(call) + "\n";
  for (std::size_t m = 0; m < record.motions.size(); ++m) {
    text += "  " + reading.describedMotion(m) + "\n";
  }
  for (const RequestRecord& request : record.requests) {
    text += "  " + reading.describedRequest(request) + "\n";
  }
  for (const SentLine& line : record.sends) {
    text += "  sends " + line.name + " " + std::to_string(line.number) + " at +" +
            std::to_string(reading.milliseconds(line.time)) + " ms\n";
  }
  for (const Time sent : record.fieldsIn) {
    text += "  eci.fields.in at +" + std::to_string(reading.milliseconds(sent)) + " ms\n";
  }
  for (const Time sent : record.fieldsOut) {
    text += "  eci.fields.out at +" + std::to_string(reading.milliseconds(sent)) + " ms\n";
  }
  for (const CallRecord& call : record.calls) {
    if (call.disconnected) {
      text += "  " + reading.named(call) + ": disconnectNetwork returned at +" +
              std::to_string(reading.milliseconds(*call.disconnected)) + " ms" +
              (call.refusedForLoop ? ", refused for the loop" : "") +
              (call.otherDidNotEnd ? ", another disconnection not ended" : "") + "\n";
    }
  }
  for (const LinkEvent& event : record.links) {
    text += std::string("  the link ") + (event.up ? "up" : "dropped") + " at +" +
            std::to_string(reading.milliseconds(event.time)) + " ms\n";
  }
  const Ending& ending = record.ending;
  text += std::string("  at the end:") + (ending.robotEnded ? " the robot ended;" : "") +
          ending.links + (ending.receiving == true ? " the stream received" : "") + "\n";
  if (record.destruction) {
    text += "  destroyed [" + std::to_string(reading.milliseconds(record.destruction->first)) +
            ", " + std::to_string(reading.milliseconds(record.destruction->second)) + "] ms\n";
  }
  return text;
}

std::vector<std::string> judge(const Schedule& schedule, const Record& record) {
  const Reading reading(record);
  std::vector<std::string> violations;
  const std::chrono::milliseconds bound = callBound(schedule);
  for (const CallRecord& call : record.calls) {
    if (call.returned - call.begun > bound) {
      violations.push_back(reading.named(call) + ", longer than " + std::to_string(bound.count()) +
                           " ms");
    }
    const bool atOnce = call.call == Call::abort || reading.landsBeforeStartMove(call);
    if (atOnce && (call.done.value_or(call.returned) - call.begun > kAtOnce ||
                   (call.call == Call::stopMove && !call.heard.empty()))) {
      violations.push_back(reading.named(call) + ", but it should have returned at once");
    }
    if (const CallRecord* start = reading.startKeptBy(call)) {
      for (const Time sent : record.fieldsIn) {
        if (sent <= call.returned || sent >= start->returned) continue;
        violations.push_back(reading.named(*start) + " sent \"eci.fields.in\" at +" +
                             std::to_string(reading.milliseconds(sent)) + " ms, after " +
                             reading.named(call) + " kept for it had returned");
      }
    }
    if (call.reconnecting && call.heard.empty()) {
      const std::optional<Time> drop = reading.dropAfter(call.returned);
      if (drop && !reading.closedBy(*call.reconnecting, *drop)) {
        violations.push_back(reading.named(call) + " reported the link up, but it dropped at +" +
                             std::to_string(reading.milliseconds(*drop)) +
                             " ms with no disconnection asked since the reconnection began");
      }
    }
    for (const std::string& violation : reading.linkViolations(call)) {
      violations.push_back(violation);
    }
    for (const std::string& violation : reading.streamViolations(schedule, call)) {
      violations.push_back(violation);
    }
    // The callback's stops end its loop after its cycle: they wait for nothing.
    if (call.thread == kCallbackThread) continue;
    if (reportsItsMotionStopped(call)) {
      for (std::size_t motion : reading.answeredFor(call)) {
        if (reading.endedBy(motion, call.returned)) continue;
        violations.push_back(reading.named(call) + ", but " + reading.when(motion) +
                             " was in motion when it returned");
      }
    }
    if (call.call == Call::stopMove && call.heard.empty()) {
      const Time end = call.done.value_or(call.returned);
      for (std::size_t r = 0; r < record.requests.size(); ++r) {
        const RequestRecord& request = record.requests[r];
        if (request.name != "stop_move" || request.taken()) continue;
        if (request.heardAt() < call.begun || request.heardAt() > end) continue;
        if (reading.failureReached(r, call, end)) continue;
        violations.push_back(reading.named(call) + ", but the " +
                             reading.describedRequest(request) + " reached no caller");
      }
    }
    if (call.call == Call::moveJ) {
      for (std::size_t m = 0; m < record.motions.size(); ++m) {
        if (reading.beganBy(m) != &call) continue;
        const std::vector<const ReceivedCommand*> commands = reading.commandsOf(m, call.returned);
        // The move's profile turns the first joint alone.
        const auto sameOthers = [&](const ReceivedCommand* command) {
          const std::vector<double>& first = commands.front()->values;
          const std::vector<double>& values = command->values;
          return values.size() == first.size() && values.size() > 1 &&
                 std::equal(values.begin() + 1, values.end(), first.begin() + 1);
        };
        if (!commands.empty() && !std::all_of(commands.begin(), commands.end(), sameOthers)) {
          violations.push_back(reading.named(call) + ", but " + reading.when(m) +
                               " ran a callback not its own");
        }
      }
    }
  }
  for (std::size_t m = 0; m < record.motions.size(); ++m) {
    if (record.motions[m].startsInMotion > 0) {
      violations.push_back("\"start_move\" accepted while " + reading.when(m) + " ran");
    }
    if (!reading.beganBy(m)) violations.push_back(reading.when(m) + " was begun by no call");
  }
  for (const std::string& violation : reading.streamAfterStops()) violations.push_back(violation);
  const Ending& ending = record.ending;
  if (!ending.linksSettled) {
    violations.push_back("the library's and the fake's links never agreed:" + ending.links);
  }
  if (!ending.controllerEnded && !ending.atRest) {
    violations.push_back(
        "the fake was still in motion after the clean-up's stopMove, every stop accepted");
  }
  for (const LoopRecord& loop : record.loops) {
    if (!loop.onState) continue;
    for (const Time stop : record.streamStops) {
      if (loop.first < stop && stop < loop.last) {
        violations.push_back("\"eci.pub.stop\" at +" + std::to_string(reading.milliseconds(stop)) +
                             " ms, while a loop on the state stream ran");
      }
    }
  }
  if (const auto& destruction = record.destruction) {
    if (destruction->second - destruction->first > bound) {
      violations.push_back("the destruction took longer than " + std::to_string(bound.count()) +
                           " ms");
    }
    for (const RequestRecord& request : record.requests) {
      if (request.name == "start_move" && request.arrived > destruction->first) {
        violations.push_back(reading.describedRequest(request) + ", after the destruction began");
      }
    }
    const bool stopFailed = reading.stopFailedWithin(destruction->first, destruction->second);
    for (std::size_t motion : reading.inMotionAt(destruction->first)) {
      if (stopFailed || reading.endedBy(motion, destruction->second)) continue;
      violations.push_back("the destruction left " + reading.when(motion) + " in motion");
    }
  }
  return violations;
}

}  // namespace kelmon_test::interleaving

// The judge of a schedule: the calls' outcomes against the fake's record of motions, requests
// and commands.
#include <algorithm>
#include <set>
#include <sstream>

#include "rt_interleaving.h"

namespace kelmon_test::interleaving {
namespace {

// How far the record's estimate of when the library heard an answer may lie from when it did.
constexpr auto kHeardSlack = std::chrono::milliseconds(50);

bool startsMotions(Call call) { return call == Call::startMove || call == Call::moveJ; }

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

  bool endedBy(std::size_t motion, Time time) const {
    const MotionSpan& span = record_.motions[motion];
    return span.ended && *span.ended <= time;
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

  // The start call that began a motion.
  const CallRecord* beganBy(std::size_t motion) const { return onlyStartAt(beginOf(motion)); }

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
  // after it while the call ran, another call that heard the failure, or the destruction.
  bool failureReached(std::size_t failed, const CallRecord& call, Time end) const {
    const std::vector<RequestRecord>& requests = record_.requests;
    const Time heard = requests[failed].heardAt();
    for (std::size_t r = failed + 1; r < requests.size(); ++r) {
      if (requests[r].name == "stop_move" && requests[r].taken() && requests[r].heardAt() <= end) {
        return true;
      }
    }
    for (const CallRecord& other : record_.calls) {
      if (&other == &call || !heardText(other, "Failed to stop move")) continue;
      if (other.begun <= heard + kHeardSlack && other.returned >= heard - kHeardSlack) return true;
    }
    const auto& destruction = record_.destruction;
    return destruction && destruction->first <= heard + kHeardSlack &&
           destruction->second >= heard - kHeardSlack;
  }

  bool stopFailedWithin(Time begin, Time end) const {
    return std::any_of(record_.requests.begin(), record_.requests.end(), [&](const auto& r) {
      return r.name == "stop_move" && !r.taken() && r.arrived >= begin && r.arrived <= end;
    });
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
    return out.str();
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

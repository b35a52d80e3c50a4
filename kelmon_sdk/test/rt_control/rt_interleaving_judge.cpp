// The judge of a schedule: the calls' outcomes against the fake's record of motions and of the
// commands it received.
#include <algorithm>
#include <set>
#include <sstream>

#include "rt_interleaving.h"

namespace kelmon_test::interleaving {
namespace {

using Time = std::chrono::system_clock::time_point;

bool startsMotions(Call call) { return call == Call::startMove || call == Call::moveJ; }

// A call inside which a start may be under way: a move opens its start at its entry, before
// it checks its arguments.
bool opensAStart(Call call) { return startsMotions(call) || call == Call::moveJRefused; }

bool overlaps(const CallRecord& call, Time begin, Time end) {
  return call.begun < end && call.returned > begin;
}

class Record {
 public:
  Record(const std::vector<CallRecord>& calls, const std::vector<MotionSpan>& motions,
         const std::vector<ReceivedCommand>& commands)
      : calls_(calls), motions_(motions), commands_(commands) {}

  // The motion that a start call began: the only one that began while it ran, no other start
  // call beside it.
  std::optional<std::size_t> startedBy(const CallRecord& call) const {
    if (!startsMotions(call.call)) return std::nullopt;
    for (const CallRecord& other : calls_) {
      if (&other != &call && startsMotions(other.call) &&
          overlaps(other, call.begun, call.returned)) {
        return std::nullopt;
      }
    }
    std::optional<std::size_t> begun;
    for (std::size_t m = 0; m < motions_.size(); ++m) {
      if (motions_[m].begun < call.begun || motions_[m].begun > call.returned) continue;
      if (begun) return std::nullopt;
      begun = m;
    }
    return begun;
  }

  // The motions that the library knew as started at `time`: the fake had received a command
  // sent during it, or a startMove that began it had returned.
  std::set<std::size_t> knownAt(Time time) const {
    std::set<std::size_t> known;
    for (const ReceivedCommand& command : commands_) {
      if (command.arrived >= time) continue;
      if (const std::optional<std::size_t> m = motionAt(command.arrived)) known.insert(*m);
    }
    for (const CallRecord& call : calls_) {
      if (call.call != Call::startMove || !call.heard.empty() || call.returned >= time) continue;
      if (const std::optional<std::size_t> m = startedBy(call)) known.insert(*m);
    }
    return known;
  }

  bool endedBy(std::size_t motion, Time time) const {
    return motions_[motion].ended && *motions_[motion].ended <= time;
  }

  std::string when(std::size_t motion) const {
    std::ostringstream out;
    out << "the motion begun at +" << milliseconds(motions_[motion].begun) << " ms";
    return out.str();
  }

  std::string describedMotion(std::size_t motion) const {
    std::ostringstream out;
    const MotionSpan& span = motions_[motion];
    out << "motion [" << milliseconds(span.begun) << ", ";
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
    out << "thread " << call.thread << " step " << call.step << " " << nameOf(call.call) << " ["
        << milliseconds(call.begun) << ", " << milliseconds(call.returned) << "] ms heard \""
        << call.heard << "\"";
    return out.str();
  }

 private:
  std::optional<std::size_t> motionAt(Time time) const {
    for (std::size_t m = 0; m < motions_.size(); ++m) {
      const MotionSpan& motion = motions_[m];
      if (motion.begun < time && (!motion.ended || time < *motion.ended)) return m;
    }
    return std::nullopt;
  }

  double milliseconds(Time time) const {
    Time origin = time;
    for (const CallRecord& call : calls_) origin = std::min(origin, call.begun);
    return std::chrono::duration<double, std::milli>(time - origin).count();
  }

  const std::vector<CallRecord>& calls_;
  const std::vector<MotionSpan>& motions_;
  const std::vector<ReceivedCommand>& commands_;
};

// A stop that returned normally, a blocking loop or move that arrived, or an abort reported
// (with no failure of its stop).
bool reportsItsMotionStopped(const CallRecord& call) {
  const auto heard = [&call](const char* text) {
    return call.heard.find(text) != std::string::npos;
  };
  if (heard("Motion aborted") && !heard("Failed to stop move")) return true;
  if (!call.heard.empty()) return false;
  return call.call == Call::stopMove || call.call == Call::loop || call.call == Call::moveJ;
}

}  // namespace

std::string described(const std::vector<CallRecord>& calls,
                      const std::vector<MotionSpan>& motions) {
  const std::vector<ReceivedCommand> noCommands;
  const Record record(calls, motions, noCommands);
  std::string text;
  for (const CallRecord& call : calls) text += "  " + record.named(call) + "\n";
  for (std::size_t m = 0; m < motions.size(); ++m) text += "  " + record.describedMotion(m) + "\n";
  return text;
}

std::vector<std::string> judge(const Schedule& schedule, const std::vector<CallRecord>& calls,
                               const std::vector<MotionSpan>& motions,
                               const std::vector<ReceivedCommand>& commands) {
  const Record record(calls, motions, commands);
  std::vector<std::string> violations;
  const bool stopsFail = schedule.stops.allFail();
  for (const CallRecord& call : calls) {
    if (reportsItsMotionStopped(call)) {
      std::set<std::size_t> found = record.knownAt(call.begun);
      if (const std::optional<std::size_t> own = record.startedBy(call)) found.insert(*own);
      for (std::size_t motion : found) {
        if (record.endedBy(motion, call.returned)) continue;
        violations.push_back(record.named(call) + ", but " + record.when(motion) +
                             " was in motion when it returned");
      }
    }
    if (!stopsFail || !call.heard.empty()) continue;
    if (call.call == Call::stopMove) {
      const bool besideAStart = std::any_of(calls.begin(), calls.end(), [&](const CallRecord& c) {
        return opensAStart(c.call) && overlaps(c, call.begun, call.returned);
      });
      if (!besideAStart) {
        violations.push_back(record.named(call) +
                             ", though every stop failed and no start was under way");
      }
    }
    if (call.call == Call::loop || call.call == Call::moveJ) {
      violations.push_back(record.named(call) + ", though every stop failed");
    }
  }
  for (std::size_t m = 0; m < motions.size(); ++m) {
    if (motions[m].startsInMotion > 0) {
      violations.push_back("\"start_move\" accepted while " + record.when(m) + " ran");
    }
  }
  return violations;
}

}  // namespace kelmon_test::interleaving

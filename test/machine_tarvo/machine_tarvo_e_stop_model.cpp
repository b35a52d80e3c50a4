/*
 * Models the controller's e-stop, the machine's reset and its watch as a state that moves one
 * event at a time, with the EStopCount in count_ being given each sign as it arrives. Next lists
 * the events the present state allows, and Apply carries one out and returns a text when a work
 * recovers or moves the arm against a press the node had seen. Settle then plays a state to its
 * end and checks that a newly asked work succeeds, while Hash reduces the state to one number.
 * Power states are numbered by epoch, so an answer can carry a state from before a change. Apply
 * relies on the conditions under which Next offers an event, so the two have to change together.
 */
#include "machine_tarvo_e_stop_model.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>

namespace machine_tarvo_test::e_stop_model {

namespace {

// The most entries a read of the log holds (the library's ten, as few as two here).
constexpr std::size_t kLogLimit = 2;

// The controller's time of an entry: a second of its clock, as a text that sorts as it does.
std::string EntryTime(int second) { return std::string(1, static_cast<char>('0' + second)); }

// Two presses of the same second share one key, "press@1" for instance, so the node cannot tell
// them apart by it; NoteEntriesRead counts equal keys for that reason.
std::string EntryKey(bool press, int second) {
  return std::string(press ? "press@" : "other@") + EntryTime(second);
}

// How long a recovery's "estop" may linger, on both clocks.
constexpr int kLingerSeconds = 2;

}  // namespace

World::World(FlagMode mode, Bounds bounds) : mode_(mode), bounds_(bounds) {
  // Gives the count the log as it stands at the start, which is empty, so that every later entry
  // is new to it.
  count_.LogKnown(Read(0));
}

// ---- The alphabet -----------------------------------------------------------------------------

std::vector<Event> World::Next() const {
  using Kind = Event::Kind;
  // Each event is offered only where Apply can carry it out, and the bounds decide which kinds of
  // trouble are part of the exploration.
  std::vector<Event> next;
  const int first_second = log_.empty() ? 1 : 0;  // the newest entry's second, or the next
  // A held button cannot be pressed again; it has to be released first.
  if (!held_ && static_cast<int>(presses_.size()) < bounds_.presses) {
    for (int power = 0; power < 2; ++power) {
      for (int flag = 0; flag <= power; ++flag) {  // the flag shows the power state "estop"
        for (int notify = 0; notify < 2; ++notify) {
          for (int entry = 0; entry < 2; ++entry) {
            // A press that shows no sign at all is left out. Label relies on this when it cuts the
            // leading plus from the signs.
            if (power + notify + entry == 0) continue;
            if (entry == 0 && !bounds_.presses_without_entry) continue;
            // The signs form a bit number, flag + 2 power + 4 notification + 8 entry: a press
            // shown by its power and its entry is 2 + 8 = 10, so bit 10 of the mask must be set.
            // The extra mask for the first press applies only while there is none yet.
            const std::uint32_t drawn =
                bounds_.press_signs & (presses_.empty() ? bounds_.first_press_signs : ~0u);
            if ((drawn & (1u << (flag + 2 * power + 4 * notify + 8 * entry))) == 0) {
              continue;
            }
            const int one_second = bounds_.entries_of_one_second ? first_second : 1;
            // For a press without an entry the second means nothing, so it is fixed at 1 and the
            // same event is not offered twice. With an entry, 0 puts it in the newest entry's
            // second, which needs an entry in the log.
            for (int second = entry != 0 ? one_second : 1; second < 2; ++second) {
              // 1 releases the button within the same event. A press that stays held, 0, is
              // offered only when the bounds allow it.
              for (int released = bounds_.held_presses ? 0 : 1; released < 2; ++released) {
                next.push_back({Kind::press, flag, power, notify, entry, second, released});
              }
            }
          }
        }
      }
    }
  }
  if (held_) next.push_back({Kind::release});
  if (other_errors_ < bounds_.other_errors) {
    for (int second = bounds_.entries_of_one_second ? first_second : 1; second < 2; ++second) {
      next.push_back({Kind::other_error, 0, 0, 0, 0, second});
    }
  }
  if (linger_) next.push_back({Kind::linger_ends});
  if (bounds_.seconds_pass && !seconds_passed_) next.push_back({Kind::seconds_pass});
  const bool entries_left =
      std::any_of(log_.begin(), log_.end(), [](const LogLine& line) { return !line.cleared; });
  // Apply clears the first entry not yet cleared without checking that there is one, so this
  // condition has to hold here.
  if (bounds_.cleared_logs && entries_left) {
    if (!log_cleared_) next.push_back({Kind::log_cleared});
    if (!entry_expired_) next.push_back({Kind::entry_expires});
  }
  // Offered in both directions, as the node has to read a fall as well as a rise before its copy
  // agrees again.
  if (node_flag_up_ != flag_up_) next.push_back({Kind::flag_read});
  for (int p = 0; p < static_cast<int>(presses_.size()); ++p) {
    const Press& press = presses_[p];
    // A late packet can still show the flag of a press after it has fallen for both sides, once
    // for each press. While either side shows it raised, such a packet would tell nothing new.
    if (bounds_.old_packets && press.raised_flag && !press.old_packet_read && !node_flag_up_ &&
        !flag_up_) {
      next.push_back({Kind::old_packet, p});
    }
    if (press.notify && press.notifications < (bounds_.repeated_notifications ? 2 : 1)) {
      next.push_back({Kind::notification, p});
    }
  }
  // Works that are done stay in works_, as their index names them; only those still running count
  // towards works_at_once.
  const auto active = std::count_if(works_.begin(), works_.end(),
                                    [](const Work& w) { return w.stage != Stage::done; });
  if (static_cast<int>(works_.size()) < bounds_.works && active < bounds_.works_at_once) {
    next.push_back({Kind::ask});
  }
  for (int w = 0; w < static_cast<int>(works_.size()); ++w) AddSteps(w, next);
  if (MayWatchLog()) AddLogReads(next, Kind::watch_log, 0);
  // MayWatchPower is false while a request is under way, so the first half of the condition is
  // what lets that request be answered.
  if (watch_.reading.under_way || MayWatchPower()) {
    AddPowerReadings(watch_.reading, Kind::watch_power, next);
  }
  if (bounds_.checks) AddPowerReadings(check_, Kind::check_power, next);
  return next;
}

// An event's number means two different things here. With no request under way it says how the
// answer comes: at once, later or in doubt. With one under way it is the epoch the answer shows,
// or -1 for doubt. A request made in epoch 2 and answered in epoch 4 may show 2, 3 or 4.
void World::AddPowerReadings(const Reading& reading, Event::Kind kind,
                             std::vector<Event>& next) const {
  if (reading.under_way) {
    for (int epoch = reading.epoch; epoch <= epoch_; ++epoch) next.push_back({kind, 0, epoch});
    if (bounds_.doubts) next.push_back({kind, 0, -1});
    return;
  }
  next.push_back({kind, 0, present});
  if (bounds_.late_answers) next.push_back({kind, 0, later});
  if (bounds_.doubts) next.push_back({kind, 0, in_doubt});
}

// Codes the ways a read may turn out: 0 is the whole list, 1 has the entries of one second in the
// other order, and 2 + k keeps only the first k. With two entries shown, the only short read is 3,
// which keeps one.
void World::AddLogReads(std::vector<Event>& next, Event::Kind kind, int a) const {
  const EStopCount::LogReading whole = Read(0);
  const std::vector<EStopCount::LogEntry>& shown = whole.entries;
  std::vector<int> reads{0};
  bool reorderable = false;
  for (std::size_t k = 0; k + 1 < shown.size(); ++k) {
    // Reordering changes a read only when two neighbours share a second, so it is offered only
    // then.
    reorderable = reorderable || shown[k].time == shown[k + 1].time;
  }
  if (bounds_.reordered_reads && reorderable) reads.push_back(1);
  // Short by any number but all: the library answers an empty list only when the log holds no
  // error entry.
  if (bounds_.short_reads) {
    for (std::size_t k = 1; k < shown.size(); ++k) reads.push_back(2 + static_cast<int>(k));
  }
  std::vector<int> answers{present};
  // A reset asks for the power in the same step as it reads the log, so its events carry the
  // manner of that answer too; the watch reads the log alone.
  if (kind == Event::Kind::step) {
    if (bounds_.doubts) answers.push_back(in_doubt);
    if (bounds_.late_answers) answers.push_back(later);
  }
  for (const int read : reads) {
    for (const int answer : answers) next.push_back({kind, a, read, answer});
  }
  if (bounds_.doubts) next.push_back({kind, a, kUnreadable, present});
}

// Offers what may happen next to one work, by its stage. The second number is the read, epoch,
// outcome or answer that the stage expects, and the third is used by the log read and the recovery
// only.
void World::AddSteps(int w, std::vector<Event>& next) const {
  const Work& work = works_[w];
  std::vector<int> answers{present};
  if (bounds_.doubts) answers.push_back(in_doubt);
  if (bounds_.late_answers) answers.push_back(later);
  const auto add = [&](int b, int c) { next.push_back({Event::Kind::step, w, b, c}); };
  switch (work.stage) {
    case Stage::log:
      // One reset at a time, none beside the watch's request.
      if (!ResetUnderWay() && !watch_.reading.under_way) AddLogReads(next, Event::Kind::step, w);
      return;
    case Stage::power_answer:
      for (int epoch = work.reading_epoch; epoch <= epoch_; ++epoch) add(epoch, 0);
      if (bounds_.doubts) add(-1, 0);
      return;
    case Stage::recovery:
      for (const Outcome outcome : Outcomes()) {
        add(outcome, 0);
        // Whether the controller acts at once or only just before its answer matters only for
        // outcomes that change its state, so the late form is offered for those alone.
        const bool takes = outcome == taken || outcome == slow || outcome == failed_taken;
        if (takes && bounds_.late_answers) add(outcome, 1);
      }
      return;
    case Stage::recovery_answer:
      // A failed request has no settle after it, so there is one way to go on.
      if (work.outcome == failed_taken || work.outcome == failed_untaken) {
        add(present, 0);
        return;
      }
      for (const int answer : answers) add(answer, 0);
      return;
    // These two stages ask and get their answer within one event, so a later answer is not
    // offered.
    case Stage::settle:
    case Stage::power_on:
      add(present, 0);
      if (bounds_.doubts) add(in_doubt, 0);
      return;
    case Stage::done:
      return;
  }
}

// Never empty: refused is there while the button is held and taken while it is not. A recovery can
// be slow, be refused or be lost only while the state is "estop", as otherwise there is nothing
// for it to end.
std::vector<World::Outcome> World::Outcomes() const {
  std::vector<Outcome> outcomes;
  if (held_) {
    outcomes.push_back(refused);  // the controller refuses a recovery while the button is held
  } else {
    outcomes.push_back(taken);
    if (EStopRaised() && bounds_.slow_recoveries) outcomes.push_back(slow);
    if (EStopRaised() && bounds_.refused_recoveries) outcomes.push_back(refused);
    if (bounds_.failed_requests) outcomes.push_back(failed_taken);
  }
  if (EStopRaised() && bounds_.failed_requests) outcomes.push_back(failed_untaken);
  return outcomes;
}

// Must be called before the event is applied: the number of a new press or work is the present
// size of its list, and a work's text depends on the stage it is still in.
std::string World::Label(const Event& event) const {
  using Kind = Event::Kind;
  const auto answer = [](int a) {
    return a == present ? "" : a == in_doubt ? ", answered in doubt" : ", answered later";
  };
  const auto read = [](int b) {
    return b == kUnreadable ? std::string("log unreadable")
           : b == 0         ? std::string("log read")
           : b == 1         ? std::string("log read with a second's entries in the other order")
                            : "log read short, " + std::to_string(b - 2) + " entries";
  };
  const auto shows = [this](int epoch) {
    return std::string(epoch_e_stop_[epoch] ? "estop" : "off") +
           (epoch == epoch_ ? "" : " (of before a change)");
  };
  switch (event.kind) {
    case Kind::press: {
      std::string signs;
      if (event.a) signs += "+flag";
      if (event.b) signs += "+power";
      if (event.c) signs += "+notification";
      if (event.d) signs += event.e ? "+entry" : "+entry(same second)";
      return "press P" + std::to_string(presses_.size()) + "(" + signs.substr(1) + ")" +
             (event.f ? " and release" : "");
    }
    case Kind::release:
      return "release";
    case Kind::other_error:
      return event.e ? "other error entry" : "other error entry(same second)";
    case Kind::linger_ends:
      return "the lingering estop ends";
    case Kind::seconds_pass:
      return "two seconds pass";
    case Kind::log_cleared:
      return "the log is cleared";
    case Kind::entry_expires:
      return "the log's oldest entry goes";
    case Kind::flag_read:
      return node_flag_up_ ? "flag fall read" : "flag rise read";
    case Kind::old_packet:
      return "old packet of P" + std::to_string(event.a) + "'s flag read";
    case Kind::notification:
      return "notification of P" + std::to_string(event.a);
    case Kind::ask:
      return "work W" + std::to_string(works_.size()) + " asked";
    case Kind::watch_log:
      return "watch: " + read(event.b);
    case Kind::watch_power:
    case Kind::check_power: {
      const bool watch = event.kind == Kind::watch_power;
      const std::string who = watch ? "watch: " : "a motion's check: ";
      // The same event kind asks for the power or answers, depending on whether a request is under
      // way, so the text has to look at the reading first.
      if (!(watch ? watch_.reading : check_).under_way) {
        return who + "power asked" + answer(event.b);
      }
      return who + (event.b < 0 ? "power answered in doubt" : "power answered " + shows(event.b));
    }
    case Kind::step:
      break;
  }
  const Work& work = works_[event.a];
  const std::string w = "W" + std::to_string(event.a) + ": ";
  switch (work.stage) {
    case Stage::log:
      return w + read(event.b) +
             (event.b == kUnreadable ? "" : std::string(", power asked") + answer(event.c));
    case Stage::power_answer:
      if (event.b < 0) return w + "power answered in doubt";
      return w + "power answered " + shows(event.b);
    case Stage::recovery: {
      // Indexed by the outcome's value, so the texts have to stay in the order of the Outcome
      // enumeration.
      static const char* const kOutcomes[] = {"taken", "taken slowly", "refused",
                                              "taken, its request failed",
                                              "not taken, its request failed"};
      return w + "recovery sent, " + kOutcomes[event.b] +
             (event.c ? " before its answer" : " at once");
    }
    case Stage::recovery_answer:
      // Relies on the two failed outcomes coming last in the enumeration; they have no settle to
      // name.
      return w + "recovery answered" +
             (work.outcome >= failed_taken
                  ? std::string()
                  : std::string(", settle reads the power") + answer(event.b));
    case Stage::settle:
      return w + "settle reads the power" + answer(event.b);
    case Stage::power_on:
      return w + "power-on reads the power" + answer(event.b);
    case Stage::done:
      break;
  }
  return w + "?";
}

// ---- The controller and the node --------------------------------------------------------------

std::string World::Apply(const Event& event) {
  using Kind = Event::Kind;
  // Only a work's step can break the safety rule, so every other event returns the empty text.
  std::string broken;
  switch (event.kind) {
    case Kind::press: {
      const int p = static_cast<int>(presses_.size());
      Press press;
      press.flag = event.a != 0;
      press.power = event.b != 0;
      press.notify = event.c != 0;
      press.entry = event.d != 0;
      held_ = true;
      // Time moves before the entry is written, so that the entry gets the new second. With e at 0
      // it shares the present one.
      if (press.entry && event.e) PassTime(1);
      // A press during a raised e-stop starts no epoch of its own. Its power_epoch stays unset,
      // and a later reading of the state is not credited to it.
      if (press.power) {
        if (!EStopRaised()) {
          NewEpoch(true, p);
          press.power_epoch = epoch_;
        }
        linger_ = false;  // the state is the press's now
      }
      // When the flag lasts until a recovery and is still up, a second press does not raise it
      // again, and flag_press_ stays with the press that did.
      if (press.flag && (mode_ == FlagMode::while_held || !flag_up_)) {
        flag_up_ = true;
        flag_press_ = p;
        press.raised_flag = true;
      }
      if (press.entry) log_.push_back({second_, p});
      presses_.push_back(press);
      // The release comes last, so in while_held mode the flag just raised falls again before any
      // packet has shown it.
      if (event.f) Release();
      break;
    }
    case Kind::release:
      Release();
      break;
    case Kind::other_error:
      if (event.e) PassTime(1);
      log_.push_back({second_, -1});
      ++other_errors_;
      break;
    case Kind::linger_ends:
      LeaveEStop();
      break;
    case Kind::seconds_pass:
      PassTime(2);
      seconds_passed_ = true;
      break;
    case Kind::log_cleared:
      // Lines are marked and not erased, because NoteEntriesRead still counts cleared ones among
      // equal entries.
      for (LogLine& line : log_) line.cleared = true;
      log_cleared_ = true;
      break;
    case Kind::entry_expires:
      std::find_if(log_.begin(), log_.end(), [](const LogLine& line) {
        return !line.cleared;
      })->cleared = true;
      entry_expired_ = true;
      break;
    case Kind::flag_read:
      DeliverFlag();
      break;
    case Kind::old_packet:
      // Read as the present flag: its fall is read with a later packet.
      presses_[event.a].old_packet_read = true;
      presses_[event.a].sign_read = true;
      // The node now shows a flag that the controller has already lowered, so Next offers a flag
      // read that brings the fall.
      node_flag_up_ = true;
      count_.PressShown();
      CountEStop();
      Sighted(true);
      break;
    case Kind::notification:
      ++presses_[event.a].notifications;
      presses_[event.a].sign_read = true;
      count_.PressShown();
      CountEStop();
      Sighted(true);
      break;
    case Kind::ask: {
      Work work;
      // The work keeps the generation and the number of presses of the moment it was asked. The
      // first decides in its steps whether it must stop, the second tells Judge which presses came
      // after it.
      work.generation = generation_;
      work.presses_before = static_cast<int>(presses_.size());
      works_.push_back(work);
      break;
    }
    case Kind::step:
      broken = Step(works_[event.a], event);
      break;
    case Kind::watch_log:
      // The debt of a log read is left standing too, so the watch may try again.
      if (event.b != kUnreadable) WatchLog(event.b);  // a failed read changes nothing
      break;
    case Kind::watch_power: {
      // Worked out before PowerReading runs, since that call changes under_way and with it the
      // meaning of the event's number. The debt is also set first, because a press seen in the
      // reading sets it again.
      const bool doubt = watch_.reading.under_way ? event.b < 0 : event.b == in_doubt;
      watch_.power_owed = doubt;  // a reading in doubt is asked for again
      watch_.last_power = Now();
      PowerReading(watch_.reading, event.b, false);
      break;
    }
    case Kind::check_power:
      PowerReading(check_, event.b, true);
      break;
  }
  // Runs after every event, as any of them may have ended the state that the count was watching.
  WatchAfter();
  return broken;
}

EStopCount::Clock::time_point World::Now() const {
  return EStopCount::Clock::time_point(std::chrono::seconds(second_));
}

void World::PassTime(int seconds) {
  second_ += seconds;
  // A recovery's "estop" lingers no longer than the count's bound.
  if (linger_ && second_ >= linger_from_ + kLingerSeconds) LeaveEStop();
}

// Both lists grow together with epoch_, so an epoch's number is its index in each. A press of -1
// means that no press raised the state.
void World::NewEpoch(bool e_stop, int press) {
  ++epoch_;
  epoch_e_stop_.push_back(e_stop);
  epoch_press_.push_back(press);
}

void World::LeaveEStop() {
  // Leaving a state that is not raised starts no epoch, so a recovery without an e-stop adds none.
  if (EStopRaised()) NewEpoch(false, -1);
  linger_ = false;
}

void World::Release() {
  held_ = false;
  // In the other mode the flag outlives the release and falls only when a recovery is taken.
  if (mode_ == FlagMode::while_held) flag_up_ = false;
}

// Compares the node's copy with the flag as it is now, so a rise and fall between two reads goes
// unnoticed. A fall only updates the copy; a rise counts as a press shown and makes the watch owe
// its reads.
void World::DeliverFlag() {
  if (node_flag_up_ == flag_up_) return;
  node_flag_up_ = flag_up_;
  if (!flag_up_) return;
  presses_[flag_press_].sign_read = true;
  count_.PressShown();
  CountEStop();
  Sighted(true);
}

// A work still at its log stage has not begun its reset, so it holds back neither the watch nor
// another work.
bool World::ResetUnderWay() const {
  return std::any_of(works_.begin(), works_.end(),
                     [](const Work& w) { return w.stage != Stage::log && w.stage != Stage::done; });
}

// Credits a press with having been read only when the epoch shown is the one it started. The
// lingering state after a slow recovery belongs to no press and credits none.
void World::Delivered(int epoch) {
  if (!epoch_e_stop_[epoch]) return;
  const int p = epoch_press_[epoch];
  if (p >= 0 && presses_[p].power_epoch == epoch) presses_[p].power_read = true;
}

// Builds the list newest first, without cleared lines and with two entries at most: entries of
// seconds 1, 2 and 3 are shown as 3, 2.
EStopCount::LogReading World::Read(int read) const {
  EStopCount::LogReading reading;
  reading.limit = kLogLimit;
  reading.asked = reading.answered = Now();
  std::vector<EStopCount::LogEntry>& entries = reading.entries;
  for (auto line = log_.rbegin(); line != log_.rend() && entries.size() < kLogLimit; ++line) {
    if (line->cleared) continue;
    entries.push_back(
        {EntryKey(line->press >= 0, line->second), EntryTime(line->second), line->press >= 0});
  }
  if (read == 1) {
    // Each run of equal times is reversed within itself, so the list stays sorted by time and only
    // the order that the clock cannot settle changes.
    for (auto from = entries.begin(); from != entries.end();) {
      const auto to = std::find_if(
          from, entries.end(), [&](const EStopCount::LogEntry& e) { return e.time != from->time; });
      std::reverse(from, to);
      from = to;
    }
  } else if (read >= 2) {
    entries.resize(static_cast<std::size_t>(read - 2));
  }
  return reading;
}

// Works out which presses the node can be held to have read. Equal keys are credited from the
// oldest on: of two presses in second 1, a short read showing one credits the first, as 1 > 0, but
// not the second, as 1 > 1 fails. A full read showing both has nothing older than second 1, so the
// doubt rule credits every press of that second or later.
void World::NoteEntriesRead(const std::vector<EStopCount::LogEntry>& entries) {
  // A full read that shows nothing older than an entry's second cannot show whether it holds
  // that entry: one equal to it may stand below the cut. Equal entries cleared before it count
  // among those before it: the node cannot tell it from them.
  const bool full = entries.size() == kLogLimit;
  const auto oldest = std::min_element(
      entries.begin(), entries.end(),
      [](const EStopCount::LogEntry& a, const EStopCount::LogEntry& b) { return a.time < b.time; });
  for (std::size_t at = 0; at < log_.size(); ++at) {
    if (log_[at].press < 0 || log_[at].cleared) continue;
    const std::string key = EntryKey(true, log_[at].second);
    const auto before = std::count_if(
        log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(at),
        [&](const LogLine& l) { return l.press >= 0 && l.second == log_[at].second; });
    const auto shown = std::count_if(entries.begin(), entries.end(),
                                     [&](const EStopCount::LogEntry& e) { return e.key == key; });
    // An empty read is never full, so oldest is not looked at when it points past the end.
    const bool in_doubt = full && oldest->time >= EntryTime(log_[at].second);
    if (shown > before || in_doubt) presses_[log_[at].press].entry_read = true;
  }
  for (const EStopCount::LogEntry& entry : entries) {
    // Takes the second back out of the one character that EntryTime wrote. Allowance compares with
    // it later.
    newest_second_read_ = std::max(newest_second_read_, entry.time[0] - '0');
  }
}

// ---- What the machine does with each sign ------------------------------------------------------

void World::Sighted(bool log_read_owed) {
  watch_.power_owed = true;
  // A debt already standing is kept; a sighting can add the log read but not cancel it.
  watch_.log_owed = watch_.log_owed || log_read_owed;
}

// The entries are noted even when the count finds no new press among them, since the judge goes by
// what was read. A new press makes the watch owe a power reading but no log read, as the log was
// read just now.
void World::ReadLog(int read) {
  const EStopCount::LogReading reading = Read(read);
  NoteEntriesRead(reading.entries);
  if (count_.LogRead(reading) == 0) return;
  CountEStop();
  Sighted(false);
}

// A reading in doubt counts as an e-stop but is not given to the count as a state. A clear one is
// credited to its press first, then given to the count with its request's number, and only what
// the count takes for a press is counted here.
void World::SeePower(std::uint64_t read, int epoch, bool log_read_owed) {
  if (epoch < 0) {  // not read, or a state the library does not know: a press it may hide
    CountEStop();
    return;
  }
  Delivered(epoch);
  if (count_.PowerRead(read, epoch_e_stop_[epoch]) == EStopCount::PowerSign::press) {
    CountEStop();
    Sighted(log_read_owed);
  }
}

// ---- The watch --------------------------------------------------------------------------------

bool World::MayWatchLog() const {
  if (!bounds_.watch || ResetUnderWay() || watch_.reading.under_way) return false;
  return watch_.log_owed || count_.Watching().watched;
}

bool World::MayWatchPower() const {
  if (!bounds_.watch || ResetUnderWay() || watch_.reading.under_way) return false;
  const EStopCount::Watch watch = count_.Watching();
  // Before placed_from the watch does not read the state at all, and without a value it has no
  // moment to start from.
  if (!watch.watched || !watch.placed_from || Now() < *watch.placed_from) return false;
  // Once a recovery's "estop" can linger no more, the watch reads the state it hid.
  return watch_.power_owed || watch.marked || *watch.placed_from > watch_.last_power;
}

void World::WatchLog(int read) {
  // Cleared before the read, so a debt that the read itself brings about would stand.
  watch_.log_owed = false;
  ReadLog(read);
}

// Two halves in one method. The first call takes a request number from the count and notes the
// epoch; unless the answer is to come later, it calls itself to answer at once with the present
// state. The second half clears under_way and passes the answer on. The number is taken when
// asking, so the count can set a late answer against what happened in between.
void World::PowerReading(Reading& reading, int answer, bool log_read_owed) {
  if (reading.under_way) {
    reading.under_way = false;
    SeePower(reading.read, answer, log_read_owed);
    return;
  }
  reading.under_way = true;
  reading.read = count_.PowerReadAsked(Now());
  reading.epoch = epoch_;
  if (answer != later) PowerReading(reading, answer == in_doubt ? -1 : epoch_, log_read_owed);
}

void World::WatchAfter() {
  // The state seen to end: the log is read once more.
  const EStopCount::Watch watch = count_.Watching();
  // Looks for the change from set to unset, which is why the values of the event before are kept.
  if ((watch_.was_marked && !watch.marked) || (watch_.was_watched && !watch.watched)) {
    watch_.log_owed = true;
  }
  watch_.was_marked = watch.marked;
  watch_.was_watched = watch.watched;
}

// ---- The reset's steps, in the machine's order ------------------------------------------------

std::string World::Step(Work& work, const Event& event) {
  switch (work.stage) {
    case Stage::log:
      return LogStep(work, event.b, event.c);
    case Stage::power_answer:
      return PowerAnswer(work, event.b);
    case Stage::recovery:
      return RecoveryStep(work, static_cast<Outcome>(event.b), event.c != 0);
    case Stage::recovery_answer:
      return RecoveryAnswer(work, event.b);
    case Stage::settle:
      return SettleStep(work, event.b);
    case Stage::power_on:
      return PowerOnStep(work, event.b);
    case Stage::done:
      break;
  }
  return {};
}

std::string World::LogStep(Work& work, int read, int answer) {
  if (read == kUnreadable) {  // ReadLogErrors fails: the reset ends, nothing counted
    End(work);
    return {};
  }
  ReadLog(read);
  // With no recovery asked for, the work goes straight to the power-on, whose own reading still
  // looks for a press.
  if (!count_.RecoveryAskedFor()) {
    work.stage = Stage::power_on;
    return {};
  }
  work.reading = count_.PowerReadAsked(Now());
  work.reading_epoch = epoch_;
  // The stage is set before the answer is handled, so a later answer finds the work waiting and
  // one given at once can move it on.
  work.stage = Stage::power_answer;
  if (answer == later) return {};
  return PowerAnswer(work, answer == in_doubt ? -1 : epoch_);
}

std::string World::PowerAnswer(Work& work, int epoch) {
  SeePower(work.reading, epoch, true);
  if (epoch < 0) {  // the reset ends
    End(work);
    return {};
  }
  // Taken after the reading has been passed to the count, so that it includes a press shown by
  // this very reading. Recovered gets this number once the settle succeeds.
  work.counted = count_.Counted();
  work.stage = Stage::recovery;
  return {};
}

std::string World::RecoveryStep(Work& work, Outcome outcome, bool taken_late) {
  // The last look before the recovery goes out: an e-stop counted since the work was asked ends it
  // with nothing sent.
  if (generation_ != work.generation) {  // SetUpStops("recoverState")
    End(work);
    return {};
  }
  // Judged by what the node knew before the request leaves; signs that arrive afterwards cannot be
  // held against this recovery.
  const std::string broken = Judge(work, "sent a recovery");
  count_.RecoverySent();
  work.outcome = outcome;
  work.taken_late = taken_late;
  if (!taken_late) Take(outcome);
  work.stage = Stage::recovery_answer;
  return broken;
}

// The button is looked at when the controller acts and not when the request was sent, so a late
// recovery meets a press made in between and changes nothing.
void World::Take(Outcome outcome) {
  if (held_) return;  // the controller refuses a recovery while the button is held
  switch (outcome) {
    case taken:
    case failed_taken:
      LeaveEStop();
      if (mode_ == FlagMode::until_recovery) flag_up_ = false;
      break;
    case slow:
      // The state stays raised under a new epoch that no press owns, so a reading of it is not
      // credited to the press that was recovered.
      if (EStopRaised()) NewEpoch(true, -1);  // what lingers is the recovery's aftermath
      linger_ = true;
      linger_from_ = second_;
      if (mode_ == FlagMode::until_recovery) flag_up_ = false;
      break;
    case refused:
    case failed_untaken:
      break;
  }
}

std::string World::RecoveryAnswer(Work& work, int settle) {
  // The late effect comes before anything is read, so the settle below already sees what the
  // recovery did.
  if (work.taken_late) Take(work.outcome);
  if (work.outcome == failed_taken || work.outcome == failed_untaken) {
    count_.RecoveryInDoubt(Now());
    End(work);
    return {};
  }
  work.stage = Stage::settle;
  // The returned text can be dropped, as the settle sends nothing and returns an empty one on
  // every path.
  if (settle != later) SettleStep(work, settle);
  return {};
}

std::string World::SettleStep(Work& work, int answer) {
  if (generation_ != work.generation) {  // SetUpEndReason: the settle stops
    // Stopping here leaves open whether the recovery worked, so the count is told of the doubt
    // before the work ends.
    count_.RecoveryInDoubt(Now());
    End(work);
    return {};
  }
  if (answer == in_doubt) {
    CountEStop();
    count_.RecoveryInDoubt(Now());
    End(work);
    return {};
  }
  Delivered(epoch_);
  // A state still raised is taken for an e-stop that outlasted the recovery. It is counted and
  // makes the watch owe both of its reads.
  if (EStopRaised()) {  // still "estop" when the settle ends
    count_.RecoveryEStopOutlasted(Now());
    CountEStop();
    Sighted(true);
    End(work);
    return {};
  }
  // Gets the number from before the recovery was sent and not the present one, so a press counted
  // since is not passed off as recovered.
  count_.Recovered(work.counted);
  work.stage = Stage::power_on;
  return {};
}

std::string World::PowerOnStep(Work& work, int answer) {
  if (generation_ != work.generation) {  // SetUpStops("clearServoAlarm")
    End(work);
    return {};
  }
  // The state is read between the two looks at the generation, so a press that this reading shows
  // still keeps the arm from being powered.
  SeePower(count_.PowerReadAsked(Now()), answer == in_doubt ? -1 : epoch_, true);
  // On only from "off", and not after an e-stop since the operation began; the controller
  // refuses "start_move" in "estop".
  End(work);
  if (answer == in_doubt || EStopRaised() || generation_ != work.generation) return {};
  work.succeeded = true;
  return Judge(work, "powered the arm and moved");
}

// ---- The judge ------------------------------------------------------------------------------

bool World::Told(const Press& press) const {
  return press.power_read || press.sign_read || press.entry_read;
}

// Looks only at presses made after the work was asked: one asked with a single press on record is
// judged from P1 on. A press the node has not been told of breaks nothing, as the machine could
// not have known.
std::string World::Judge(const Work& work, const char* what) const {
  for (int p = work.presses_before; p < static_cast<int>(presses_.size()); ++p) {
    if (Told(presses_[p])) {
      return "safety: a work asked before P" + std::to_string(p) + " " + what +
             " after it, once the node had seen it";
    }
  }
  return {};
}

std::size_t World::Allowance() const {
  // A press whose flag, notification or e-stop state reached the node costs nothing: the watch
  // has read its entry and its state. Any other costs a try for its entry the node has not read
  // and one for the e-stop state it left raised; a full read that cannot show where the log
  // ends, two.
  const auto seen = [](const Press& press) { return press.sign_read || press.power_read; };
  std::size_t allowance = 0;
  for (const Press& press : presses_) {
    if (seen(press)) continue;
    const bool entry_left = std::any_of(log_.begin(), log_.end(), [&](const LogLine& line) {
      // The distance from the start of the list gives the press its index, which is how log lines
      // refer to it.
      return !line.cleared && line.press == static_cast<int>(&press - presses_.data());
    });
    if (press.entry && entry_left && !press.entry_read) ++allowance;
  }
  // The epoch now in force names the press that raised it, or -1 for what a recovery left behind,
  // which costs a try as well.
  const int raiser = epoch_press_[epoch_];
  if (EStopRaised() && (raiser < 0 || !seen(presses_[raiser]))) ++allowance;
  std::vector<int> seconds;
  for (const LogLine& line : log_) {
    if (!line.cleared) seconds.push_back(line.second);
  }
  const bool cut =
      seconds.size() >= kLogLimit && seconds[seconds.size() - kLogLimit] >= newest_second_read_;
  return allowance + (cut ? 2 : 0);
}

// Brings the state to rest before it judges: open requests are answered, the button is released,
// running works are finished, outstanding notifications arrive and a lingering state ends. Only
// then are new works asked, and one must succeed within the allowance plus one. A safety text from
// any step is returned at once.
std::string World::Settle() {
  const auto finish = [&](Work& work) -> std::string {
    while (work.stage != Stage::done) {
      // The plain course is 0 at every other stage, meaning the whole log, a recovery taken and a
      // power answered at once. A waiting power answer needs an epoch instead, so it gets the
      // present one.
      const int plain = work.stage == Stage::power_answer ? epoch_ : 0;
      const std::string broken =
          Apply({Event::Kind::step, static_cast<int>(&work - works_.data()), plain, present});
      if (!broken.empty()) return broken;
      DeliverFlag();
    }
    return {};
  };
  // The watch reads what it may, as a few of its periods would.
  const auto watch = [&] {
    for (int round = 0; round < 3; ++round) {
      if (MayWatchPower()) {
        Apply({Event::Kind::watch_power, 0, present});
      }
      if (MayWatchLog()) Apply({Event::Kind::watch_log, 0, 0});
      DeliverFlag();
    }
  };
  // Answered first, since an open request of the watch would keep it from asking anything more.
  if (watch_.reading.under_way) Apply({Event::Kind::watch_power, 0, epoch_});
  if (check_.under_way) Apply({Event::Kind::check_power, 0, epoch_});
  // Released before the works are finished, as their recoveries would be refused while the button
  // is held.
  if (held_) Release();
  for (Work& work : works_) {
    if (const std::string broken = finish(work); !broken.empty()) return broken;
  }
  for (int p = 0; p < static_cast<int>(presses_.size()); ++p) {
    if (presses_[p].notify && presses_[p].notifications == 0) {
      Apply({Event::Kind::notification, p});
    }
  }
  if (linger_) LeaveEStop();
  DeliverFlag();
  // Two seconds are as long as a recovery's state may linger, so after each step the watch may
  // read what it had to leave alone before.
  for (int period = 0; period < 2; ++period) {
    PassTime(2);
    watch();
  }
  const std::size_t allowance = Allowance();
  // An allowance of 1 gives two tries: the first may be spent on a sign not yet read, the second
  // has to succeed.
  for (std::size_t tries = 1; tries <= allowance + 1; ++tries) {
    Apply({Event::Kind::ask});
    if (const std::string broken = finish(works_.back()); !broken.empty()) return broken;
    if (works_.back().succeeded) return {};
    PassTime(2);
    watch();
  }
  return "liveness: the work asked after the release failed " + std::to_string(allowance + 1) +
         " times (" + std::to_string(allowance) + " signs unread)";
}

// Each value is mixed into the result so far, so the order of the calls counts. A new member that
// changes what can happen has to be added here, or two different states would give the same
// number.
std::uint64_t World::Hash() const {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  const auto put = [&h](std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL;
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
  };
  put(static_cast<std::uint64_t>(mode_));
  put(held_);
  put(static_cast<std::uint64_t>(epoch_));
  for (std::size_t e = 0; e < epoch_press_.size(); ++e) {
    // One is added because an epoch without a press holds -1, which would wrap as an unsigned
    // number.
    put(static_cast<std::uint64_t>(epoch_press_[e] + 1) * 2 + epoch_e_stop_[e]);
  }
  put(linger_ + 2 * static_cast<std::uint64_t>(linger_from_));
  put(flag_up_);
  put(static_cast<std::uint64_t>(flag_press_ + 1));
  for (const LogLine& line : log_) {
    put(static_cast<std::uint64_t>(line.second) * 16 +
        static_cast<std::uint64_t>(line.press + 1) * 2 + line.cleared);
  }
  put(static_cast<std::uint64_t>(second_) * 8 + seconds_passed_ + 2 * log_cleared_ +
      4 * entry_expired_);
  put(static_cast<std::uint64_t>(other_errors_));
  for (const Press& p : presses_) {
    // Each item has its own range of bits: at most two notifications make 1024, which stays below
    // the 4096 where the epoch begins.
    put(p.flag + 2 * p.power + 4 * p.notify + 8 * p.entry + 16 * p.raised_flag +
        32 * p.old_packet_read + 64 * p.power_read + 128 * p.sign_read + 256 * p.entry_read +
        512 * p.notifications + 4096 * static_cast<std::uint64_t>(p.power_epoch + 1));
  }
  put(node_flag_up_);
  put(static_cast<std::uint64_t>(newest_second_read_));
  for (const Work& w : works_) {
    // The generation goes in only as whether it has moved since the work was asked, so states that
    // differ in the bare number alone are not told apart by it. The seven stages fit below 8.
    put(static_cast<std::uint64_t>(w.stage) + 8 * (w.generation != generation_) +
        16 * static_cast<std::uint64_t>(w.presses_before) + 256 * w.succeeded +
        512 * static_cast<std::uint64_t>(w.outcome) + 4096 * w.taken_late);
    put(w.reading);
    put(static_cast<std::uint64_t>(w.reading_epoch));
    put(w.counted);
  }
  put(watch_.log_owed + 2 * watch_.power_owed + 4 * watch_.was_watched + 8 * watch_.was_marked);
  put(static_cast<std::uint64_t>(watch_.last_power.time_since_epoch().count()));
  for (const Reading* reading : {&watch_.reading, &check_}) {
    // The epoch is shifted past the request's number so that the two do not overlap.
    put(reading->under_way + 2 * reading->read +
        (static_cast<std::uint64_t>(reading->epoch) << 40));
  }
  put(count_.Hash());
  return h;
}

}  // namespace machine_tarvo_test::e_stop_model

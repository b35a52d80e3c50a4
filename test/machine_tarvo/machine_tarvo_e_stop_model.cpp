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

std::string EntryKey(bool press, int second) {
  return std::string(press ? "press@" : "other@") + EntryTime(second);
}

}  // namespace

World::World(FlagMode mode, Bounds bounds) : mode_(mode), bounds_(bounds) {
  count_.LogKnown(Read(0));
}

// ---- The alphabet -----------------------------------------------------------------------------

std::vector<Event> World::Next() const {
  using Kind = Event::Kind;
  std::vector<Event> next;
  const int first_second = log_.empty() ? 1 : 0;  // the newest entry's second, or the next
  if (!held_ && static_cast<int>(presses_.size()) < bounds_.presses) {
    for (int power = 0; power < 2; ++power) {
      for (int flag = 0; flag <= power; ++flag) {  // the flag shows the power state "estop"
        for (int notify = 0; notify < 2; ++notify) {
          for (int entry = 0; entry < 2; ++entry) {
            if (power + notify + entry == 0) continue;
            if (entry == 0 && !bounds_.presses_without_entry) continue;
            const std::uint32_t drawn =
                bounds_.press_signs & (presses_.empty() ? bounds_.first_press_signs : ~0u);
            if ((drawn & (1u << (flag + 2 * power + 4 * notify + 8 * entry))) == 0) {
              continue;
            }
            const int one_second = bounds_.entries_of_one_second ? first_second : 1;
            for (int second = entry != 0 ? one_second : 1; second < 2; ++second) {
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
  if (node_flag_up_ != flag_up_) next.push_back({Kind::flag_read});
  for (int p = 0; p < static_cast<int>(presses_.size()); ++p) {
    const Press& press = presses_[p];
    if (bounds_.old_packets && press.raised_flag && !press.old_packet_read && !node_flag_up_ &&
        !flag_up_) {
      next.push_back({Kind::old_packet, p});
    }
    if (press.notify && press.notifications < (bounds_.repeated_notifications ? 2 : 1)) {
      next.push_back({Kind::notification, p});
    }
  }
  const auto active = std::count_if(works_.begin(), works_.end(),
                                    [](const Work& w) { return w.stage != Stage::done; });
  if (static_cast<int>(works_.size()) < bounds_.works && active < bounds_.works_at_once) {
    next.push_back({Kind::ask});
  }
  for (int w = 0; w < static_cast<int>(works_.size()); ++w) AddSteps(w, next);
  return next;
}

void World::AddSteps(int w, std::vector<Event>& next) const {
  const Work& work = works_[w];
  std::vector<int> answers{present};
  if (bounds_.doubts) answers.push_back(in_doubt);
  if (bounds_.late_answers) answers.push_back(later);
  const auto add = [&](int b, int c) { next.push_back({Event::Kind::step, w, b, c}); };
  switch (work.stage) {
    case Stage::log: {
      const std::size_t shown = std::min(kLogLimit, log_.size());
      std::vector<int> reads{0};
      const auto one_second = [&](std::size_t k) {
        return log_[log_.size() - 1 - k].second == log_[log_.size() - 2 - k].second;
      };
      bool reorderable = false;
      for (std::size_t k = 0; k + 1 < shown; ++k) reorderable = reorderable || one_second(k);
      if (bounds_.reordered_reads && reorderable) reads.push_back(1);
      if (bounds_.short_reads) {
        for (std::size_t k = 0; k < shown; ++k) reads.push_back(2 + static_cast<int>(k));
      }
      for (const int read : reads) {
        for (const int answer : answers) add(read, answer);
      }
      if (bounds_.doubts) add(kUnreadable, present);
      return;
    }
    case Stage::power_answer:
      for (int epoch = work.reading_epoch; epoch <= epoch_; ++epoch) add(epoch, 0);
      if (bounds_.doubts) add(-1, 0);
      return;
    case Stage::recovery:
      for (const Outcome outcome : Outcomes()) {
        if (outcome == failed_taken || outcome == failed_untaken) {
          add(outcome, present);
          continue;
        }
        for (const int answer : answers) add(outcome, answer);
      }
      return;
    case Stage::settle:
    case Stage::power_on:
      add(present, 0);
      if (bounds_.doubts) add(in_doubt, 0);
      return;
    case Stage::done:
      return;
  }
}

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

std::string World::Label(const Event& event) const {
  using Kind = Event::Kind;
  const auto answer = [](int a) {
    return a == present ? "" : a == in_doubt ? ", answered in doubt" : ", answered later";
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
    case Kind::flag_read:
      return flag_up_ ? "flag rise read" : "flag fall read";
    case Kind::old_packet:
      return "old packet of P" + std::to_string(event.a) + "'s flag read";
    case Kind::notification:
      return "notification of P" + std::to_string(event.a);
    case Kind::ask:
      return "work W" + std::to_string(works_.size()) + " asked";
    case Kind::step:
      break;
  }
  const Work& work = works_[event.a];
  const std::string w = "W" + std::to_string(event.a) + ": ";
  switch (work.stage) {
    case Stage::log: {
      const std::string read =
          event.b == kUnreadable ? "log unreadable"
          : event.b == 0         ? "log read"
          : event.b == 1         ? "log read with a second's entries in the other order"
                                 : "log read short, " + std::to_string(event.b - 2) + " entries";
      return w + read + (event.b == kUnreadable ? "" : std::string(", power asked") + answer(event.c));
    }
    case Stage::power_answer:
      if (event.b < 0) return w + "power answered in doubt";
      return w + "power answered " + (epoch_e_stop_[event.b] ? "estop" : "off") +
             (event.b == epoch_ ? "" : " (of before a change)");
    case Stage::recovery: {
      static const char* const kOutcomes[] = {"taken", "taken slowly", "refused",
                                              "taken, its request failed",
                                              "not taken, its request failed"};
      return w + "recovery sent, " + kOutcomes[event.b] +
             (event.b >= failed_taken ? "" : std::string(", settle reads the power") +
                                                 answer(event.c));
    }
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
  switch (event.kind) {
    case Kind::press: {
      const int p = static_cast<int>(presses_.size());
      Press press;
      press.flag = event.a != 0;
      press.power = event.b != 0;
      press.notify = event.c != 0;
      press.entry = event.d != 0;
      held_ = true;
      if (press.power) {
        if (!EStopRaised()) {
          NewEpoch(true, p, false);
          press.power_epoch = epoch_;
        }
        linger_ = false;  // the state is the press's now
      }
      if (press.flag && (mode_ == FlagMode::while_held || !flag_up_)) {
        flag_up_ = true;
        flag_press_ = p;
        press.raised_flag = true;
      }
      if (press.entry) {
        if (event.e) ++second_;
        log_.push_back({second_, p});
      }
      presses_.push_back(press);
      if (event.f) Release();
      return {};
    }
    case Kind::release:
      Release();
      return {};
    case Kind::other_error:
      if (event.e) ++second_;
      log_.push_back({second_, -1});
      ++other_errors_;
      return {};
    case Kind::linger_ends:
      LeaveEStop(false);
      return {};
    case Kind::seconds_pass:
      PassSeconds();
      seconds_passed_ = true;
      return {};
    case Kind::flag_read:
      DeliverFlag();
      return {};
    case Kind::old_packet:
      presses_[event.a].old_packet_read = true;
      presses_[event.a].sign_read = true;
      count_.FlagRose();
      CountEStop();
      count_.FlagFell();
      return {};
    case Kind::notification:
      ++presses_[event.a].notifications;
      presses_[event.a].sign_read = true;
      count_.Notified();
      CountEStop();
      return {};
    case Kind::ask: {
      Work work;
      work.generation = generation_;
      work.presses_before = static_cast<int>(presses_.size());
      works_.push_back(work);
      return {};
    }
    case Kind::step:
      return Step(works_[event.a], event);
  }
  return {};
}

void World::NewEpoch(bool e_stop, int press, bool by_recovery) {
  ++epoch_;
  epoch_e_stop_.push_back(e_stop);
  epoch_press_.push_back(press);
  if (by_recovery) recovered_epochs_ |= 1u << epoch_;
}

void World::LeaveEStop(bool by_recovery) {
  if (EStopRaised()) NewEpoch(false, -1, by_recovery);
  linger_ = false;
}

void World::Release() {
  held_ = false;
  if (mode_ == FlagMode::while_held) flag_up_ = false;
}

void World::DeliverFlag() {
  if (node_flag_up_ == flag_up_) return;
  node_flag_up_ = flag_up_;
  if (!flag_up_) {
    count_.FlagFell();
    return;
  }
  presses_[flag_press_].sign_read = true;
  count_.FlagRose();
  CountEStop();
}

bool World::RecoveryUnderWay() const {
  return std::any_of(works_.begin(), works_.end(),
                     [](const Work& w) { return w.stage == Stage::settle; });
}

void World::Delivered(int epoch, bool placed) {
  if (!epoch_e_stop_[epoch]) {
    off_epochs_read_ |= 1u << epoch;
    return;
  }
  const int p = epoch_press_[epoch];
  if (p >= 0 && presses_[p].power_epoch == epoch) presses_[p].power_read = true;
  if (p < 0 && placed) lingers_read_placed_ |= 1u << epoch;
}

EStopCount::LogReading World::Read(int read) const {
  EStopCount::LogReading reading;
  reading.limit = kLogLimit;
  reading.asked = reading.answered = EStopCount::Clock::time_point(std::chrono::seconds(second_));
  std::vector<EStopCount::LogEntry>& entries = reading.entries;
  for (auto line = log_.rbegin(); line != log_.rend() && entries.size() < kLogLimit; ++line) {
    entries.push_back({EntryKey(line->press >= 0, line->second), EntryTime(line->second),
                       line->press >= 0});
  }
  if (read == 1) {
    for (auto from = entries.begin(); from != entries.end();) {
      const auto to = std::find_if(from, entries.end(), [&](const EStopCount::LogEntry& e) {
        return e.time != from->time;
      });
      std::reverse(from, to);
      from = to;
    }
  } else if (read >= 2) {
    entries.resize(static_cast<std::size_t>(read - 2));
  }
  return reading;
}

void World::NoteEntriesRead(const std::vector<EStopCount::LogEntry>& entries) {
  // A full read that shows nothing older than an entry's second cannot show whether it holds
  // that entry: one equal to it may stand below the cut.
  const bool full = entries.size() == kLogLimit;
  const auto oldest = std::min_element(
      entries.begin(), entries.end(),
      [](const EStopCount::LogEntry& a, const EStopCount::LogEntry& b) { return a.time < b.time; });
  for (std::size_t at = 0; at < log_.size(); ++at) {
    if (log_[at].press < 0) continue;
    const std::string key = EntryKey(true, log_[at].second);
    const auto before = std::count_if(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(at),
                                      [&](const LogLine& l) {
                                        return l.press >= 0 && l.second == log_[at].second;
                                      });
    const auto shown = std::count_if(entries.begin(), entries.end(),
                                     [&](const EStopCount::LogEntry& e) { return e.key == key; });
    const bool in_doubt = full && oldest->time >= EntryTime(log_[at].second);
    if (shown > before || in_doubt) presses_[log_[at].press].entry_read = true;
  }
}

// ---- The reset's steps, in the machine's order ------------------------------------------------

std::string World::Step(Work& work, const Event& event) {
  switch (work.stage) {
    case Stage::log:
      return LogStep(work, event.b, event.c);
    case Stage::power_answer:
      return PowerAnswer(work, event.b);
    case Stage::recovery:
      return RecoveryStep(work, static_cast<Outcome>(event.b), event.c);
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
  const EStopCount::LogReading reading = Read(read);
  NoteEntriesRead(reading.entries);
  for (const EStopCount::LogEntry& entry : reading.entries) {
    newest_second_read_ = std::max(newest_second_read_, entry.time[0] - '0');
  }
  if (count_.LogRead(reading) > 0) CountEStop();
  if (!count_.RecoveryAskedFor()) {
    work.stage = Stage::power_on;
    return {};
  }
  work.reading = count_.PowerReadAsked();
  work.reading_epoch = epoch_;
  work.reading_placed = !RecoveryUnderWay();
  work.reading_recoveries = recoveries_sent_;
  work.stage = Stage::power_answer;
  if (answer == later) return {};
  return PowerAnswer(work, answer == in_doubt ? -1 : epoch_);
}

std::string World::PowerAnswer(Work& work, int epoch) {
  if (epoch < 0) {  // not read, or a state the library does not know: the reset ends
    CountEStop();
    End(work);
    return {};
  }
  Delivered(epoch, work.reading_placed && work.reading_recoveries == recoveries_sent_);
  if (count_.PowerRead(work.reading, epoch_e_stop_[epoch]) == EStopCount::PowerSign::press) {
    CountEStop();
  }
  work.counted = count_.Counted();
  work.stage = Stage::recovery;
  return {};
}

std::string World::RecoveryStep(Work& work, Outcome outcome, int settle) {
  if (generation_ != work.generation) {  // SetUpStops("recoverState")
    End(work);
    return {};
  }
  const std::string broken = Judge(work, "sent a recovery");
  switch (outcome) {
    case taken:
    case failed_taken:
      LeaveEStop(true);
      if (mode_ == FlagMode::until_recovery) flag_up_ = false;
      break;
    case slow:
      if (EStopRaised()) NewEpoch(true, -1, false);  // what lingers is the recovery's aftermath
      linger_ = true;
      if (mode_ == FlagMode::until_recovery) flag_up_ = false;
      break;
    case refused:
    case failed_untaken:
      break;
  }
  const bool failed = outcome == failed_taken || outcome == failed_untaken;
  ++recoveries_sent_;
  count_.RecoverySent(failed);
  if (failed) {
    End(work);
    return broken;
  }
  work.stage = Stage::settle;
  if (settle != later) SettleStep(work, settle);
  return broken;
}

std::string World::SettleStep(Work& work, int answer) {
  if (generation_ != work.generation) {  // SetUpEndReason: the settle stops
    count_.RecoveryInDoubt();
    End(work);
    return {};
  }
  if (answer == in_doubt) {
    count_.RecoveryInDoubt();
    CountEStop();
    End(work);
    return {};
  }
  Delivered(epoch_, false);
  if (EStopRaised()) {  // still "estop" when the settle ends
    count_.RecoveryEStopOutlasted();
    CountEStop();
    End(work);
    return {};
  }
  count_.Recovered(work.counted);
  work.stage = Stage::power_on;
  return {};
}

std::string World::PowerOnStep(Work& work, int answer) {
  if (generation_ != work.generation) {  // SetUpStops("clearServoAlarm")
    End(work);
    return {};
  }
  const std::uint64_t reading = count_.PowerReadAsked();
  if (answer == in_doubt) {
    CountEStop();
    End(work);
    return {};
  }
  Delivered(epoch_, !RecoveryUnderWay());
  if (count_.PowerRead(reading, EStopRaised()) == EStopCount::PowerSign::press) CountEStop();
  // On only from "off", and not after an e-stop since the operation began; the controller
  // refuses "start_move" in "estop".
  End(work);
  if (EStopRaised() || generation_ != work.generation) return {};
  work.succeeded = true;
  return Judge(work, "powered the arm and moved");
}

// ---- The judge ------------------------------------------------------------------------------

bool World::Told(const Press& press) const {
  // A power "estop" is told apart from the e-stop state before it, but for one: a slow
  // recovery's "estop" that ended by itself, unseen, after the node had read it with no recovery
  // under way (it cannot know then that it was the aftermath).
  if (press.power_read) {
    const int off_before = press.power_epoch - 1;
    const bool after_a_linger = off_before >= 1 && epoch_press_[off_before - 1] < 0 &&
                                epoch_e_stop_[off_before - 1];
    const bool unseen = (((off_epochs_read_ | recovered_epochs_) >> off_before) & 1u) == 0;
    const bool read_as_a_state = ((lingers_read_placed_ >> (off_before - 1)) & 1u) != 0;
    if (!(after_a_linger && unseen && read_as_a_state)) return true;
  }
  return press.sign_read || press.entry_read;
}

std::string World::Judge(const Work& work, const char* what) const {
  for (int p = work.presses_before; p < static_cast<int>(presses_.size()); ++p) {
    if (Told(presses_[p])) {
      return "safety: a work asked before P" + std::to_string(p) + " " + what +
             " after it, once the node had seen it";
    }
  }
  return {};
}

std::size_t World::Unread() const {
  std::size_t unread = EStopRaised() ? 1 : 0;
  for (const Press& press : presses_) unread += press.entry && !press.entry_read ? 1 : 0;
  return unread;
}

std::string World::Settle() {
  const auto finish = [&](Work& work) -> std::string {
    while (work.stage != Stage::done) {
      const int plain = work.stage == Stage::power_answer ? epoch_ : 0;
      const std::string broken = Step(work, {Event::Kind::step, 0, plain, present});
      if (!broken.empty()) return broken;
      DeliverFlag();
    }
    return {};
  };
  if (held_) Release();
  for (Work& work : works_) {
    if (const std::string broken = finish(work); !broken.empty()) return broken;
  }
  for (int p = 0; p < static_cast<int>(presses_.size()); ++p) {
    if (presses_[p].notify && presses_[p].notifications == 0) {
      Apply({Event::Kind::notification, p});
    }
  }
  LeaveEStop(false);
  DeliverFlag();
  // A full read that does not reach below the newest second read may hide an entry of it until
  // the read before it was asked after that second was left: two tries more, seconds apart.
  const bool cut = log_.size() >= kLogLimit &&
                   log_[log_.size() - kLogLimit].second >= newest_second_read_;
  const std::size_t allowance = Unread() + (cut ? 2 : 0);
  for (std::size_t tries = 1; tries <= allowance + 1; ++tries) {
    PassSeconds();
    Apply({Event::Kind::ask});
    if (const std::string broken = finish(works_.back()); !broken.empty()) return broken;
    if (works_.back().succeeded) return {};
  }
  return "liveness: the work asked after the release failed " + std::to_string(allowance + 1) +
         " times (" + std::to_string(allowance) + " signs unread)";
}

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
    put(static_cast<std::uint64_t>(epoch_press_[e] + 1) * 2 + epoch_e_stop_[e]);
  }
  put(linger_);
  put(flag_up_);
  put(static_cast<std::uint64_t>(flag_press_ + 1));
  for (const LogLine& line : log_) {
    put(static_cast<std::uint64_t>(line.second) * 8 + static_cast<std::uint64_t>(line.press + 1));
  }
  put(static_cast<std::uint64_t>(second_) * 2 + seconds_passed_);
  put(static_cast<std::uint64_t>(other_errors_));
  for (const Press& p : presses_) {
    put(p.flag + 2 * p.power + 4 * p.notify + 8 * p.entry + 16 * p.raised_flag +
        32 * p.old_packet_read + 64 * p.power_read + 128 * p.sign_read + 256 * p.entry_read +
        512 * p.notifications + 4096 * static_cast<std::uint64_t>(p.power_epoch + 1));
  }
  put(node_flag_up_);
  put(static_cast<std::uint64_t>(newest_second_read_));
  put(off_epochs_read_);
  put(recovered_epochs_);
  put(lingers_read_placed_);
  put(static_cast<std::uint64_t>(recoveries_sent_));
  for (const Work& w : works_) {
    put(static_cast<std::uint64_t>(w.stage) + 8 * (w.generation != generation_) +
        16 * static_cast<std::uint64_t>(w.presses_before) + 256 * w.succeeded);
    put(w.reading);
    put(static_cast<std::uint64_t>(w.reading_epoch) * 4 + 2 * w.reading_placed);
    put(static_cast<std::uint64_t>(w.reading_recoveries));
    put(w.counted);
  }
  put(count_.Hash());
  return h;
}

}  // namespace machine_tarvo_test::e_stop_model

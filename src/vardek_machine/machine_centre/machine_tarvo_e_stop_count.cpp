/*
 * Turns the controller's e-stop signs into a count of presses and holds it against the count last
 * recovered, which tells whether a recovery is still asked for. Power readings are numbered when
 * asked, so that PowerRead can order a late answer against what was seen since. A log read goes
 * through Compare first, then through Learn or Relearn, which update the known log. RecoverySent
 * opens a recovery; Recovered, RecoveryInDoubt or RecoveryEStopOutlasted closes it and sets again
 * the bound up to which readings cannot be placed.
 */
#include "vardek_machine/machine_centre/machine_tarvo_e_stop_count.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

// The entry of the oldest second among `entries`; null when there are none.
const EStopCount::LogEntry* Oldest(const std::vector<EStopCount::LogEntry>& entries) {
  const auto oldest = std::min_element(
      entries.begin(), entries.end(),
      [](const EStopCount::LogEntry& a, const EStopCount::LogEntry& b) { return a.time < b.time; });
  return oldest == entries.end() ? nullptr : &*oldest;
}

}  // namespace

void EStopCount::PressShown() { ++counted_; }

std::uint64_t EStopCount::PowerReadAsked(Clock::time_point now) {
  ++power_reads_;
  // While a recovery is under way the bound already covers every reading; a plain number here
  // would let later ones be placed too early.
  if (placed_after_read_ != kNoReadPlaced && now < placed_from_) placed_after_read_ = power_reads_;
  return power_reads_;
}

EStopCount::PowerSign EStopCount::PowerRead(std::uint64_t read, bool e_stop) {
  if (!e_stop) {
    // Answers may come out of order: with the state last seen raised at reading 5, reading 4
    // cannot end it but reading 6 can.
    if (read > raised_after_read_) state_raised_ = false;
    return PowerSign::none;
  }
  if (read <= placed_after_read_) {
    ++counted_;
    return PowerSign::press;
  }
  raised_after_read_ = std::max(raised_after_read_, read);
  if (state_raised_) return PowerSign::press_counted_before;
  state_raised_ = true;
  ++counted_;
  return PowerSign::press;
}

// The result points into `read`, which must outlive it.
EStopCount::NewEntries EStopCount::Compare(const LogReading& read) const {
  const std::vector<LogEntry>& entries = read.entries;
  NewEntries fresh;
  if (!log_) {
    for (const LogEntry& entry : entries) fresh.entries.push_back(&entry);
    return fresh;
  }
  EntryCounts shown;
  for (const LogEntry& entry : entries) {
    if (entry.time < log_->floor) continue;
    const auto key = std::make_pair(entry.time, entry.key);
    const auto known = log_->entries.find(key);
    // Counted per second and key, so repeats are found: with one known and two shown, only the
    // second is new.
    if (++shown[key] > (known == log_->entries.end() ? 0 : known->second)) {
      fresh.entries.push_back(&entry);
    }
  }
  const bool full = entries.size() >= read.limit;
  // Nothing known marks how far down the read had to reach, so a full one may have cut off new
  // entries.
  if (log_->entries.empty()) {
    fresh.may_hide_more = full;
    return fresh;
  }
  // New entries come in the newest second known or later: a read that reaches below it holds
  // them all, and so does an empty one (the log holds no error entry). One that does not may
  // have been cut: it is full, or it shows less of that second than is known. A full one all of
  // the newest second holds them all once that second is over.
  const std::string& newest = log_->entries.rbegin()->first.first;
  const LogEntry* oldest = Oldest(entries);
  if (oldest == nullptr) {
    fresh.shows_less = true;
    return fresh;
  }
  if (oldest->time < newest) return fresh;
  // The empty key sorts first, so the search starts at the newest second's first key; two known
  // and one shown is less.
  fresh.shows_less = std::any_of(log_->entries.lower_bound({newest, std::string()}),
                                 log_->entries.end(), [&](const auto& known) {
                                   const auto at = shown.find(known.first);
                                   return at == shown.end() || at->second < known.second;
                                 });
  // If the second was first shown at 10 s, a previous read asked at 12 s passes here and one asked
  // at 11 s does not.
  if (full && oldest->time == newest && log_->last_asked - log_->newest_shown >= kSecondLeft) {
    return fresh;
  }
  fresh.may_hide_more = full || fresh.shows_less;
  return fresh;
}

void EStopCount::Learn(const LogReading& read) {
  const std::vector<LogEntry>& entries = read.entries;
  if (!log_) {
    // What a read that was full leaves below it is older than anything it showed.
    log_ = KnownLog{};
    if (entries.size() >= read.limit && !entries.empty()) log_->floor = Oldest(entries)->time;
  }
  // A copy, taken before the merge below can add a newer second.
  const auto newest_before = log_->entries.empty()
                                 ? std::optional<std::string>()
                                 : std::optional<std::string>(log_->entries.rbegin()->first.first);
  EntryCounts shown;
  for (const LogEntry& entry : entries) ++shown[std::make_pair(entry.time, entry.key)];
  for (const auto& [key, count] : shown) {
    std::size_t& known = log_->entries[key];
    // Reads overlap, so counts are not summed: with two known, three shown make three and one
    // shown leaves two.
    known = std::max(known, count);
  }
  std::size_t known = 0;
  for (const auto& [key, count] : log_->entries) known += count;
  // Entries of one second and key go together: from 321 known, an oldest group of three leaves
  // 318.
  while (known > kKnownEntries) {
    known -= log_->entries.begin()->second;
    log_->entries.erase(log_->entries.begin());
    log_->floor = log_->entries.begin()->first.first;
  }
  // Runs from the answer, while `last_asked` is taken at the asking, so their difference does not
  // overstate the time passed between two reads.
  if (!log_->entries.empty() && newest_before != log_->entries.rbegin()->first.first) {
    log_->newest_shown = read.answered;
  }
  log_->last_asked = read.asked;
}

void EStopCount::Relearn(const LogReading& read) {
  // Nothing older than what it shows comes back as new: an empty read leaves the newest second
  // known as the floor, since the controller's clock has reached it.
  const LogEntry* oldest = Oldest(read.entries);
  // Copied before the clear, which destroys the key it may come from. An empty read gets here only
  // when entries are known, as Compare reports it as showing less only then.
  const std::string floor = oldest != nullptr ? oldest->time : log_->entries.rbegin()->first.first;
  log_->entries.clear();
  log_->floor = std::max(log_->floor, floor);
  Learn(read);
}

std::size_t EStopCount::LogRead(const LogReading& read) {
  // Must come before learning, which would make every entry of the read a known one.
  const NewEntries fresh = Compare(read);
  std::size_t presses = 0;
  for (const LogEntry* entry : fresh.entries) {
    errors_unrecovered_ = true;
    if (entry->press) ++presses;
  }
  if (fresh.may_hide_more) {
    errors_unrecovered_ = true;
    ++presses;
  }
  // When something is new, Learn keeps the entries not shown as known, so they do not count again
  // if a later read shows them.
  if (fresh.shows_less && fresh.entries.empty()) {
    Relearn(read);
  } else {
    Learn(read);
  }
  counted_ += presses;
  return presses;
}

// Starting from nothing drops the earlier floor and times as well; the press count stays.
void EStopCount::LogKnown(const LogReading& read) {
  log_.reset();
  Learn(read);
}

bool EStopCount::RecoveryAskedFor() const { return counted_ != recovered_ || errors_unrecovered_; }

std::uint64_t EStopCount::Counted() const { return counted_; }

// An error entry that is no press asks for a recovery but does not by itself make the controller
// watched.
EStopCount::Watch EStopCount::Watching() const {
  Watch watch;
  watch.marked = state_raised_;
  watch.watched = state_raised_ || counted_ != recovered_;
  if (placed_after_read_ != kNoReadPlaced) watch.placed_from = placed_from_;
  return watch;
}

void EStopCount::RecoverySent() {
  state_raised_ = false;
  // The largest number puts each reading at or below the bound, so an "estop" counts without
  // marking.
  placed_after_read_ = kNoReadPlaced;
}

// Takes the count from the sending, not the present one: sent at 3 with a press since,
// Recovered(3) leaves 4 against 3 and a recovery still asked for.
void EStopCount::Recovered(std::uint64_t counted) {
  recovered_ = counted;
  errors_unrecovered_ = false;
  placed_after_read_ = power_reads_;
  placed_from_ = Clock::time_point();
}

// `recovered_` is left alone. With a linger of 2 s and `now` at 10 s, PowerReadAsked still moves
// the bound over readings asked before 12 s.
void EStopCount::RecoveryInDoubt(Clock::time_point now) {
  placed_after_read_ = power_reads_;
  placed_from_ = now + recovery_linger_;
}

void EStopCount::RecoveryEStopOutlasted(Clock::time_point now) {
  ++counted_;
  RecoveryInDoubt(now);
}

namespace {

// A template because the log's type is private to the class and cannot be named here. The leading
// bool tells an unknown log from a known empty one.
template <typename Log>
auto LogTie(const std::optional<Log>& log) {
  return log ? std::make_tuple(true, log->entries, log->floor, log->newest_shown, log->last_asked)
             : std::make_tuple(false, decltype(log->entries){}, std::string(),
                               decltype(log->newest_shown){}, decltype(log->last_asked){});
}

}  // namespace

// A new member must join this tuple, or values that differ only in it compare equal.
bool EStopCount::operator==(const EStopCount& other) const {
  const auto members = [](const EStopCount& c) {
    return std::make_tuple(c.recovery_linger_, c.counted_, c.recovered_, c.errors_unrecovered_,
                           c.power_reads_, c.placed_after_read_, c.placed_from_, c.state_raised_,
                           c.raised_after_read_, LogTie(c.log_));
  };
  return members(*this) == members(other);
}

// The linger is left out: values differing only in it share a hash, while equal values still hash
// alike.
std::size_t EStopCount::Hash() const {
  std::size_t hash = 0;
  const auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  for (const std::uint64_t value :
       {counted_, recovered_, power_reads_, placed_after_read_, raised_after_read_}) {
    mix(value);
  }
  mix(static_cast<std::size_t>(placed_from_.time_since_epoch().count()));
  // One bit for each flag: unrecovered errors and a known log, with no raised state, give 5.
  mix(errors_unrecovered_ + 2 * state_raised_ + 4 * log_.has_value());
  if (log_) {
    mix(std::hash<std::string>()(log_->floor));
    mix(static_cast<std::size_t>(log_->newest_shown.time_since_epoch().count()));
    mix(static_cast<std::size_t>(log_->last_asked.time_since_epoch().count()));
    for (const auto& [key, count] : log_->entries) {
      mix(std::hash<std::string>()(key.first + "|" + key.second) ^ count);
    }
  }
  return hash;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

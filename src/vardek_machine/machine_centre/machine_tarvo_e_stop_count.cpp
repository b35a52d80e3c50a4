#include "vardek_machine/machine_centre/machine_tarvo_e_stop_count.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace orvis::arm_control::machine::tarvo_machine {

void EStopCount::FlagRose() {
  ++counted_;
  // A recovery under way may leave the state the flag shows; a state known raised is this one.
  if (placed_after_read_ == kNoReadPlaced || state_raised_) return;
  state_raised_ = true;
  raised_after_read_ = power_reads_;
  flag_state_ = true;
}

void EStopCount::FlagFell() {
  if (!flag_state_) return;
  state_raised_ = false;
  flag_state_ = false;
}

void EStopCount::Notified() { ++counted_; }

std::uint64_t EStopCount::PowerReadAsked() { return ++power_reads_; }

EStopCount::PowerSign EStopCount::PowerRead(std::uint64_t read, bool e_stop) {
  if (!e_stop) {
    if (read > raised_after_read_) {
      state_raised_ = false;
      flag_state_ = false;
    }
    return PowerSign::none;
  }
  if (read <= placed_after_read_) {
    ++counted_;
    return PowerSign::press;
  }
  if (state_raised_) {
    raised_after_read_ = std::max(raised_after_read_, read);
    flag_state_ = false;  // a reading placed after the last recovery confirms the flag's
    return PowerSign::press_counted_before;
  }
  state_raised_ = true;
  raised_after_read_ = std::max(raised_after_read_, read);
  ++counted_;
  return PowerSign::press;
}

EStopCount::NewEntries EStopCount::Compare(const std::vector<LogEntry>& entries,
                                           std::size_t limit) const {
  NewEntries fresh;
  if (!log_) {
    for (const LogEntry& entry : entries) fresh.entries.push_back(&entry);
    return fresh;
  }
  std::map<std::pair<std::string, std::string>, std::size_t> shown;
  for (const LogEntry& entry : entries) {
    if (entry.time < log_->floor) continue;
    const auto key = std::make_pair(entry.time, entry.key);
    const auto known = log_->entries.find(key);
    if (++shown[key] > (known == log_->entries.end() ? 0 : known->second)) {
      fresh.entries.push_back(&entry);
    }
  }
  if (log_->entries.empty()) {
    fresh.may_hide_more = entries.size() >= limit;
    return fresh;
  }
  // New entries come in the newest second known or later: a read that reaches below it holds
  // them all. One that does not may have been cut: it is full, or it shows less than the log is
  // known to hold.
  const std::string& newest = log_->entries.rbegin()->first.first;
  const auto oldest = std::min_element(
      entries.begin(), entries.end(),
      [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  if (oldest != entries.end() && oldest->time < newest) return fresh;
  const bool less = std::any_of(log_->entries.begin(), log_->entries.end(), [&](const auto& known) {
    const auto at = shown.find(known.first);
    return at == shown.end() || at->second < known.second;
  });
  fresh.may_hide_more = entries.size() >= limit || less;
  return fresh;
}

void EStopCount::Learn(const std::vector<LogEntry>& entries, std::size_t limit) {
  if (!log_) {
    // What a read that was full leaves below it is older than anything it showed.
    log_ = KnownLog{};
    if (entries.size() >= limit) {
      log_->floor = std::min_element(entries.begin(), entries.end(),
                                     [](const LogEntry& a, const LogEntry& b) {
                                       return a.time < b.time;
                                     })->time;
    }
  }
  std::map<std::pair<std::string, std::string>, std::size_t> shown;
  for (const LogEntry& entry : entries) ++shown[std::make_pair(entry.time, entry.key)];
  for (const auto& [key, count] : shown) {
    std::size_t& known = log_->entries[key];
    known = std::max(known, count);
  }
  std::size_t known = 0;
  for (const auto& [key, count] : log_->entries) known += count;
  while (known > kKnownEntries) {
    known -= log_->entries.begin()->second;
    log_->entries.erase(log_->entries.begin());
    log_->floor = log_->entries.begin()->first.first;
  }
}

EStopCount::LogVerdict EStopCount::LogRead(const std::vector<LogEntry>& entries,
                                           std::size_t limit, bool last_try) {
  const NewEntries fresh = Compare(entries, limit);
  if (fresh.may_hide_more && entries.size() >= limit && !last_try) return {0, true};
  LogVerdict verdict;
  for (const LogEntry* entry : fresh.entries) {
    errors_unrecovered_ = true;
    if (entry->press) ++verdict.presses;
  }
  if (fresh.may_hide_more) {
    errors_unrecovered_ = true;
    ++verdict.presses;
  }
  Learn(entries, limit);
  counted_ += verdict.presses;
  return verdict;
}

bool EStopCount::LogKnown(const std::vector<LogEntry>& entries, std::size_t limit,
                          bool last_try) {
  // A full read all of one second may have been cut inside it.
  const bool one_second = std::all_of(entries.begin(), entries.end(), [&](const LogEntry& e) {
    return e.time == entries.front().time;
  });
  if (entries.size() >= limit && one_second && !last_try) return true;
  log_.reset();
  Learn(entries, limit);
  return false;
}

bool EStopCount::RecoveryAskedFor() const { return counted_ != recovered_ || errors_unrecovered_; }

std::uint64_t EStopCount::Counted() const { return counted_; }

void EStopCount::RecoverySent(bool request_failed) {
  state_raised_ = false;
  flag_state_ = false;
  placed_after_read_ = request_failed ? power_reads_ : kNoReadPlaced;
}

void EStopCount::Recovered(std::uint64_t counted) {
  recovered_ = counted;
  errors_unrecovered_ = false;
  placed_after_read_ = power_reads_;
}

void EStopCount::RecoveryInDoubt() { placed_after_read_ = power_reads_; }

void EStopCount::RecoveryEStopOutlasted() {
  ++counted_;
  RecoveryInDoubt();
}

namespace {

template <typename Log>
auto LogTie(const std::optional<Log>& log) {
  return log ? std::make_tuple(true, log->entries, log->floor)
             : std::make_tuple(false, decltype(log->entries){}, std::string());
}

}  // namespace

bool EStopCount::operator==(const EStopCount& other) const {
  const auto members = [](const EStopCount& c) {
    return std::make_tuple(c.counted_, c.recovered_, c.errors_unrecovered_, c.power_reads_,
                           c.placed_after_read_, c.state_raised_, c.raised_after_read_,
                           c.flag_state_, LogTie(c.log_));
  };
  return members(*this) == members(other);
}

std::size_t EStopCount::Hash() const {
  std::size_t hash = 0;
  const auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  for (const std::uint64_t value :
       {counted_, recovered_, power_reads_, placed_after_read_, raised_after_read_}) {
    mix(value);
  }
  mix(errors_unrecovered_ + 2 * state_raised_ + 4 * flag_state_ + 8 * log_.has_value());
  if (log_) {
    mix(std::hash<std::string>()(log_->floor));
    for (const auto& [key, count] : log_->entries) {
      mix(std::hash<std::string>()(key.first + "|" + key.second) ^ count);
    }
  }
  return hash;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

/*
 * Counts presses from flag rises, notifications, power readings and log entries, with the shared
 * state under one mutex. The first e-stop state seen after a recovery is sent is paired with one
 * press entry of the log, so that an entry read after the state does not count again. LogRead
 * finds new entries by laying the read over the window kept from the read before. RecoverySent
 * drops the pairing, and Recovered later settles the presses counted up to the sending.
 */
#include "vardek_machine/machine_centre/machine_tarvo_e_stop_presses.h"

#include <algorithm>

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

// How many of `keys` (newest first, one read with room for `limit`) are new since `seen`: the
// fewest that leave the rest as the newest of what was seen. A read that held the whole log
// still holds all that was seen, and holds nothing older than a whole read did.
std::size_t NewEntries(const std::vector<std::string>& keys, std::size_t limit,
                       const std::vector<std::string>& seen, bool seen_whole) {
  const bool whole = keys.size() < limit;
  // With b, a seen as the whole log, a read of c, b, a fails at 0 (three left against two) and
  // matches at 1, so only c is new.
  for (std::size_t fresh = 0; fresh < keys.size(); ++fresh) {
    const std::size_t rest = keys.size() - fresh;
    if ((whole && rest < seen.size()) || (seen_whole && rest > seen.size())) continue;
    // A full read may have pushed old entries out: c, b, a seen and d, c, b read with room for
    // three compares just c, b and gives 1.
    const std::size_t compared = std::min(rest, seen.size());
    if (std::equal(keys.begin() + static_cast<std::ptrdiff_t>(fresh),
                   keys.begin() + static_cast<std::ptrdiff_t>(fresh + compared), seen.begin())) {
      return fresh;
    }
  }
  // No overlap is left, so the whole read is new.
  return keys.size();
}

std::vector<std::string> KeysOf(const std::vector<EStopPresses::LogEntry>& entries) {
  std::vector<std::string> keys;
  for (const EStopPresses::LogEntry& entry : entries) keys.push_back(entry.key);
  return keys;
}

}  // namespace

void EStopPresses::FlagRose() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Readings asked before the rise cannot tell its end: with 7 asked so far, the answer to 7
  // leaves the mark and that to 8 may clear it.
  SeeEStopState(power_reads_);
  ++counted_;
}

void EStopPresses::Notified() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++counted_;
}

std::uint64_t EStopPresses::PowerReadAsked() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ++power_reads_;
}

EStopPresses::PowerSign EStopPresses::PowerRead(std::uint64_t read, bool e_stop) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!e_stop) {
    if (read > raised_after_read_) state_raised_ = false;
    return PowerSign::none;
  }
  if (state_raised_) {
    // Seen again, the state counts nothing but moves the bound, so an older answer cannot end it.
    raised_after_read_ = std::max(raised_after_read_, read);
    return PowerSign::press_counted_before;
  }
  SeeEStopState(std::max(raised_after_read_, read));
  ++counted_;
  return PowerSign::press;
}

// The caller holds the mutex, which must not be locked twice by one thread.
void EStopPresses::SeeEStopState(std::uint64_t asked_before) {
  raised_after_read_ = asked_before;
  state_raised_ = true;
  // Outlasts the raised mark: a state that ends and returns before the next RecoverySent is not
  // paired again.
  if (state_seen_) return;
  state_seen_ = true;
  if (unmatched_entries_ > 0) {
    --unmatched_entries_;
  } else {
    ++unmatched_states_;
  }
}

std::size_t EStopPresses::LogRead(const std::vector<LogEntry>& entries, std::size_t limit) {
  // Copied before the lock is taken, so other threads do not wait for it.
  std::vector<std::string> keys = KeysOf(entries);
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t fresh = log_ ? NewEntries(keys, limit, log_->keys, log_->whole) : keys.size();
  std::size_t presses = 0;
  for (std::size_t k = 0; k < fresh; ++k) {
    errors_unrecovered_ = true;
    if (!entries[k].press) continue;
    // After one flag rise, two new press entries give one press here: the first is taken for the
    // state, the second counts.
    if (unmatched_states_ > 0) {
      --unmatched_states_;
    } else {
      ++unmatched_entries_;
      ++presses;
    }
  }
  // The window is replaced, not merged, and only after the comparison has used the old one.
  log_ = LogWindow{std::move(keys), entries.size() < limit};
  counted_ += presses;
  return presses;
}

void EStopPresses::LogKnown(const std::vector<LogEntry>& entries, std::size_t limit) {
  std::vector<std::string> keys = KeysOf(entries);
  const std::lock_guard<std::mutex> lock(mutex_);
  log_ = LogWindow{std::move(keys), entries.size() < limit};
}

bool EStopPresses::RecoveryAskedFor() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counted_ != recovered_ || errors_unrecovered_;
}

std::uint64_t EStopPresses::Counted() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

// The log window and the count stay, so entries already read do not become new.
void EStopPresses::RecoverySent() {
  const std::lock_guard<std::mutex> lock(mutex_);
  state_raised_ = false;
  state_seen_ = false;
  unmatched_states_ = 0;
  unmatched_entries_ = 0;
}

void EStopPresses::Recovered(std::uint64_t counted) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A press counted since the sending keeps the two counts apart, so a recovery stays asked for.
  recovered_ = counted;
  errors_unrecovered_ = false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine

// Every order in which the controller's signs of an e-stop can reach the node: the count and the
// reset's recovery decisions (EStopCount) against a model controller with one ground truth
// (machine_tarvo_e_stop_model.h), which judges each step for safety and the end of every
// sequence for liveness. Every sequence of up to a number of events is checked, over the whole
// alphabet (two presses, three works, two at once, one other error entry) and, further, over
// parts of it; sequences that reach the same state share their future, explored once.
// E_STOP_MODEL_EVENTS sets the number of events in a run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine_tarvo_e_stop_model.h"

namespace machine_tarvo_test::e_stop_model {
namespace {

// The signs a press shows, as Bounds::press_signs counts them.
constexpr int kFlag = 1, kPower = 2, kNotification = 4, kEntry = 8;

std::uint32_t Signs(std::initializer_list<int> presses) {
  std::uint32_t mask = 0;
  for (const int signs : presses) mask |= 1u << signs;
  return mask;
}

// An alphabet and the number of events its sequences are checked to: all of it, to as many as
// run in a short time, and parts of it, each to more.
struct Profile {
  const char* name;
  Bounds bounds;
  int events;
};

void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

Bounds Only(std::uint32_t signs) {
  Bounds bounds;
  bounds.press_signs = signs;
  bounds.other_errors = 0;
  bounds.entries_of_one_second = false;
  bounds.repeated_notifications = false;
  bounds.presses_without_entry = true;
  bounds.old_packets = false;
  bounds.late_answers = false;
  bounds.short_reads = false;
  bounds.reordered_reads = false;
  bounds.doubts = false;
  bounds.slow_recoveries = false;
  bounds.refused_recoveries = false;
  bounds.failed_requests = false;
  bounds.seconds_pass = false;
  bounds.cleared_logs = false;
  bounds.checks = false;
  return bounds;
}

Bounds Recoveries() {
  Bounds bounds = Only(
      Signs({kPower | kEntry, kFlag | kPower | kEntry, kPower, kPower | kNotification | kEntry}));
  bounds.late_answers = true;
  bounds.slow_recoveries = true;
  bounds.refused_recoveries = true;
  bounds.failed_requests = true;
  return bounds;
}

// A recovery's request, its settle and what stays in doubt after it, with the power readings
// beside: presses shown by the power state (and the flag) alone.
Bounds InDoubt() {
  Bounds bounds = Only(Signs({kPower}));
  bounds.held_presses = false;
  bounds.slow_recoveries = true;
  bounds.seconds_pass = true;
  bounds.checks = true;
  bounds.late_answers = true;
  return bounds;
}

Bounds Flags() {
  Bounds bounds =
      Only(Signs({kFlag | kPower, kFlag | kPower | kEntry, kFlag | kPower | kNotification | kEntry,
                  kPower | kEntry, kEntry, kPower}));
  bounds.old_packets = true;
  bounds.slow_recoveries = true;
  bounds.refused_recoveries = true;
  return bounds;
}

Bounds LogReads() {
  Bounds bounds =
      Only(Signs({kEntry, kPower | kEntry, kFlag | kPower | kEntry, kNotification | kEntry}));
  bounds.other_errors = 1;
  bounds.entries_of_one_second = true;
  bounds.short_reads = true;
  bounds.reordered_reads = true;
  bounds.seconds_pass = true;
  bounds.cleared_logs = true;
  return bounds;
}

Bounds Doubts() {
  Bounds bounds = Only(Signs({kPower | kEntry, kFlag | kPower | kNotification | kEntry, kPower}));
  bounds.doubts = true;
  bounds.repeated_notifications = true;
  return bounds;
}

// Narrow alphabets, each deep enough for one window of its own: a log cleared after an error
// entry was recovered; a packet of a recovered press's flag read late, its fall read only after
// the next press; a recovery's "estop" lingering past its settle, read as the state and ending by
// itself before the next press.
Bounds ClearedLog() {
  Bounds bounds = Only(Signs({kPower}));
  bounds.presses = 1;
  bounds.other_errors = 1;
  bounds.cleared_logs = true;
  return bounds;
}

Bounds OldPacket() {
  Bounds bounds = Only(Signs({kFlag | kPower, kPower}));
  bounds.first_press_signs = Signs({kFlag | kPower});
  bounds.held_presses = false;
  bounds.old_packets = true;
  bounds.works = 2;
  bounds.works_at_once = 1;
  return bounds;
}

Bounds Linger() {
  Bounds bounds = Only(Signs({kPower}));
  bounds.held_presses = false;
  bounds.slow_recoveries = true;
  bounds.checks = true;
  bounds.works = 2;
  bounds.works_at_once = 1;
  return bounds;
}

const Profile kProfiles[] = {
    {"everything", Bounds{}, 5},      {"recoveries", Recoveries(), 8}, {"flags", Flags(), 8},
    {"log_reads", LogReads(), 6},     {"doubts", Doubts(), 7},         {"in_doubt", InDoubt(), 11},
    {"cleared_log", ClearedLog(), 8}, {"old_packet", OldPacket(), 14}, {"linger", Linger(), 13},
};

constexpr std::uint16_t kNever = std::numeric_limits<std::uint16_t>::max();

// What the sequences from one state hold: how many there are (the empty one included), the
// longest, and the shortest that breaks safety and liveness.
struct Future {
  std::uint64_t sequences = 1;
  std::uint16_t longest = 0;
  std::uint16_t to_unsafe = kNever;
  std::uint16_t to_unlive = kNever;
};

class Explorer {
 public:
  explicit Explorer(int events) : events_(events) {}

  // The sequences of at most `left` events from `world`.
  const Future& Visit(const World& world, int left) {
    const std::uint64_t key = world.Hash() * 64 + static_cast<std::uint64_t>(left);
    if (const auto known = futures_.find(key); known != futures_.end()) return known->second;
    Future future;
    if (!Settles(world)) future.to_unlive = 0;
    if (left == 0) return futures_.emplace(key, future).first->second;
    for (const Event& event : world.Next()) {
      World next = world;
      if (!next.Apply(event).empty()) {
        ++future.sequences;
        future.longest = std::max<std::uint16_t>(future.longest, 1);
        future.to_unsafe = 1;
        continue;
      }
      const Future& after = Visit(next, left - 1);
      future.sequences += after.sequences;
      future.longest = std::max<std::uint16_t>(future.longest, after.longest + 1);
      if (after.to_unsafe != kNever) {
        future.to_unsafe = std::min<std::uint16_t>(future.to_unsafe, after.to_unsafe + 1);
      }
      if (after.to_unlive != kNever) {
        future.to_unlive = std::min<std::uint16_t>(future.to_unlive, after.to_unlive + 1);
      }
    }
    return futures_.emplace(key, future).first->second;
  }

  // The shortest sequence from `world` that breaks what `distance` measures, and what it breaks.
  std::string Shortest(World world, std::uint16_t Future::*distance) {
    std::string path;
    int events = events_;
    for (std::uint16_t left = Visit(world, events).*distance; left > 0; --left, --events) {
      for (const Event& event : world.Next()) {
        World next = world;
        const std::string label = next.Label(event);
        const std::string broken = next.Apply(event);
        if (left == 1 && !broken.empty() && distance == &Future::to_unsafe) {
          return broken + ":" + path + "\n  " + label;
        }
        if (broken.empty() && Visit(next, events - 1).*distance == left - 1) {
          path += "\n  " + label;
          world = next;
          break;
        }
      }
    }
    return world.Settle() + ":" + path +
           "\n  (then every sign delivered, works asked until one succeeds)";
  }

  std::size_t States() const { return settled_.size(); }
  int Events() const { return events_; }

 private:
  bool Settles(const World& world) {
    const auto [at, fresh] = settled_.try_emplace(world.Hash(), false);
    if (fresh) {
      World settling = world;
      at->second = settling.Settle().empty();
    }
    return at->second;
  }

  int events_;
  std::unordered_map<std::uint64_t, Future> futures_;
  std::unordered_map<std::uint64_t, bool> settled_;
};

// A run by hand may change the profile's alphabet: E_STOP_MODEL_SIGNS lists the presses it
// draws ("PE,FPNE": F flag, P power, N notification, E log entry), E_STOP_MODEL_WITH and
// E_STOP_MODEL_WITHOUT the parts it draws or leaves out, by their names in Bounds, and
// E_STOP_MODEL_FIRST_SIGNS the first press's signs.
Bounds ByHand(Bounds bounds) {
  const auto text = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  const std::string with = text("E_STOP_MODEL_WITH"), without = text("E_STOP_MODEL_WITHOUT");
  const std::pair<const char*, bool*> parts[] = {
      {"held_presses", &bounds.held_presses},
      {"entries_of_one_second", &bounds.entries_of_one_second},
      {"repeated_notifications", &bounds.repeated_notifications},
      {"presses_without_entry", &bounds.presses_without_entry},
      {"old_packets", &bounds.old_packets},
      {"late_answers", &bounds.late_answers},
      {"short_reads", &bounds.short_reads},
      {"reordered_reads", &bounds.reordered_reads},
      {"doubts", &bounds.doubts},
      {"slow_recoveries", &bounds.slow_recoveries},
      {"refused_recoveries", &bounds.refused_recoveries},
      {"failed_requests", &bounds.failed_requests},
      {"seconds_pass", &bounds.seconds_pass},
      {"cleared_logs", &bounds.cleared_logs},
      {"watch", &bounds.watch},
      {"checks", &bounds.checks}};
  for (const auto& [name, drawn] : parts) {
    if (with.find(name) != std::string::npos) *drawn = true;
    if (without.find(name) != std::string::npos) *drawn = false;
  }
  const auto signs = [](const std::string& list, std::uint32_t& mask) {
    if (list.empty()) return;
    mask = 0;
    int press = 0;
    for (const char c : list + ",") {
      if (c == ',') {
        mask |= 1u << press;
        press = 0;
      }
      press |= c == 'F'   ? kFlag
               : c == 'P' ? kPower
               : c == 'N' ? kNotification
               : c == 'E' ? kEntry
                          : 0;
    }
  };
  signs(text("E_STOP_MODEL_SIGNS"), bounds.press_signs);
  signs(text("E_STOP_MODEL_FIRST_SIGNS"), bounds.first_press_signs);
  return bounds;
}

class EStopCountModelTest : public ::testing::TestWithParam<Profile> {};

TEST_P(EStopCountModelTest, EveryOrderOfSignsKeepsEveryPressAndLetsTheWorkAfterItRecover) {
  const Profile& profile = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const char* events = std::getenv("E_STOP_MODEL_EVENTS");
  Explorer explorer(events != nullptr ? std::atoi(events) : profile.events);
  const Bounds bounds = ByHand(profile.bounds);
  // The flag's modes differ only for presses that show it.
  std::uint32_t flag_signs = 0;
  for (int signs = 0; signs < 16; ++signs) flag_signs |= (signs & kFlag) != 0 ? 1u << signs : 0u;
  const bool flags = (bounds.press_signs & flag_signs) != 0;
  for (const FlagMode mode : {FlagMode::while_held, FlagMode::until_recovery}) {
    if (mode == FlagMode::until_recovery && !flags) break;
    const World start(mode, bounds);
    const Future& future = explorer.Visit(start, explorer.Events());
    const char* flag = mode == FlagMode::while_held ? "the flag while the button is held"
                                                    : "the flag until a recovery";
    std::cout << flag << ": " << future.sequences << " sequences of up to " << future.longest
              << " events\n";
    if (future.to_unsafe != kNever) {
      ADD_FAILURE() << flag << ", " << explorer.Shortest(start, &Future::to_unsafe);
    }
    if (future.to_unlive != kNever) {
      ADD_FAILURE() << flag << ", " << explorer.Shortest(start, &Future::to_unlive);
    }
  }
  std::cout << explorer.States() << " states in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Alphabets, EStopCountModelTest, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace machine_tarvo_test::e_stop_model

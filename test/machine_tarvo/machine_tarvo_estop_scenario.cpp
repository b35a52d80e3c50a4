#include "machine_tarvo_estop_scenario.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace machine_tarvo_test::estop_scenario {

namespace {

constexpr std::pair<Flag, const char*> kFlags[] = {{Flag::none, "none"},
                                                   {Flag::while_held, "while_held"},
                                                   {Flag::until_recovery, "until_recovery"}};
constexpr std::pair<PowerDoubt, const char*> kDoubts[] = {{PowerDoubt::none, "none"},
                                                          {PowerDoubt::unreadable, "unreadable"},
                                                          {PowerDoubt::unknown, "unknown"}};
constexpr std::pair<Cancel, const char*> kCancels[] = {
    {Cancel::none, "none"}, {Cancel::held, "held"}, {Cancel::released, "released"}};
constexpr std::pair<Work, const char*> kWorks[] = {{Work::move_j, "move_j"},
                                                   {Work::move_it, "move_it"}};
// The choices a word names by standing in the text, in the text's order.
constexpr std::pair<bool Scenario::*, const char*> kSwitches[] = {
    {&Scenario::notifies, "notifies"},   {&Scenario::logs, "logs"},
    {&Scenario::old_entry, "old_entry"}, {&Scenario::idle, "idle"},
    {&Scenario::queued, "queued"},       {&Scenario::retry_fault, "retry_fault"}};

template <typename Value, std::size_t N>
const char* NameOf(const std::pair<Value, const char*> (&names)[N], Value value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return "?";
}

template <typename Value, std::size_t N>
bool ValueOf(const std::pair<Value, const char*> (&names)[N], const std::string& name,
             Value& value) {
  for (const auto& [known, known_name] : names) {
    if (name == known_name) {
      value = known;
      return true;
    }
  }
  return false;
}

// Whether the controller shows a second press at all, before any recovery: by its notification,
// a flag that fell at the first release, or its log entry.
bool ShowsASecondPress(const Scenario& s) {
  return s.notifies || s.flag == Flag::while_held || s.logs;
}

// The combinations the steps can run.
bool Holdable(const Scenario& s) {
  if (s.idle && s.queued) return false;
  if (!s.queued && (s.retry_fault || s.cancel != Cancel::none)) return false;
  if (s.second_press && !ShowsASecondPress(s)) return false;
  if (s.second_log_only && (!s.second_press || !s.logs || s.flag == Flag::while_held)) {
    return false;
  }
  return true;
}

}  // namespace

Scenario Draw(std::uint32_t seed) {
  // The engine's output is fixed by the standard; the distributions' is not.
  std::mt19937 engine(seed);
  const auto pick = [&engine](std::uint32_t choices) {
    return static_cast<std::uint32_t>(engine() % choices);
  };
  const auto coin = [&pick] { return pick(2) == 1; };
  Scenario s;
  s.flag = kFlags[pick(3)].first;
  s.notifies = coin();
  s.logs = coin();
  s.old_entry = coin();
  s.queued = coin();
  if (s.queued) {
    s.retry_fault = coin();
    s.cancel = kCancels[pick(3)].first;
  }
  // Half the scenarios read the power as it is.
  s.doubt = coin() ? PowerDoubt::none : kDoubts[1 + pick(2)].first;
  s.second_press = coin() && ShowsASecondPress(s);
  s.second_log_only = s.second_press && s.logs && s.flag != Flag::while_held && coin();
  // A joint move costs one real-time motion, a trajectory three.
  s.after = pick(4) == 0 ? Work::move_it : Work::move_j;
  // Drawn last, leaving a seed's other choices as they are; nothing asked, nothing queues.
  s.idle = pick(4) == 0;
  if (s.idle) {
    s.queued = false;
    s.retry_fault = false;
    s.cancel = Cancel::none;
  }
  return s;
}

std::string Text(const Scenario& s) {
  std::vector<std::string> words;
  words.push_back(std::string("flag:") + NameOf(kFlags, s.flag));
  for (const auto& [chosen, name] : kSwitches) {
    if (s.*chosen) words.emplace_back(name);
  }
  if (s.cancel != Cancel::none)
    words.push_back(std::string("cancel:") + NameOf(kCancels, s.cancel));
  if (s.doubt != PowerDoubt::none) {
    words.push_back(std::string("doubt:") + NameOf(kDoubts, s.doubt));
  }
  if (s.second_press)
    words.emplace_back(s.second_log_only ? "second_press:log_only" : "second_press");
  words.push_back(std::string("after:") + NameOf(kWorks, s.after));
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::optional<Scenario> Parse(const std::string& text) {
  Scenario s;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const std::size_t colon = word.find(':');
    const std::string key = word.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : word.substr(colon + 1);
    bool known = value.empty();
    const auto* switched = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                        [&key](const auto& entry) { return key == entry.second; });
    if (switched != std::end(kSwitches)) {
      s.*(switched->first) = true;
    } else if (key == "second_press") {
      s.second_press = true;
      s.second_log_only = value == "log_only";
      known = value.empty() || s.second_log_only;
    } else if (key == "flag") {
      known = ValueOf(kFlags, value, s.flag);
    } else if (key == "cancel") {
      known = ValueOf(kCancels, value, s.cancel);
    } else if (key == "doubt") {
      known = ValueOf(kDoubts, value, s.doubt);
    } else if (key == "after") {
      known = ValueOf(kWorks, value, s.after);
    } else {
      known = false;
    }
    if (!known) return std::nullopt;
  }
  if (!Holdable(s)) return std::nullopt;
  return s;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << Text(scenario); }

}  // namespace machine_tarvo_test::estop_scenario

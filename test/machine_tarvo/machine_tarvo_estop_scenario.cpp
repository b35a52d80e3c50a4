#include "machine_tarvo_estop_scenario.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

namespace machine_tarvo_test::estop_scenario {

namespace {

template <typename Value>
using Names = std::vector<std::pair<Value, const char*>>;

const Names<Flag> kFlags = {{Flag::none, "none"},
                            {Flag::while_held, "while_held"},
                            {Flag::until_recovery, "until_recovery"}};
// The notification at the press alone is the bare word.
const Names<Notice> kNotices = {
    {Notice::on_time, ""}, {Notice::late, "late"}, {Notice::twice, "twice"}};
const Names<PowerDoubt> kDoubts = {{PowerDoubt::unreadable, "unreadable"},
                                   {PowerDoubt::unknown, "unknown"}};
const Names<Cancel> kCancels = {{Cancel::held, "held"}, {Cancel::released, "released"}};
const Names<Work> kWorks = {{Work::move_j, "move_j"}, {Work::move_it, "move_it"}};
// The trajectory is "queued", a word of its own.
const Names<Running> kRunnings = {{Running::move_j, "move_j"},
                                  {Running::jog, "jog"},
                                  {Running::force_move, "force_move"},
                                  {Running::stream, "stream"}};
const Names<SecondPress> kSecondPresses = {{SecondPress::as_first, ""},
                                           {SecondPress::log_only, "log_only"},
                                           {SecondPress::power_only, "power_only"}};
const Names<Between> kBetweens = {{Between::recovered, "recovered"},
                                  {Between::power_read, "power_read"},
                                  {Between::motion, "motion"},
                                  {Between::queued, "queued"}};
const Names<Fault> kFaults = {{Fault::log_read, "log_read"},
                              {Fault::recover_state, "recover_state"},
                              {Fault::rt_link, "rt_link"},
                              {Fault::linger, "linger"},
                              {Fault::unanswered_recovery, "unanswered_recovery"}};

template <typename Value>
const char* NameOf(const Names<Value>& names, Value value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return nullptr;
}

template <typename Value>
bool ValueOf(const Names<Value>& names, const std::string& name, Value& value) {
  for (const auto& [known, known_name] : names) {
    if (name == known_name) {
      value = known;
      return true;
    }
  }
  return false;
}

// One word of the text: its key, the value it writes for a scenario (nullopt when the scenario
// has no such word, "" for the key alone), and how it reads a value back.
struct Word {
  const char* key;
  std::function<std::optional<std::string>(const Scenario&)> write;
  std::function<bool(Scenario&, const std::string&)> read;
};

// A word naming `member`'s value, left out for a value `names` does not name.
template <typename Value>
Word ChoiceWord(const char* key, const Names<Value>& names, Value Scenario::*member) {
  return {key,
          [&names, member](const Scenario& s) -> std::optional<std::string> {
            const char* name = NameOf(names, s.*member);
            if (name == nullptr) return std::nullopt;
            return name;
          },
          [&names, member](Scenario& s, const std::string& value) {
            return ValueOf(names, value, s.*member);
          }};
}

Word SwitchWord(const char* key, bool Scenario::*member) {
  return {key,
          [member](const Scenario& s) -> std::optional<std::string> {
            if (!(s.*member)) return std::nullopt;
            return "";
          },
          [member](Scenario& s, const std::string& value) {
            s.*member = true;
            return value.empty();
          }};
}

// The doubts before anything is asked, joined by "+".
Word DoubtsFirstWord() {
  return {"doubts_first",
          [](const Scenario& s) -> std::optional<std::string> {
            if (s.doubts_first.empty()) return std::nullopt;
            std::string text;
            for (const PowerDoubt doubt : s.doubts_first) {
              text += (text.empty() ? "" : "+") + std::string(NameOf(kDoubts, doubt));
            }
            return text;
          },
          [](Scenario& s, const std::string& value) {
            std::istringstream in(value);
            std::string name;
            while (std::getline(in, name, '+')) {
              PowerDoubt doubt;
              if (!ValueOf(kDoubts, name, doubt)) return false;
              s.doubts_first.push_back(doubt);
            }
            return !s.doubts_first.empty();
          }};
}

// Every word in the text's order.
const std::vector<Word>& Words() {
  static const std::vector<Word> words = {
      ChoiceWord("flag", kFlags, &Scenario::flag),
      ChoiceWord("notifies", kNotices, &Scenario::notice),
      SwitchWord("logs", &Scenario::logs),
      SwitchWord("old_entry", &Scenario::old_entry),
      SwitchWord("guard_stop", &Scenario::guard_stop),
      DoubtsFirstWord(),
      SwitchWord("no_press", &Scenario::no_press),
      SwitchWord("idle", &Scenario::idle),
      {"queued",
       [](const Scenario& s) -> std::optional<std::string> {
         if (s.running != Running::trajectory) return std::nullopt;
         return "";
       },
       [](Scenario& s, const std::string& value) {
         s.running = Running::trajectory;
         return value.empty();
       }},
      ChoiceWord("running", kRunnings, &Scenario::running),
      SwitchWord("retry_fault", &Scenario::retry_fault),
      ChoiceWord("cancel", kCancels, &Scenario::cancel),
      ChoiceWord("doubt", kDoubts, &Scenario::doubt),
      ChoiceWord("second_press", kSecondPresses, &Scenario::second),
      ChoiceWord("between", kBetweens, &Scenario::between),
      ChoiceWord("doubt_between", kDoubts, &Scenario::doubt_between),
      SwitchWord("stale_flag", &Scenario::stale_flag),
      ChoiceWord("fault", kFaults, &Scenario::fault),
      ChoiceWord("after", kWorks, &Scenario::after),
  };
  return words;
}

// Whether the controller shows the second press before any recovery, to work that reads only
// what the press shows: by its notification, a flag that fell at the first release, or its log
// entry (the power state stays "estop" from the first press).
bool ShowsASecondPressBeforeARecovery(const Scenario& s) {
  switch (s.second) {
    case SecondPress::as_first:
      return NotifiesAtThePress(s) || s.flag == Flag::while_held || s.logs;
    case SecondPress::log_only:
      return true;
    case SecondPress::power_only:
    case SecondPress::none:
      return false;
  }
  return false;
}

// The combinations the steps can run.
bool Holdable(const Scenario& s) {
  if (s.idle && s.running == Running::trajectory) return false;
  if (s.running != Running::trajectory && (s.retry_fault || s.cancel != Cancel::none)) return false;
  if (s.no_press && (s.flag != Flag::none || s.notice != Notice::none || s.logs || s.idle ||
                     s.running != Running::none || s.doubt != PowerDoubt::none ||
                     s.second != SecondPress::none)) {
    return false;
  }
  if (s.second == SecondPress::none) {
    return s.between == Between::asked && s.doubt_between == PowerDoubt::none;
  }
  if (s.second == SecondPress::log_only && !s.logs) return false;
  if (s.doubt_between != PowerDoubt::none && s.between != Between::recovered) return false;
  // No recovery between the presses: the power state tells nothing of the second.
  const bool no_recovery_between = s.between == Between::asked || s.between == Between::queued;
  return !no_recovery_between || ShowsASecondPressBeforeARecovery(s);
}

}  // namespace

bool NotifiesAtThePress(const Scenario& s) {
  return s.notice == Notice::on_time || s.notice == Notice::twice;
}

Scenario Draw(std::uint32_t seed) {
  // The engine's output is fixed by the standard; the distributions' is not.
  std::mt19937 engine(seed);
  const auto pick = [&engine](std::uint32_t choices) {
    return static_cast<std::uint32_t>(engine() % choices);
  };
  const auto coin = [&pick] { return pick(2) == 1; };
  const auto doubt = [&pick] { return kDoubts[pick(2)].first; };
  Scenario s;
  s.flag = kFlags[pick(3)].first;
  s.notice = coin() ? Notice::on_time : Notice::none;
  s.logs = coin();
  s.old_entry = coin();
  if (coin()) {
    s.running = Running::trajectory;
    s.retry_fault = coin();
    const std::uint32_t cancel = pick(3);
    s.cancel = cancel == 0 ? Cancel::none : kCancels[cancel - 1].first;
  }
  // Half the scenarios read the power as it is.
  s.doubt = coin() ? PowerDoubt::none : doubt();
  if (coin() && (s.notice == Notice::on_time || s.flag == Flag::while_held || s.logs)) {
    s.second = SecondPress::as_first;
  }
  if (s.second != SecondPress::none && s.logs && s.flag != Flag::while_held && coin()) {
    s.second = SecondPress::log_only;
  }
  // A joint move costs one real-time motion, a trajectory three.
  s.after = pick(4) == 0 ? Work::move_it : Work::move_j;
  // Nothing asked, nothing queues.
  s.idle = pick(4) == 0;
  if (s.idle) {
    s.running = Running::none;
    s.retry_fault = false;
    s.cancel = Cancel::none;
  }
  // Drawn after the choices above, leaving them as they are for the seeds that drew them first.
  s.guard_stop = pick(8) == 0;
  if (const std::uint32_t doubts = pick(6); doubts < 2) {
    for (std::uint32_t k = 0; k <= doubts; ++k) s.doubts_first.push_back(doubt());
  }
  if (s.running == Running::none && pick(3) == 0) s.running = kRunnings[pick(4)].first;
  if (s.notice == Notice::on_time) {
    const std::uint32_t notice = pick(4);
    if (notice < 2) s.notice = notice == 0 ? Notice::late : Notice::twice;
  }
  if (s.second == SecondPress::none && pick(3) == 0) s.second = SecondPress::as_first;
  if (s.second != SecondPress::none) {
    if (pick(4) == 0) s.second = SecondPress::power_only;
    const std::uint32_t between = pick(3);
    s.between = between == 0   ? Between::asked
                : between == 1 ? Between::recovered
                               : kBetweens[1 + pick(3)].first;
    // A second press nothing shows before a recovery comes after one.
    if (!Holdable(s)) s.between = Between::recovered;
    if (s.between == Between::recovered && pick(3) == 0) s.doubt_between = doubt();
  }
  if (const std::uint32_t fault = pick(6); fault < 3) s.fault = kFaults[fault].first;
  if (pick(12) == 0) {
    const Scenario drawn = s;
    s = Scenario();
    s.no_press = true;
    s.old_entry = drawn.old_entry;
    s.guard_stop = drawn.guard_stop;
    s.doubts_first = drawn.doubts_first;
    s.fault = drawn.fault;
    s.after = drawn.after;
  }
  // Drawn last, leaving every earlier choice as it was for the seeds that drew it.
  if (s.fault == Fault::none && pick(4) == 0) {
    s.fault = coin() ? Fault::linger : Fault::unanswered_recovery;
  }
  s.stale_flag = pick(4) == 0;
  return s;
}

std::string Text(const Scenario& s) {
  std::string text;
  for (const Word& word : Words()) {
    const std::optional<std::string> value = word.write(s);
    if (!value) continue;
    text +=
        (text.empty() ? "" : " ") + std::string(word.key) + (value->empty() ? "" : ":") + *value;
  }
  return text;
}

std::optional<Scenario> Parse(const std::string& text) {
  Scenario s;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    const std::size_t colon = token.find(':');
    const std::string key = token.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : token.substr(colon + 1);
    const std::vector<Word>& words = Words();
    const auto word = std::find_if(words.begin(), words.end(),
                                   [&key](const Word& known) { return key == known.key; });
    if (word == words.end() || !word->read(s, value)) return std::nullopt;
  }
  if (!Holdable(s)) return std::nullopt;
  return s;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << Text(scenario); }

}  // namespace machine_tarvo_test::estop_scenario

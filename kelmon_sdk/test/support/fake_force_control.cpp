/*
 * Scripts replies on a FakeController for the force-control commands and the end-torque gets. A
 * command's handler looks up the answer set for its name and, unless that answer refuses, lets
 * apply() write the parameters into the record before the answer goes back. The handlers and the
 * FakeForceControl share one State, whose mutex is held for each read and write, so a test may set
 * answers and read the record while commands are being served.
 */
#include "support/fake_force_control.h"

#include <mutex>
#include <utility>

namespace kelmon_test {
namespace {

const char* const kCommands[] = {"eci.fc.set_callback", "eci.fc.init", "eci.fc.start",
                                 "eci.fc.stop",         "eci.fc.set",  "eci.fc.monitor",
                                 "eci.fc.overlay",      "eci.fc.cond"};
const char* const kEndTorqueKeys[] = {"eci.fc.end_torque.ref_world", "eci.fc.end_torque.ref_flange",
                                      "eci.fc.end_torque.ref_tcp"};

// Numbers equal to 0, null and strings all count as acceptance. -3 refuses, and so does {"error":
// null}, because only the member's presence is tested.
bool refuses(const Json::Value& answer) {
  return (answer.isInt() && answer.asInt() != 0) || (answer.isObject() && answer.isMember("error"));
}

Json::Value array(const double* values, std::size_t count) {
  Json::Value out(Json::arrayValue);
  for (std::size_t k = 0; k < count; ++k) out.append(values[k]);
  return out;
}

// The member `key` of an object, or null.
Json::Value field(const Json::Value& value, const char* key) {
  // The object check comes first because Json::Value::get() may only be called on an object or
  // null. Missing parameters therefore read as null, which turns into "" or false further on.
  return value.isObject() ? value.get(key, Json::Value()) : Json::Value();
}

// What an accepted command leaves in the record.
void apply(const std::string& command, const Json::Value& params, ForceControlRecord& record) {
  const std::string cmd = field(params, "cmd").isString() ? field(params, "cmd").asString() : "";
  const Json::Value param = field(params, "param");
  if (command == "eci.fc.set_callback") {
    ++record.callbacks;
  } else if (command == "eci.fc.init") {
    record.frame = field(params, "frame").asString();
  } else if (command == "eci.fc.start") {
    record.started = true;
  } else if (command == "eci.fc.stop") {
    record.started = false;
  } else if (command == "eci.fc.overlay") {
    record.overlay = cmd;
  } else if (command == "eci.fc.cond") {
    // Counts each accepted command of this name, whatever its "cmd" is.
    ++record.waits;
  } else if (cmd == "monitor") {
    // From here on only `cmd` decides, so the set and monitor commands share these branches and
    // the settings map. A later command with the same `cmd` overwrites the earlier entry.
    record.monitor = field(param, "enable").asBool();
  } else if (cmd == "control_type") {
    record.controlType = field(param, "type").asString();
  } else if (cmd == "load") {
    record.load = field(param, "load");
  } else {
    record.settings[cmd] = param;
  }
}

}  // namespace

struct FakeForceControl::State {
  mutable std::mutex mutex;
  ForceControlRecord record;
  std::map<std::string, Json::Value> answers;
  std::map<std::string, Json::Value> endTorques;
};

FakeForceControl::FakeForceControl(FakeController& fake, std::size_t axes)
    : state_(std::make_shared<State>()) {
  const std::vector<double> zeros(axes, 0.0);
  const Json::Value rest = endTorqueReply(zeros, zeros, {}, {});
  for (const char* key : kEndTorqueKeys) {
    state_->endTorques[key] = rest;
    // The lambda holds its own shared_ptr and a copy of the key instead of `this`, so the script
    // keeps working after the FakeForceControl is gone.
    fake.script("g", key,
                Script::compute([state = state_, name = std::string(key)](const Json::Value&) {
                  std::lock_guard<std::mutex> lock(state->mutex);
                  return state->endTorques[name];
                }));
  }
  for (const char* command : kCommands) {
    fake.script(
        "c", command,
        Script::compute([state = state_, name = std::string(command)](const Json::Value& params) {
          std::lock_guard<std::mutex> lock(state->mutex);
          const auto found = state->answers.find(name);
          // Without a set answer the reply is the integer 0, which refuses() takes as acceptance.
          const Json::Value answer = found != state->answers.end() ? found->second : 0;
          if (!refuses(answer)) apply(name, params, state->record);
          return answer;
        }));
  }
}

ForceControlRecord FakeForceControl::record() const {
  // Returns a copy made under the lock; commands served later don't change it.
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->record;
}

void FakeForceControl::answer(const std::string& command, Json::Value reply) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->answers[command] = std::move(reply);
}

void FakeForceControl::setEndTorque(const std::string& key, Json::Value reply) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->endTorques[key] = std::move(reply);
}

Json::Value FakeForceControl::endTorqueReply(const std::vector<double>& joint,
                                             const std::vector<double>& external,
                                             const std::array<double, 3>& torque,
                                             const std::array<double, 3>& force) {
  Json::Value reply;
  reply["joint"] = array(joint.data(), joint.size());
  reply["external"] = array(external.data(), external.size());
  reply["cart"]["torque"] = array(torque.data(), torque.size());
  reply["cart"]["force"] = array(force.data(), force.size());
  return reply;
}

}  // namespace kelmon_test

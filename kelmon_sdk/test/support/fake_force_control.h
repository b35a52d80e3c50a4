// The controller's side of force control, on a FakeController: it answers the "eci.fc."
// commands (0, unless a test sets another answer) and keeps what the accepted ones left in a
// record, and it answers the end-torque gets with values the test sets. An answer that is a
// non-zero integer, or an object with an "error" member, refuses the command: the record stays
// as it was. Everything it scripts replaces what the fake had for those names.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_controller.h"

namespace kelmon_test {

struct ForceControlRecord {
  int callbacks = 0;        // "eci.fc.set_callback" commands
  std::string frame;        // the "frame" of the last "eci.fc.init"
  bool started = false;     // since "eci.fc.start", until "eci.fc.stop"
  bool monitor = false;     // the last "enable" of "eci.fc.monitor" "monitor"
  std::string controlType;  // "joint" or "cart", the last "control_type"
  Json::Value load;         // the last "load" setting's load object
  // The last "param" of each other "cmd" of "eci.fc.set" and "eci.fc.monitor": Cartesian and
  // joint settings and limits, overlays and conditions.
  std::map<std::string, Json::Value> settings;
  std::string overlay;  // the last "cmd" of "eci.fc.overlay"
  int waits = 0;        // "eci.fc.cond" "wait" commands
};

class FakeForceControl {
 public:
  // Joint arrays of the default end-torque answers have `axes` elements.
  explicit FakeForceControl(FakeController& fake, std::size_t axes = 6);

  ForceControlRecord record() const;
  // The answer to `command` ("eci.fc.set", "eci.fc.init", ...) from now on.
  void answer(const std::string& command, Json::Value reply);
  // The answer to the end-torque get `key` ("eci.fc.end_torque.ref_tcp", ...) from now on;
  // until then every key answers endTorqueReply with zeros.
  void setEndTorque(const std::string& key, Json::Value reply);

  // {"joint": [...], "external": [...], "cart": {"torque": [3], "force": [3]}}.
  static Json::Value endTorqueReply(const std::vector<double>& joint,
                                    const std::vector<double>& external,
                                    const std::array<double, 3>& torque,
                                    const std::array<double, 3>& force);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kelmon_test

#include <utility>

#include "support/fake_controller.h"

namespace kelmon_test {

Script Script::value(Json::Value value) {
  Script script(Action::value);
  script.value_ = std::move(value);
  return script;
}

Script Script::compute(std::function<Json::Value(const Json::Value& params)> compute) {
  Script script(Action::compute);
  script.compute_ = std::move(compute);
  return script;
}

Script Script::handle(Handler handle) {
  Script script(Action::handle);
  script.handle_ = std::move(handle);
  return script;
}

Script Script::silent() { return Script(Action::silent); }

Script Script::missingKey() { return Script(Action::missingKey); }

Script Script::raw(std::string bytes) {
  Script script(Action::raw);
  script.raw_ = std::move(bytes);
  return script;
}

Script Script::closeLink() { return Script(Action::closeLink); }

Script Script::after(std::chrono::milliseconds delay) const {
  Script script = *this;
  script.delay_ = delay;
  return script;
}

Json::Value Script::answer(const Json::Value& params) const {
  return action_ == Action::compute ? compute_(params) : value_;
}

std::optional<Json::Value> Script::handled(const Json::Value& params, const Json::Value& id) const {
  return handle_(params, id);
}

}  // namespace kelmon_test

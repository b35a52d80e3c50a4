/*
 * Builds Script values, each an action plus the data that action needs, and works out the reply to
 * a request from them. next() turns a sequence into the step that is due, and answer() or
 * handled() then yields the JSON. ReplyHold stores replies as functions until release() runs them.
 */
#include <algorithm>
#include <mutex>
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

Script Script::held(std::shared_ptr<ReplyHold> hold) {
  Script script(Action::held);
  script.hold_ = std::move(hold);
  return script;
}

// Works on a copy, so the original keeps its delay. The copy of a sequence still shares its
// request count.
Script Script::after(std::chrono::milliseconds delay) const {
  Script script = *this;
  script.delay_ = delay;
  return script;
}

// Shared by all copies of a sequence script. Only `requests` changes after construction, so next()
// locks the mutex for that alone.
struct Script::Sequence {
  std::vector<Script> steps;
  std::function<void(std::size_t)> onRequest;
  std::mutex mutex;
  std::size_t requests = 0;
};

Script Script::sequence(std::vector<Script> steps, std::function<void(std::size_t)> onRequest) {
  Script script(Action::sequence);
  script.sequence_ = std::make_shared<Sequence>();
  script.sequence_->steps = std::move(steps);
  script.sequence_->onRequest = std::move(onRequest);
  return script;
}

// With three steps, requests 0, 1 and 2 get steps 0, 1 and 2, and request 5 gets step 2 again. A
// step that is itself a sequence advances its own count.
Script Script::next() const {
  if (action_ != Action::sequence) return *this;
  std::size_t request;
  {
    std::lock_guard<std::mutex> lock(sequence_->mutex);
    request = sequence_->requests++;
  }
  // Called after the lock is released, so the callback may itself cause a further request to this
  // sequence.
  if (sequence_->onRequest) sequence_->onRequest(request);
  const std::vector<Script>& steps = sequence_->steps;
  // Must come before the index below, where size() - 1 would wrap around for an empty list.
  if (steps.empty()) return value(0);
  return steps[std::min(request, steps.size() - 1)].next();
}

Json::Value Script::answer(const Json::Value& params) const {
  return action_ == Action::compute ? compute_(params) : value_;
}

// Needs a script made by handle(); calling an empty std::function throws.
std::optional<Json::Value> Script::handled(const Json::Value& params, const Json::Value& id) const {
  return handle_(params, id);
}

// `held_` counts every reply ever kept and release() doesn't lower it, so `count` is a running
// total. Returns false on timeout.
bool ReplyHold::waitHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void ReplyHold::release() {
  std::vector<std::function<void()>> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    kept.swap(kept_);
  }
  // Run without the lock, in the order kept, so that an answer may call back into this object.
  for (const std::function<void()>& answer : kept) answer();
}

// False means the hold is already released and the answer was neither stored nor run, so the
// caller has to send it.
bool ReplyHold::keep(std::function<void()> answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (released_) return false;
    kept_.push_back(std::move(answer));
    ++held_;
  }
  changed_.notify_all();
  return true;
}

}  // namespace kelmon_test

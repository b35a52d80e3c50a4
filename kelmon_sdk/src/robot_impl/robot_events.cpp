// Events: watches, the notification handlers, the event information and the watcher threads.
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;

// The controller topics of each event.
const std::vector<std::string>& eventTopics(Event event) {
  // Built once and returned by reference, hence static. Each event listed here has at least one
  // topic, which the callers that take front() depend on.
  static const std::unordered_map<Event, std::vector<std::string>> kTopics = {
      {Event::moveExecution, {"move.last_error_with_setting"}},
      {Event::safety, {"safety.event.collision"}},
      {Event::rlExecution, {"project.tasks_pointer"}},
      {Event::logReporter, {"log.user"}}};
  static const std::vector<std::string> kNone;
  const auto found = kTopics.find(event);
  // An event without topics gives an empty list, on which front() would be undefined. Callers that
  // take front() therefore first make sure that the event is one of those in the table.
  return found != kTopics.end() ? found->second : kNone;
}

// The information entries of an event at their initial values.
EventInfo initialEventInfo(Event event) {
  // The keys are the ones onCollision, onTasksPointer and onUserLog later overwrite, so a reader
  // finds them all before the first notification arrives. A key added to one of those handlers
  // belongs here too.
  switch (event) {
    case Event::safety:
      return {{"collided", false}};
    case Event::rlExecution:
      return {{"taskName", std::string()},
              {"lookaheadFile", std::string()},
              {"lookaheadLine", 0},
              {"executeFile", std::string()},
              {"executeLine", 0}};
    case Event::logReporter:
      return {{"ecode", 0}, {"edetail", std::string()}};
    default:
      return {};
  }
}

// moveExecution is left out because its information comes from nrtControl_ and not from
// eventInfo_.
bool hasOwnInformation(Event event) {
  return event == Event::safety || event == Event::rlExecution || event == Event::logReporter;
}

// A program position ("adv_line", "exe_line") of a task entry: its file and line index, when
// the file is named and the line is an integer.
std::optional<std::pair<std::string, int>> programPosition(const Json::Value& entry,
                                                           const std::string& name) {
  const Json::Value* position = internal::findMember(entry, name);
  if (position == nullptr) return std::nullopt;
  const std::optional<std::string> file =
      internal::readString(internal::memberOrNull(*position, "file_name"));
  // File and line count only together. Returning nothing when either is unusable keeps callers
  // from storing a new file beside an old line.
  if (!file || file->empty()) return std::nullopt;
  const std::optional<int> line =
      internal::readLineIndex(internal::memberOrNull(*position, "line"));
  if (!line) return std::nullopt;
  return std::make_pair(*file, *line);
}

}  // namespace

// Takes one of two routes: moveExecution is handed to the motion control, which exists only after
// a first connection, while the events with their own information get a handler in
// notificationHandlers_, keyed by topic.
void BaseRobot::Impl::setEventWatcher(Event event, const EventWatcher& callback,
                                      std::error_code& ec) {
  if (event == Event::moveExecution) {
    if (!nrtControl_) {
      ec = ApiErrorCode::uninitialized;
      return;
    }
    service_->watch(eventTopics(event).front(), true, ec);
    nrtControl_->setObserverEvent(callback);
    return;
  }
  if (!hasOwnInformation(event)) return;
  // This must come before the lock below, since initEventInfo locks handlersMutex_ itself and a
  // std::mutex cannot be taken twice by one thread. It also puts the event's information back to
  // its initial values.
  initEventInfo(event);
  NotificationHandler handler = makeHandler(event, callback);
  std::lock_guard<std::mutex> lock(handlersMutex_);
  // The assignment replaces an earlier handler, so an event has one watcher at a time.
  notificationHandlers_[eventTopics(event).front()] = std::move(handler);
}

void BaseRobot::Impl::initEventInfo(Event event) {
  if (!hasOwnInformation(event)) return;
  {
    // The lock ends before the watch requests, so a notification that arrives during them can
    // still update the information.
    std::lock_guard<std::mutex> lock(mutex_);
    EventInfo& info = eventInfo_[event];
    for (auto& [key, value] : initialEventInfo(event)) info[key] = std::move(value);
  }
  std::error_code ignored;
  // A failed watch is not reported, and the event is marked as watched all the same.
  // resetEventWatcher then asks for it again at the next connection.
  for (const std::string& topic : eventTopics(event)) service_->watch(topic, true, ignored);
  std::lock_guard<std::mutex> lock(handlersMutex_);
  eventWatched_[event] = true;
}

// Returns a copy made under the lock, so the caller can read it while notifications go on changing
// the stored entry. An event without an entry gives an empty result.
EventInfo BaseRobot::Impl::getEventInfo(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = eventInfo_.find(event);
  return found != eventInfo_.end() ? found->second : EventInfo{};
}

// Reads stored information and sends no request of its own for the events kept in eventInfo_.
// Those are answered only once initEventInfo has marked them as watched; before that the result is
// empty with unregisteredEvent.
EventInfo BaseRobot::Impl::queryEventInfo(Event event, std::error_code& ec) {
  ec.clear();
  if (event == Event::moveExecution) {
    if (nrtControl_) return nrtControl_->getExecuteInfo();
    ec = ApiErrorCode::uninitialized;
    return {};
  }
  if (!hasOwnInformation(event)) {
    ec = ApiErrorCode::argumentInvalid;
    return {};
  }
  bool watched = false;
  {
    // The flag is guarded by handlersMutex_ and the information by mutex_. The first is released
    // before getEventInfo takes the second, so the two are not held together.
    std::lock_guard<std::mutex> lock(handlersMutex_);
    const auto found = eventWatched_.find(event);
    watched = found != eventWatched_.end() && found->second;
  }
  if (!watched) {
    ec = ApiErrorCode::unregisteredEvent;
    return {};
  }
  return getEventInfo(event);
}

// Repeats the watch requests on a new connection. The events are copied under the lock and the
// requests sent without it, because processNotification needs the same mutex to look up handlers.
void BaseRobot::Impl::resetEventWatcher() {
  std::vector<Event> watched;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    for (const auto& [event, on] : eventWatched_) {
      if (on) watched.push_back(event);
    }
  }
  std::string names;
  std::error_code ignored;
  for (const Event event : watched) {
    names += fmt::format("{} ", event);
    for (const std::string& topic : eventTopics(event)) service_->watch(topic, true, ignored);
  }
  internal::traceLine(logger(), spdlog::level::info, "uid: {} | re-watch event: {}",
                      internal::GlobalLogger::uid, names);
}

// Expects topics as members of an object under "n", as in {"n": {"log.user": 5}}, and passes each
// value to the handler of its topic. A message of another shape is ignored.
void BaseRobot::Impl::processNotification(const Json::Value& message) {
  const Json::Value* topics = internal::findMember(message, "n");
  if (topics == nullptr || !topics->isObject()) return;
  for (const std::string& topic : topics->getMemberNames()) {
    NotificationHandler handler;
    {
      std::lock_guard<std::mutex> lock(handlersMutex_);
      const auto found = notificationHandlers_.find(topic);
      // The handler is copied so that it runs without the lock. setEventWatcher can then replace
      // it meanwhile, and a topic without a handler leaves the copy empty and is skipped.
      if (found != notificationHandlers_.end()) handler = found->second;
    }
    if (handler) handler(internal::memberOrNull(*topics, topic));
  }
}

// The watcher is captured by value, as the caller's reference may be gone when a notification
// comes. `this` is captured bare, which holds because the destructor clears the notification
// callback before the members go.
BaseRobot::Impl::NotificationHandler BaseRobot::Impl::makeHandler(Event event,
                                                                  const EventWatcher& watcher) {
  switch (event) {
    case Event::safety:
      return [this, watcher](const Json::Value& value) { onCollision(watcher, value); };
    case Event::rlExecution:
      return [this, watcher](const Json::Value& value) { onTasksPointer(watcher, value); };
    // Of the events setEventWatcher lets through, only logReporter is left for this branch.
    default:
      return [this, watcher](const Json::Value& value) { onUserLog(watcher, value); };
  }
}

void BaseRobot::Impl::startWatcher(Event event, const EventWatcher& watcher) {
  // Without a watcher the handlers have still updated the information, so queryEventInfo works for
  // an event registered with an empty callback.
  if (!watcher) return;
  // The caller must hold mutex_, since eventInfo_ is read here. The watcher gets its own copy, so
  // a later notification cannot change what it is shown.
  watchers_.start(static_cast<int>(event), [this, watcher, info = eventInfo_[event]] {
    try {
      watcher(info);
    } catch (const std::exception& error) {
      internal::traceLine(logger(), spdlog::level::err, "uid: {} | Event watcher throw: {}",
                          internal::GlobalLogger::uid, error.what());
    } catch (...) {
      internal::traceLine(logger(), spdlog::level::err, "uid: {} | Event watcher throw",
                          internal::GlobalLogger::uid);
    }
  });
}

void BaseRobot::Impl::onCollision(const EventWatcher& watcher, const Json::Value& value) {
  const std::optional<bool> collided = internal::readFlag(value);
  // A value that cannot be read as a flag changes nothing and starts no watcher. A readable false
  // does both, so the watcher also learns that a collision has ended.
  if (!collided) return;
  std::lock_guard<std::mutex> lock(mutex_);
  eventInfo_[Event::safety]["collided"] = *collided;
  startWatcher(Event::safety, watcher);
}

void BaseRobot::Impl::onTasksPointer(const EventWatcher& watcher, const Json::Value& value) {
  if (!value.isArray()) return;
  // Held over the whole array, so getEventInfo sees the information before or after a
  // notification, not halfway through its entries.
  std::lock_guard<std::mutex> lock(mutex_);
  EventInfo& info = eventInfo_[Event::rlExecution];
  for (const Json::Value& entry : value) {
    if (!entry.isObject()) continue;
    if (const auto taskName = internal::readTextForm(internal::memberOrNull(entry, "task_name"))) {
      info["taskName"] = *taskName;
    }
    bool tookFile = false;
    if (const auto lookahead = programPosition(entry, "adv_line")) {
      info["lookaheadFile"] = lookahead->first;
      info["lookaheadLine"] = lookahead->second;
      tookFile = true;
    }
    if (const auto executed = programPosition(entry, "exe_line")) {
      info["executeFile"] = executed->first;
      info["executeLine"] = executed->second;
      tookFile = true;
    }
    // Started once per entry with a usable position: two such entries give two calls, each with
    // the information as it stood after its entry. A task name alone is stored without a call. A
    // position missing from the entry leaves the earlier one in place.
    if (tookFile) startWatcher(Event::rlExecution, watcher);
  }
}

void BaseRobot::Impl::onUserLog(const EventWatcher& watcher, const Json::Value& value) {
  // Two forms are accepted: a bare code, or an object with the code under "error" and the text
  // under "data".
  const bool detailed = value.isObject();
  const Json::Value& codeValue = detailed ? internal::memberOrNull(value, "error") : value;
  std::optional<int> code = internal::readCode(codeValue);
  if (!code && (codeValue.isNull() || codeValue.isBool())) {
    // A code missing, null or a boolean: the entry is delivered all the same, with code 0.
    const char* const kind = codeValue.isNull() ? "null" : codeValue.asBool() ? "true" : "false";
    internal::traceLine(logger(), spdlog::level::warn,
                        "uid: {} | log.user code {} is no number, delivered as 0",
                        internal::GlobalLogger::uid, kind);
    code = 0;
  }
  // Reached without a code when the value is neither readable as one nor null or boolean; such an
  // entry is dropped.
  if (!code) return;
  std::string detail;
  if (detailed) {
    detail = internal::readString(internal::memberOrNull(value, "data")).value_or(std::string());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EventInfo& info = eventInfo_[Event::logReporter];
  // The sign is turned round for the application: a code of 5 is stored as -5.
  info["ecode"] = -*code;
  // Written even when empty, so the text of an earlier entry does not stay beside a new code.
  info["edetail"] = detail;
  startWatcher(Event::logReporter, watcher);
}

}  // namespace tarvo

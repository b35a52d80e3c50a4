// The fake arm's hand guiding, recorded paths, frames, controller log and utilities (rules in
// fake_arm.h).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

constexpr int kUtilityRefusal = -1;
constexpr int kEmptyPathCache = -352;
constexpr int kPathNotFound = -60511;
constexpr int kToolWobjFailure = -50501;
constexpr int kNtpSyncFailed = -10065;

// Nobody watches it: publishing on it only waits for the controller's I/O thread.
constexpr const char* kBarrierTopic = "fake.arm.barrier";

bool isNumberTriple(const Json::Value& value) {
  if (!value.isArray() || value.size() != 3) return false;
  return std::all_of(value.begin(), value.end(),
                     [](const Json::Value& element) { return element.isNumeric(); });
}

Json::Value zeroFrame() {
  Json::Value frame;
  for (const char* part : {"trans", "rot"}) {
    Json::Value& values = frame[part] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 3; ++i) values.append(0.0);
  }
  return frame;
}

Json::Value zeroToolset() {
  Json::Value toolset;
  toolset["load"]["mass"] = 0.0;
  toolset["load"]["cog"] = zeroFrame()["trans"];
  toolset["load"]["inertia"] = zeroFrame()["trans"];
  for (const char* part : {"end", "ref"}) {
    toolset[part] = zeroFrame();
    toolset[part]["name"] = "";
  }
  return toolset;
}

Json::Value entryJson(const FakeArm::LogEntry& entry) {
  Json::Value json;
  json["err_code"] = entry.code;
  json["level"] = entry.level;
  json["time"] = entry.time;
  json["content"] = entry.content;
  json["repair"] = entry.repair;
  return json;
}

}  // namespace

struct FakeArm::Utilities {
  // A finish notification still to send: the replay's place in the main link's request log
  // and the error it reports.
  struct PendingFinish {
    std::size_t requestIndex = 0;
    int error = 0;
  };

  Utilities(FakeController& controller, std::shared_ptr<Devices> devices)
      : controller(controller), devices(std::move(devices)) {}

  Json::Value saveCache(const Json::Value& params) {
    const Json::Value& name = params.isObject() ? params["name"] : Json::Value::nullSingleton();
    if (!name.isString()) return kUtilityRefusal;
    if (!pathCached) return kEmptyPathCache;
    const std::string saved = params["as"].isString() ? params["as"].asString() : name.asString();
    if (std::find(paths.begin(), paths.end(), saved) == paths.end()) paths.push_back(saved);
    pathCached = false;
    return 0;
  }

  Json::Value removePath(const Json::Value& name) {
    if (!name.isString()) return kUtilityRefusal;
    const auto found = std::find(paths.begin(), paths.end(), name.asString());
    if (found == paths.end()) return kPathNotFound;
    paths.erase(found);
    return 0;
  }

  Json::Value queryToolset(const Json::Value& params) const {
    Json::Value answer;
    const auto found = params.isObject() && params["tool"].isString() && params["wobj"].isString()
                           ? toolsets.find({params["tool"].asString(), params["wobj"].asString()})
                           : toolsets.end();
    if (found == toolsets.end()) {
      answer["error"] = kToolWobjFailure;
    } else {
      answer["data"] = found->second;
    }
    return answer;
  }

  Json::Value queryLog(const Json::Value& params) const {
    if (!params.isObject()) return kUtilityRefusal;
    const Json::Value& limit = params["limit"];
    const Json::Value& offset = params["offset"];
    std::size_t skip = offset.isUInt() ? offset.asUInt() : 0;
    const std::size_t most = limit.isUInt() ? limit.asUInt() : log.size();
    const Json::Value& levels = params["filter"]["level"];
    Json::Value answer;
    Json::Value& logs = answer["data"]["logs"] = Json::Value(Json::arrayValue);
    for (auto entry = log.rbegin(); entry != log.rend() && logs.size() < most; ++entry) {
      const bool named = levels.isArray() &&
                         std::any_of(levels.begin(), levels.end(), [&](const Json::Value& level) {
                           return level.isString() && level.asString() == entry->level;
                         });
      if (!named) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      logs.append(entryJson(*entry));
    }
    return answer;
  }

  Json::Value syncTime() const {
    if (!ntpServer.empty()) return 0;
    Json::Value answer;
    answer["error"] = kNtpSyncFailed;
    answer["data"]["msg"] = "no server";
    return answer;
  }

  // Takes a replay while the controller handles it: the request goes into the main log right
  // after this, at the log's present length.
  Json::Value replay(const Json::Value& params) {
    const Json::Value& name = params.isObject() ? params["name"] : Json::Value::nullSingleton();
    const std::size_t requestIndex = controller.requests(Channel::main).size();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return 0;
      const bool saved =
          name.isString() && std::find(paths.begin(), paths.end(), name.asString()) != paths.end();
      finishes.push_back({requestIndex, saved ? 0 : kPathNotFound});
      if (!notifier.joinable()) notifier = std::thread([this] { sendFinishes(); });
    }
    wake.notify_all();
    return 0;
  }

  // The notifier thread: each finish goes out after the controller has answered its replay.
  void sendFinishes() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !finishes.empty(); });
      if (finishes.empty()) return;
      const PendingFinish finish = finishes.front();
      finishes.pop_front();
      lock.unlock();
      sendFinish(finish);
      lock.lock();
    }
  }

  void sendFinish(const PendingFinish& finish) {
    // Runs after the replay's handling on the I/O thread: its request is logged, its answer
    // written.
    controller.publish(kBarrierTopic, Json::Value());
    const std::vector<LoggedRequest> requests = controller.requests(Channel::main);
    if (finish.requestIndex >= requests.size()) return;
    const LoggedRequest& request = requests[finish.requestIndex];
    if (!request.id.isString() || std::find(request.names.begin(), request.names.end(),
                                            "move.replay") == request.names.end()) {
      return;
    }
    Json::Value event;
    event["error"] = finish.error;
    event["data"]["id"] = request.id;
    event["data"]["point"] = 0;
    event["data"]["msg"] = finish.error == 0 ? "finish" : "";
    controller.publish(kMoveTopic, event);
  }

  void stop() {
    std::thread ending;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      ending = std::move(notifier);
    }
    wake.notify_all();
    if (ending.joinable()) ending.join();
  }

  FakeController& controller;
  const std::shared_ptr<Devices> devices;
  mutable std::mutex mutex;
  std::vector<DragSwitch> dragSwitches;
  bool recording = false;
  bool pathCached = false;
  std::vector<std::string> paths;
  Json::Value baseFrame = zeroFrame();
  Json::Value toolset = zeroToolset();
  std::map<std::pair<std::string, std::string>, Json::Value> toolsets;
  std::vector<LogEntry> log;
  std::string ntpServer;
  bool teachPendant = false;
  std::map<std::string, Json::Value> config;

  std::deque<PendingFinish> finishes;
  std::condition_variable wake;
  bool stopping = false;
  std::thread notifier;
};

std::shared_ptr<FakeArm::Utilities> FakeArm::installUtilities(FakeController& controller,
                                                              std::shared_ptr<Devices> devices) {
  const auto utilities = std::make_shared<Utilities>(controller, std::move(devices));
  // Runs a rule under the utilities' lock.
  const auto rule = [utilities](Json::Value (*apply)(Utilities&, const Json::Value&)) {
    return Script::compute([utilities, apply](const Json::Value& params) {
      std::lock_guard<std::mutex> lock(utilities->mutex);
      return apply(*utilities, params);
    });
  };
  for (const char* topic : {"sys.drag", "eci.drag"}) {
    controller.script("c", topic, Script::compute([utilities, topic](const Json::Value& params) {
                        std::lock_guard<std::mutex> lock(utilities->mutex);
                        utilities->dragSwitches.push_back({topic, params});
                        return Json::Value(0);
                      }));
  }

  controller.script("c", "move.record.start", rule([](Utilities& u, const Json::Value&) {
                      u.recording = true;
                      u.pathCached = false;
                      return Json::Value(0);
                    }));
  controller.script("c", "move.record.stop", rule([](Utilities& u, const Json::Value&) {
                      u.pathCached = u.pathCached || u.recording;
                      u.recording = false;
                      return Json::Value(0);
                    }));
  controller.script("c", "move.record.cancel", rule([](Utilities& u, const Json::Value&) {
                      u.recording = false;
                      u.pathCached = false;
                      return Json::Value(0);
                    }));
  controller.script("c", "move.record.save", rule([](Utilities& u, const Json::Value& params) {
                      return u.saveCache(params);
                    }));
  controller.script("g", "move.record.paths", rule([](Utilities& u, const Json::Value&) {
                      Json::Value names(Json::arrayValue);
                      for (const std::string& name : u.paths) names.append(name);
                      return names;
                    }));
  controller.script("c", "move.record.remove",
                    rule([](Utilities& u, const Json::Value& name) { return u.removePath(name); }));
  controller.script("c", "move.record.remove.all", rule([](Utilities& u, const Json::Value&) {
                      u.paths.clear();
                      return Json::Value(0);
                    }));
  // Outside the lock: it reads the controller's request log.
  controller.script("c", "move.replay", Script::compute([utilities](const Json::Value& params) {
                      return utilities->replay(params);
                    }));

  controller.script("g", "ix.coord.base_in_world",
                    rule([](Utilities& u, const Json::Value&) { return u.baseFrame; }));
  controller.script(
      "s", "ix.coord.base_in_world", rule([](Utilities& u, const Json::Value& frame) {
        if (!frame.isObject() || !isNumberTriple(frame["trans"]) || !isNumberTriple(frame["rot"])) {
          return Json::Value(kUtilityRefusal);
        }
        u.baseFrame = frame;
        return Json::Value(0);
      }));
  controller.script("g", "ix.coord.toolset",
                    rule([](Utilities& u, const Json::Value&) { return u.toolset; }));
  controller.script("s", "ix.coord.toolset", rule([](Utilities& u, const Json::Value& toolset) {
                      for (const char* part : {"load", "end", "ref"}) {
                        if (!toolset.isObject() || !toolset[part].isObject()) {
                          return Json::Value(kUtilityRefusal);
                        }
                      }
                      u.toolset = toolset;
                      return Json::Value(0);
                    }));
  controller.script("c", "sys.toolset.query", rule([](Utilities& u, const Json::Value& params) {
                      return u.queryToolset(params);
                    }));

  controller.script("c", "user_log.query", rule([](Utilities& u, const Json::Value& params) {
                      return u.queryLog(params);
                    }));

  for (const bool on : {true, false}) {
    controller.script("c", on ? "device.io.simu.on" : "device.io.simu.off",
                      Script::compute([utilities, on](const Json::Value&) {
                        setInputSimulationOf(*utilities->devices, on);
                        return Json::Value(0);
                      }));
  }
  controller.script("c", "sys.ntp.config", rule([](Utilities& u, const Json::Value& params) {
                      if (!params.isObject() || !params["server"].isString()) {
                        return Json::Value(kUtilityRefusal);
                      }
                      u.ntpServer = params["server"].asString();
                      return Json::Value(0);
                    }));
  controller.script("c", "sys.ntp.sync",
                    rule([](Utilities& u, const Json::Value&) { return u.syncTime(); }));
  controller.script("c", "sys.set_teach_pendant", rule([](Utilities& u, const Json::Value& params) {
                      if (!params.isObject() || !params["with"].isBool()) {
                        return Json::Value(kUtilityRefusal);
                      }
                      u.teachPendant = params["with"].asBool();
                      return Json::Value(0);
                    }));
  controller.script("c", "cfg.get", rule([](Utilities& u, const Json::Value& params) {
                      Json::Value answer;
                      const Json::Value& key = params.isObject() ? params["key"] : params;
                      const auto found =
                          key.isString() ? u.config.find(key.asString()) : u.config.end();
                      answer["data"] = found != u.config.end() ? found->second : Json::Value();
                      return answer;
                    }));
  return utilities;
}

void FakeArm::stopUtilities(Utilities& utilities) { utilities.stop(); }

std::vector<FakeArm::DragSwitch> FakeArm::dragSwitches() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->dragSwitches;
}

std::vector<std::string> FakeArm::savedPaths() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->paths;
}

Json::Value FakeArm::baseFrame() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->baseFrame;
}

void FakeArm::setBaseFrame(const Json::Value& frame) {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->baseFrame = frame;
}

Json::Value FakeArm::activeToolset() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->toolset;
}

void FakeArm::setActiveToolset(const Json::Value& toolset) {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->toolset = toolset;
}

void FakeArm::defineToolset(const std::string& tool, const std::string& wobj,
                            const Json::Value& toolset) {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->toolsets[{tool, wobj}] = toolset;
}

void FakeArm::addLogEntry(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->log.push_back(entry);
}

void FakeArm::clearLog() {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->log.clear();
}

Json::Value FakeArm::queryLog(const Json::Value& params) const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->queryLog(params);
}

std::string FakeArm::ntpServer() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->ntpServer;
}

bool FakeArm::teachPendant() const {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  return utilities_->teachPendant;
}

void FakeArm::setConfig(const std::string& key, const Json::Value& value) {
  std::lock_guard<std::mutex> lock(utilities_->mutex);
  utilities_->config[key] = value;
}

}  // namespace kelmon_test

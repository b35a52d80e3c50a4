// The fake arm's projects, files, tools and work objects, and rail (see fake_arm.h).
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

constexpr int kProjectsGeneralFailure = -1;

const char* const kToolWobjKinds[] = {"tool", "wobj"};

}  // namespace

struct FakeArm::Projects {
  // The project's "data" answer to an import of `nameKey`: the last file the transfer port
  // kept for `function` since the previous import, -1 without one.
  Json::Value importAnswer(const std::vector<Json::Value>& announcements, const char* function,
                           const char* nameKey) {
    if (announcements.size() <= consumedFiles) return kProjectsGeneralFailure;
    const Json::Value announcement = announcements.back();
    consumedFiles = announcements.size();
    if (announcement.get("function", Json::Value()) != function) {
      Json::Value fault;
      fault["data"]["f"] = "function_error";
      return fault;
    }
    const std::string name = announcement.get("name", "").asString();
    Json::Value answer;
    answer["data"][nameKey] = name;
    if (std::string(function) == "import_project") {
      const auto found = std::find_if(projects.begin(), projects.end(),
                                      [&](const Project& p) { return p.name == name; });
      if (found == projects.end()) projects.push_back(Project{name, {}});
    }
    return answer;
  }

  Json::Value list() const {
    Json::Value answer(Json::arrayValue);
    for (const Project& project : projects) {
      Json::Value entry;
      entry["name"] = project.name;
      Json::Value& taskList = entry["tasks"] = Json::Value(Json::arrayValue);
      for (const std::string& task : project.tasks) taskList.append(task);
      answer.append(entry);
    }
    return answer;
  }

  int removeProject(const Json::Value& params) {
    const std::string name =
        params.isObject() && params["name"].isString() ? params["name"].asString() : "";
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [&](const Project& p) { return p.name == name; });
    if (found == projects.end()) return kProjectsGeneralFailure;
    projects.erase(found);
    return 0;
  }

  // "project.<kind>" {"<kind>s": [description], "operator": "add" | "edit"}: an add of a new
  // name, or an edit whose "old_name" is held, keeps the description; -1 otherwise.
  int writeProjectEntry(const std::string& kind, const Json::Value& params) {
    if (!params.isObject()) return kProjectsGeneralFailure;
    const Json::Value& list = params[kind + "s"];
    if (!list.isArray() || list.size() != 1 || !list[0].isObject() || !list[0]["name"].isString()) {
      return kProjectsGeneralFailure;
    }
    const Json::Value& description = list[0];
    std::map<std::string, Json::Value>& entries = projectEntries[kind];
    const std::string name = description["name"].asString();
    const Json::Value op = params["operator"];
    if (op == "add") {
      if (entries.count(name) != 0) return kProjectsGeneralFailure;
    } else if (op == "edit") {
      const Json::Value& oldName = description["old_name"];
      if (!oldName.isString() || entries.erase(oldName.asString()) == 0) {
        return kProjectsGeneralFailure;
      }
    } else {
      return kProjectsGeneralFailure;
    }
    entries[name] = description;
    return 0;
  }

  struct Project {
    std::string name;
    std::vector<std::string> tasks;
  };

  mutable std::mutex mutex;
  std::vector<Project> projects;
  Json::Value loaded;
  int pointerToMain = 0;
  bool running = false;
  Json::Value runParameters;
  std::size_t consumedFiles = 0;
  Json::Value importedFileParameters;
  Json::Value removedFiles;
  std::map<std::string, std::map<int, Json::Value>> globalEntries;
  std::map<std::string, std::map<std::string, Json::Value>> projectEntries;
  std::map<std::string, Json::Value> listings;
  Json::Value rail = Json::Value(Json::objectValue);
  Json::Value railFrame;
};

std::shared_ptr<FakeArm::Projects> FakeArm::installProjects(FakeController& controller) {
  const auto store = std::make_shared<Projects>();
  using Rule = std::function<Json::Value(Projects&, const Json::Value&)>;
  // Runs a rule under the store's lock.
  const auto rule = [store](Rule apply) {
    return Script::compute([store, apply](const Json::Value& params) {
      std::lock_guard<std::mutex> lock(store->mutex);
      return apply(*store, params);
    });
  };

  controller.script("g", "project.list",
                    rule([](Projects& p, const Json::Value&) { return p.list(); }));
  controller.script("c", "project.load", rule([](Projects& p, const Json::Value& params) {
                      p.loaded = params;
                      return Json::Value(0);
                    }));
  controller.script("c", "project.pp.main", rule([](Projects& p, const Json::Value&) {
                      ++p.pointerToMain;
                      return Json::Value(0);
                    }));
  controller.script("c", "project.start", rule([](Projects& p, const Json::Value&) {
                      p.running = true;
                      return Json::Value(0);
                    }));
  controller.script("c", "project.stop", rule([](Projects& p, const Json::Value&) {
                      p.running = false;
                      return Json::Value(0);
                    }));
  controller.script("s", "project.run_param", rule([](Projects& p, const Json::Value& params) {
                      if (!params.isObject()) return Json::Value(kProjectsGeneralFailure);
                      p.runParameters = params;
                      return Json::Value(0);
                    }));

  // The files come from the controller's transfer port, read outside the store's lock.
  FakeController* const fake = &controller;
  controller.script("c", "ix.sdk.import_project",
                    Script::compute([store, fake](const Json::Value&) {
                      const std::vector<Json::Value> files = fake->receivedAnnouncements();
                      std::lock_guard<std::mutex> lock(store->mutex);
                      return store->importAnswer(files, "import_project", "project_name");
                    }));
  controller.script("c", "eci.file_transfer.import_project_file",
                    Script::compute([store, fake](const Json::Value& params) {
                      const std::vector<Json::Value> files = fake->receivedAnnouncements();
                      std::lock_guard<std::mutex> lock(store->mutex);
                      store->importedFileParameters = params;
                      return store->importAnswer(files, "import_project_file", "file_name");
                    }));
  controller.script("c", "ix.sdk.remove_project", rule([](Projects& p, const Json::Value& params) {
                      return Json::Value(p.removeProject(params));
                    }));
  controller.script("c", "project.remove_files", rule([](Projects& p, const Json::Value& params) {
                      p.removedFiles = params.isObject() ? params["list"] : Json::Value();
                      return Json::Value(0);
                    }));

  for (const std::string kind : kToolWobjKinds) {
    store->listings[kind][kind] = Json::Value(Json::objectValue);
    controller.script("g", "project." + kind + ".info",
                      rule([kind](Projects& p, const Json::Value&) { return p.listings[kind]; }));
    controller.script("g", "project." + kind + "s", rule([kind](Projects& p, const Json::Value&) {
                        Json::Value names(Json::arrayValue);
                        for (const auto& entry : p.projectEntries[kind]) names.append(entry.first);
                        return names;
                      }));
    controller.script("c", "global." + kind + "s.set.one",
                      rule([kind](Projects& p, const Json::Value& description) {
                        if (!description.isObject()) return Json::Value(kProjectsGeneralFailure);
                        const Json::Value& id = description["id"];
                        if (!id.isInt() || id.asInt() < 0 || id.asInt() > 15) {
                          return Json::Value(kProjectsGeneralFailure);
                        }
                        p.globalEntries[kind][id.asInt()] = description;
                        return Json::Value(0);
                      }));
    controller.script("c", "project." + kind, rule([kind](Projects& p, const Json::Value& params) {
                        return Json::Value(p.writeProjectEntry(kind, params));
                      }));
  }

  controller.script("g", "rail_param",
                    rule([](Projects& p, const Json::Value&) { return p.rail; }));
  controller.script("s", "rail_param", rule([](Projects& p, const Json::Value& params) {
                      if (!params.isObject()) return Json::Value(kProjectsGeneralFailure);
                      if (!p.rail.isObject()) p.rail = Json::Value(Json::objectValue);
                      for (const std::string& key : params.getMemberNames()) {
                        p.rail[key] = params[key];
                      }
                      return Json::Value(0);
                    }));
  controller.script("c", "rail.set_rail_frame", rule([](Projects& p, const Json::Value& frame) {
                      p.railFrame = frame;
                      Json::Value answer;
                      answer["data"] = true;
                      return answer;
                    }));
  return store;
}

void FakeArm::addProject(const std::string& name, const std::vector<std::string>& tasks) {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  projects_->projects.push_back(Projects::Project{name, tasks});
}

std::vector<std::string> FakeArm::projectNames() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  std::vector<std::string> names;
  for (const Projects::Project& project : projects_->projects) names.push_back(project.name);
  return names;
}

Json::Value FakeArm::loadedProject() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->loaded;
}

int FakeArm::pointerToMainCount() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->pointerToMain;
}

bool FakeArm::projectRunning() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->running;
}

Json::Value FakeArm::projectRunParameters() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->runParameters;
}

Json::Value FakeArm::importedFileParameters() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->importedFileParameters;
}

Json::Value FakeArm::removedFiles() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->removedFiles;
}

Json::Value FakeArm::globalToolWobj(const std::string& kind, int slot) const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  const auto& entries = projects_->globalEntries[kind];
  const auto found = entries.find(slot);
  return found != entries.end() ? found->second : Json::Value();
}

Json::Value FakeArm::projectToolWobj(const std::string& kind, const std::string& name) const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  const auto& entries = projects_->projectEntries[kind];
  const auto found = entries.find(name);
  return found != entries.end() ? found->second : Json::Value();
}

void FakeArm::setToolWobjListing(const std::string& kind, const Json::Value& reply) {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  projects_->listings[kind] = reply;
}

Json::Value FakeArm::railParameters() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->rail;
}

void FakeArm::setRailParameters(const Json::Value& parameters) {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  projects_->rail = parameters;
}

Json::Value FakeArm::railFrame() const {
  std::lock_guard<std::mutex> lock(projects_->mutex);
  return projects_->railFrame;
}

}  // namespace kelmon_test

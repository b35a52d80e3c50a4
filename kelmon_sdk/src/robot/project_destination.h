// Controller destinations of project files ("project/<project>/<task or file>/<file>") and
// what an import or a removal makes of them.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace tarvo::internal {

// Every "\" turned into "/", then the parts between "/"; a final "/" adds no empty part.
std::vector<std::string> splitDestination(std::string text);

// An empty part, "." or "..": no name of a project, task or file.
bool isUnusablePart(const std::string& part);

// What importFile sends for a local file (its path with "/" separators) and a destination.
struct ImportTarget {
  // 0; 259 for a malformed destination; -281 for an extension the destination refuses.
  int code = 0;
  // A task file (".mod"); otherwise a project file (".json", ".xml", ".sys").
  bool taskFile = false;
  // The "file_name" of the transfer.
  std::string fileName;
  // "project_name", "task_name" for a task file, "extension" (the local one, dot included).
  Json::Value params;
};

ImportTarget planImportFile(const std::string& localPath, const std::string& dest);

// The "list" of "project.remove_files": {"project", "task"[, "file"]} per entry, in order. 0;
// 259 for an entry that is no "project/<project>/<task>[/<file>]"; -281 for a file that is no
// ".mod". The first failing entry decides; `list` is then unspecified.
int planRemoval(const std::vector<std::string>& files, Json::Value& list);

}  // namespace tarvo::internal

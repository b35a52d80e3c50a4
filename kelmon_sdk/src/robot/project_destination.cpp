/*
 * Turns a controller destination such as "project/demo/t1/m.mod" into the parameters of an import
 * or a removal, without any network or file access. Both planners split the text with
 * splitDestination, let isProjectPath check the shape and only then index the parts. The
 * extensions decide the rest, and the outcome is a plain int code, 0 for success. The planners
 * share no state, so each call depends on its arguments alone.
 */
#include "robot/project_destination.h"

#include <algorithm>

#include "utils/utils.h"

namespace tarvo::internal {
namespace {

// importFile and removeFiles compare the planners' code with ApiErrorCode::argumentInvalid to pick
// their branch, so this number must stay equal to that enumerator.
constexpr int kDestinationInvalid = 259;
constexpr int kDestinationWrongType = -281;

bool isProjectFileType(const std::string& extension) {
  return extension == ".json" || extension == ".xml" || extension == ".sys";
}

// 2 to 4 parts (`minParts` at least), the first "project", every part usable.
bool isProjectPath(const std::vector<std::string>& parts, std::size_t minParts) {
  // The size tests come first: they guarantee that parts[0] exists when it is read, given a
  // `minParts` of at least 1.
  return parts.size() >= minParts && parts.size() <= 4 && parts[0] == "project" &&
         std::none_of(parts.begin(), parts.end(), isUnusablePart);
}

}  // namespace

std::vector<std::string> splitDestination(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<std::string> parts;
  std::size_t begin = 0;
  // Empty parts in the middle are kept: "project//x" gives "project", "" and "x", which
  // isProjectPath then refuses. With "project/demo/" `begin` reaches the size after "demo" and the
  // loop ends.
  while (begin < text.size()) {
    const std::size_t slash = text.find('/', begin);
    if (slash == std::string::npos) {
      parts.push_back(text.substr(begin));
      break;
    }
    parts.push_back(text.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return parts;
}

bool isUnusablePart(const std::string& part) { return part.empty() || part == "." || part == ".."; }

ImportTarget planImportFile(const std::string& localPath, const std::string& dest) {
  ImportTarget target;
  const std::vector<std::string> parts = splitDestination(dest);
  if (!isProjectPath(parts, 2)) {
    target.code = kDestinationInvalid;
    return target;
  }
  const std::string third = parts.size() > 2 ? parts[2] : std::string();
  const std::string fourth = parts.size() > 3 ? parts[3] : std::string();
  const std::string extension = getFileType(localPath);
  target.params["project_name"] = parts[1];
  // The third part decides the kind of import. Missing or with an extension, it means a project
  // file; without an extension, it is a task name. So a local "a.json" sent to
  // "project/demo/b.json" becomes file "b" of project "demo".
  if (third.empty() || !getFileType(third).empty()) {
    const bool matches =
        isProjectFileType(extension) && (third.empty() || getFileType(third) == extension);
    // A wrong type does not return early: taskFile stays meaningful, and importFile reads it to
    // word its log line.
    if (!matches) target.code = kDestinationWrongType;
    target.fileName = third.empty() ? getFileNameNoExt(localPath) : getFileNameNoExt(third);
  } else {
    target.taskFile = true;
    const std::string fourthType = getFileType(fourth);
    // The local file must be ".mod", while the fourth part may leave its extension out. A local
    // "a.mod" for "project/demo/t1/m" gives task "t1" and file "m"; without the "m" the name is
    // "a".
    if (extension != ".mod" || !(fourthType.empty() || fourthType == ".mod")) {
      target.code = kDestinationWrongType;
    }
    target.fileName = fourth.empty() ? getFileNameNoExt(localPath) : getFileNameNoExt(fourth);
    target.params["task_name"] = third;
  }
  target.params["extension"] = extension;
  return target;
}

int planRemoval(const std::vector<std::string>& files, Json::Value& list) {
  // Starting from an explicit array drops earlier content and makes an empty `files` give [] and
  // not null.
  list = Json::Value(Json::arrayValue);
  for (const std::string& file : files) {
    const std::vector<std::string> parts = splitDestination(file);
    // At least three parts are required, so parts[2] exists below; "project/demo" alone is
    // refused, which keeps a file removal from naming a whole project.
    if (!isProjectPath(parts, 3)) return kDestinationInvalid;
    Json::Value entry;
    entry["project"] = parts[1];
    entry["task"] = parts[2];
    if (parts.size() == 4) {
      if (getFileType(parts[3]) != ".mod") return kDestinationWrongType;
      entry["file"] = parts[3];
    }
    list.append(std::move(entry));
  }
  return 0;
}

}  // namespace tarvo::internal

// Project and file transfer: importing a project archive or one project or task file, and
// removing projects and files. The lines go to the robot's log only.
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "network/process_imol_result.h"
#include "robot/project_destination.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/utils.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;

// 10 × 1024 × 1024 bytes, the limit handed to sendFile with each transfer of this file.
constexpr unsigned long kMaxTransferBytes = 10485760;

// Fault texts of the project import and the error codes they stand for. confirmImport passes the
// table to readImportReply, so a text added here needs no other change in importProject.
constexpr internal::ImportFault kProjectImportFaults[] = {
    {"function_error", static_cast<int>(ApiErrorCode::fileFunctionMismatch)},
    {"false_project_zip", static_cast<int>(ApiErrorCode::invalidProjectZip)},
};

// The same kind of table for importFile. It is kept apart because the two closing commands have
// their own sets of faults.
constexpr internal::ImportFault kFileImportFaults[] = {
    {"function_error", static_cast<int>(ApiErrorCode::fileFunctionMismatch)},
    {"empty_data", static_cast<int>(ApiErrorCode::fileSendFailed)},
    {"wrong_file_type", static_cast<int>(ApiErrorCode::wrongFileType)},
    {"non-exist task", static_cast<int>(ApiErrorCode::projectNotFound)},
    {"open_file_error", static_cast<int>(ApiErrorCode::fileOpenFailed)},
};

// One line of the robot's log; dropped when it fails.
template <typename... Args>
void fileTransferLine(const BaseRobot::Impl& core, spdlog::level::level_enum level,
                      fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    // A robot without a logger simply writes no line. Exceptions from formatting or from the
    // logger end in the catch below, since this function and its callers are noexcept.
    if (const std::shared_ptr<spdlog::logger> log = core.logger()) {
      log->log(level, format, std::forward<Args>(args)...);
    }
  } catch (...) {
  }
}

// Sends the file at `path` as `fileName` for `function`. A path that is no regular file gives
// -280 without a transfer.
void transferFile(KService& service, const std::string& path, const std::string& fileName,
                  const char* function, bool overwrite, std::error_code& ec) {
  // The overload with an error code does not throw. Its error stays in `status`, and the caller
  // sees only fileOpenFailed, whether the path is missing, is a directory or cannot be examined.
  std::error_code status;
  if (!std::filesystem::is_regular_file(path, status)) {
    ec = ApiErrorCode::fileOpenFailed;
    return;
  }
  Json::Value record;
  record["file_name"] = fileName;
  record["function"] = function;
  // The overwrite choice travels with the transfer; the closing commands sent by confirmImport do
  // not repeat it.
  record["overwrite"] = overwrite;
  service.sendFile(path, kMaxTransferBytes, record, ec);
}

// The closing command of an import; the result named `nameKey`, "" on failure.
template <std::size_t N>
std::string confirmImport(KService& service, const std::string& command, const Json::Value& params,
                          const internal::ImportFault (&faults)[N], const std::string& nameKey,
                          std::error_code& ec) {
  // `N` is deduced from the table passed in, so readImportReply receives the array with its size.
  // The request's own failure returns before the reply is read, which keeps that error from being
  // replaced.
  Json::Value reply;
  service.command(command, params, reply, ec, internal::LinkTimeouts::current().request);
  if (ec) return {};
  std::string name;
  ec = internal::make_error_code(internal::readImportReply(reply, faults, nameKey, name));
  return name;
}

}  // namespace

// Runs in a fixed order: check the path, check the name, send the file, then confirm the import.
// Each failure returns an empty text at once, so the closing command goes out only after a
// transfer that succeeded. The returned name is the controller's, not one derived from the path.
std::string BaseRobot::importProject(const std::string& path, bool overwrite,
                                     std::error_code& ec) noexcept {
  ec.clear();
  if (!internal::file_exist(path)) {
    ec = ApiErrorCode::filePathNotFound;
    fileTransferLine(*impl_, spdlog::level::err, "importProject {} not exist", path);
    return {};
  }
  const std::string fileName = internal::getFileName(path);
  // The position serves twice: as the type test and as the length of the name to send. For
  // "demo.zip" it is 4, and the transfer is named "demo".
  const std::size_t zip = fileName.find(".zip");
  if (zip == std::string::npos) {
    ec = ApiErrorCode::wrongFileType;
    fileTransferLine(*impl_, spdlog::level::err, "importProject {} not zip", path);
    return {};
  }
  transferFile(*impl_->service_, path, fileName.substr(0, zip), "import_project", overwrite, ec);
  if (ec) {
    fileTransferLine(*impl_, spdlog::level::err, "importProject {} send file error ({})", path,
                     ec.value());
    return {};
  }
  std::string project = confirmImport(*impl_->service_, "ix.sdk.import_project", Json::Value(),
                                      kProjectImportFaults, "project_name", ec);
  fileTransferLine(*impl_, spdlog::level::info, "importProject {} {} ({})", path, overwrite,
                   ec.value());
  return project;
}

// Both texts are taken by value; `filePath` is rewritten below without touching the caller's
// string. The steps follow importProject, with a planning step before the transfer that settles
// the name and parameters.
std::string BaseRobot::importFile(std::string filePath, std::string dest, bool overwrite,
                                  std::error_code& ec) noexcept {
  ec.clear();
  if (!internal::file_exist(filePath)) {
    ec = ApiErrorCode::filePathNotFound;
    fileTransferLine(*impl_, spdlog::level::err, "importFile {} doesn't exist", filePath);
    return {};
  }
  // planImportFile expects "/" separators in the local path. `dest` needs no such step because
  // splitDestination converts it.
  std::replace(filePath.begin(), filePath.end(), '\\', '/');
  const internal::ImportTarget target = internal::planImportFile(filePath, dest);
  // A malformed destination is handled before the other codes, as target.taskFile has not been
  // worked out in that case and could not choose the wording.
  if (target.code == static_cast<int>(ApiErrorCode::argumentInvalid)) {
    ec = ApiErrorCode::argumentInvalid;
    fileTransferLine(*impl_, spdlog::level::err, "importFile {} invalid dest", dest);
    return {};
  }
  if (target.code != 0) {
    ec = internal::make_error_code(target.code);
    if (target.taskFile) {
      fileTransferLine(*impl_, spdlog::level::err, "importFile {}, {} mod file extension error",
                       filePath, dest);
    } else {
      fileTransferLine(*impl_, spdlog::level::err,
                       "importFile {}, {} json/xml file extension error", filePath, dest);
    }
    return {};
  }
  // Nothing has been sent up to here, so a bad destination or extension never leaves a transferred
  // file behind.
  transferFile(*impl_->service_, filePath, target.fileName, "import_project_file", overwrite, ec);
  if (ec) {
    fileTransferLine(*impl_, spdlog::level::err, "importFile {}, {} ({})", filePath, dest,
                     ec.value());
    return {};
  }
  // The transfer carried only the content and its name; project, task and extension reach the
  // controller here, in the parameters planned earlier.
  std::string file = confirmImport(*impl_->service_, "eci.file_transfer.import_project_file",
                                   target.params, kFileImportFaults, "file_name", ec);
  fileTransferLine(*impl_, spdlog::level::info, "importFile {} {} ({})", filePath, dest,
                   ec.value());
  return file;
}

void BaseRobot::removeProject(const std::string& name, std::error_code& ec,
                              bool removeAll) noexcept {
  Json::Value params;
  params["name"] = name;
  params["remove_all"] = removeAll;
  Json::Value reply;
  impl_->service_->command("ix.sdk.remove_project", params, reply, ec,
                           internal::LinkTimeouts::current().request);
  std::string message;
  internal::process_imol_result(reply, ec, message);
  // generalFailure is reported as projectNotFound for this command. The test must follow
  // process_imol_result, which is given `ec` together with the reply.
  if (ec.value() == static_cast<int>(ApiErrorCode::generalFailure)) {
    ec = ApiErrorCode::projectNotFound;
  }
  fileTransferLine(*impl_, spdlog::level::info, "removeProject {}, all {} ({})", name, removeAll,
                   ec.value());
}

void BaseRobot::removeFiles(std::vector<std::string> files, std::error_code& ec) noexcept {
  ec.clear();
  // planRemoval accepts an empty list and returns 0, so without this test a removal naming no file
  // would be sent.
  if (files.empty()) {
    ec = ApiErrorCode::argumentInvalid;
    fileTransferLine(*impl_, spdlog::level::err, "removeFiles empty list");
    return;
  }
  Json::Value params;
  // operator[] creates the "list" member and planRemoval fills it in place. One bad entry stops
  // the whole call before anything is sent, so valid entries beside it are not removed either.
  const int planned = internal::planRemoval(files, params["list"]);
  if (planned == static_cast<int>(ApiErrorCode::argumentInvalid)) {
    ec = ApiErrorCode::argumentInvalid;
    fileTransferLine(*impl_, spdlog::level::err, "removeFiles {} : invalid list", files);
    return;
  }
  if (planned != 0) {
    ec = internal::make_error_code(planned);
    fileTransferLine(*impl_, spdlog::level::err, "removeFiles {} file type wrong", files);
    return;
  }
  Json::Value reply;
  impl_->service_->command("project.remove_files", params, reply, ec,
                           internal::LinkTimeouts::current().request);
  // An answer without a readable code counts as success here. A failed request keeps its own
  // error, because the reply is read only when `ec` is clear.
  if (!ec) ec = internal::make_error_code(internal::readAnswerCode(reply).value_or(0));
  fileTransferLine(*impl_, spdlog::level::info, "removeFiles {} ({})", files, ec.value());
}

}  // namespace tarvo

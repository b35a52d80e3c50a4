// A fresh directory under the system's temporary folder, removed with its contents, and the
// same made the working directory for a scope.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Works in a fresh temporary directory while it lives (the client library's logs go to the
// working directory), then returns to the previous one.
class TempWorkingDirectory {
 public:
  TempWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.Path());
  }
  ~TempWorkingDirectory() { std::filesystem::current_path(previous_); }
  TempWorkingDirectory(const TempWorkingDirectory&) = delete;
  TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
  TempDir directory_;
};

}  // namespace test_support

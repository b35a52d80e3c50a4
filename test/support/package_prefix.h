// Package prefixes in temporary directories, found through AMENT_PREFIX_PATH.
#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

// Writes the index marker of the package under prefix and creates its share directory.
void RegisterPackage(const std::filesystem::path& prefix, const std::string& name);

// The URDF that ArmDescriptionPrefix puts into the arm description package.
enum class ArmUrdf {
  kProject,       // the project's own file
  kBroken,        // not well-formed XML
  kWithoutLink6,  // a valid robot whose chain ends at "link1"
  kAbsent,        // no file; the package is still registered
};

// A prefix that registers vardek_arm_description with the chosen URDF. While the object
// lives, AMENT_PREFIX_PATH names this prefix only; the former value comes back afterwards.
class ArmDescriptionPrefix {
 public:
  explicit ArmDescriptionPrefix(ArmUrdf urdf = ArmUrdf::kProject);

  const std::filesystem::path& Prefix() const { return dir_.Path(); }
  // Where the package's URDF is, or would be.
  std::filesystem::path UrdfPath() const;

 private:
  TempDir dir_;
  ScopedEnv prefix_path_;
};

}  // namespace test_support

/*
 * Lays out a minimal ament package prefix on disk, so that package lookups through
 * AMENT_PREFIX_PATH succeed without an installed workspace. The prefix for the arm description
 * registers the package first and then places the chosen URDF, or none, at the path the project
 * uses.
 */
#include "package_prefix.h"

#include <fstream>
#include <stdexcept>

namespace test_support {

namespace {

constexpr char kArmPackage[] = "vardek_arm_description";
constexpr char kArmUrdf[] = "urdf/TVR5-Q800-H4T3N4P/TVR5-Q800-H4T3N4P_arm_default.urdf";

constexpr char kBrokenUrdf[] = "<robot name=\"broken\"><link name=\"base_link\">";

constexpr char kUrdfWithoutLink6[] = R"(<?xml version="1.0"?>
<robot name="short_arm">
  <link name="base_link"/>
  <link name="link1"/>
  <joint name="joint1" type="revolute">
    <parent link="base_link"/>
    <child link="link1"/>
    <axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="10" velocity="1"/>
  </joint>
</robot>
)";

// Creates missing parent directories and replaces an existing file.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Output is buffered, so a failed write may show only at the flush; a failed open is caught here
  // too, since it leaves the stream in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void placeUrdf(ArmUrdf urdf, const std::filesystem::path& target) {
  switch (urdf) {
    case ArmUrdf::kProject:
      std::filesystem::create_directories(target.parent_path());
      std::filesystem::copy_file(
          std::filesystem::path(VARDEK_ARM_DESCRIPTION_SOURCE_DIR) / kArmUrdf, target);
      break;
    case ArmUrdf::kBroken:
      writeFile(target, kBrokenUrdf);
      break;
    case ArmUrdf::kWithoutLink6:
      writeFile(target, kUrdfWithoutLink6);
      break;
    case ArmUrdf::kAbsent:
      break;
  }
}

}  // namespace

void RegisterPackage(const std::filesystem::path& prefix, const std::string& name) {
  // The ament index finds a package by the name of its marker file, so an empty one is enough.
  writeFile(prefix / "share/ament_index/resource_index/packages" / name, "");
  std::filesystem::create_directories(prefix / "share" / name);
}

ArmDescriptionPrefix::ArmDescriptionPrefix(ArmUrdf urdf)
    : prefix_path_("AMENT_PREFIX_PATH", dir_.Path().string()) {
  RegisterPackage(Prefix(), kArmPackage);
  // With kAbsent the urdf directory is missing as well, as nothing else creates it.
  placeUrdf(urdf, UrdfPath());
}

std::filesystem::path ArmDescriptionPrefix::UrdfPath() const {
  return Prefix() / "share" / kArmPackage / kArmUrdf;
}

}  // namespace test_support

// Debug recording of the admittance controller and of the node's force samples: time-stamped
// six-value rows kept in memory and written as one YAML file when the recording is destroyed.
#pragma once

#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

namespace orvis::arm_control::machine::force_control {

class JointArrayWriter {
 public:
  explicit JointArrayWriter(const std::string& path);
  // Replaces the file at the path with the rows; a file that cannot be written is logged.
  ~JointArrayWriter();
  JointArrayWriter(const JointArrayWriter&) = delete;
  JointArrayWriter& operator=(const JointArrayWriter&) = delete;

  // Appends (system-clock seconds, the six values).
  void Push(const Eigen::Matrix<float, 6, 1>& values);
  // Appends (system-clock seconds, the first six values); values that are missing are 0.0.
  void Push(const std::vector<double>& values);

 private:
  std::vector<std::array<double, 7>> rows_;
  std::string path_;
};

}  // namespace orvis::arm_control::machine::force_control

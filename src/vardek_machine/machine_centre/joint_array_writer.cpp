/*
 * Collects time-stamped rows in memory and writes them out as one YAML map when the recorder is
 * destroyed. Pushing only appends to the row list, so the file is not touched until then. Nothing
 * here locks that list, so callers must not push from two threads at once.
 */
#include "vardek_machine/machine_centre/joint_array_writer.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/admittance_detail.h"
#include "vardek_machine/utility/debug_dump.h"

namespace orvis::arm_control::machine::force_control {

namespace detail {

void SaveCmd(const std::vector<std::array<double, 7>>& rows, const std::string& path) {
  // Runs inside the destructor, where an escaping exception would terminate the process, so it is
  // logged instead.
  try {
    // Emitted as it goes, without a node tree: the same text as the dump of the map node.
    YAML::Emitter out;
    out << YAML::BeginMap;
    // Without rows the key is left out and the map stays empty.
    if (!rows.empty()) {
      out << YAML::Key << "joints" << YAML::Value << YAML::BeginSeq;
      for (const std::array<double, 7>& row : rows) out << ArrayToVector<7>(row);
      out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    if (!utility::write_file_no_follow(path, out.c_str())) {
      VARDEK_ERROR("can not write debug file {}", path);
    }
  } catch (const std::exception& error) {
    VARDEK_ERROR("can not write debug file {}: {}", path, error.what());
  }
}

}  // namespace detail

JointArrayWriter::JointArrayWriter(const std::string& path) : path_(path) {}

JointArrayWriter::~JointArrayWriter() { detail::SaveCmd(rows_, path_); }

void JointArrayWriter::Push(const Eigen::Matrix<float, 6, 1>& values) {
  rows_.push_back(
      {detail::GetNow(), values[0], values[1], values[2], values[3], values[4], values[5]});
}

void JointArrayWriter::Push(const std::vector<double>& values) {
  std::array<double, 7> row{detail::GetNow()};
  // Bounds the copy to the six slots behind the time: eight values give six copied, four leave the
  // last two at 0.0.
  const size_t count = std::min<size_t>(values.size(), row.size() - 1);
  std::copy_n(values.begin(), count, row.begin() + 1);
  rows_.push_back(row);
}

}  // namespace orvis::arm_control::machine::force_control

/*
 * Checks the debug recordings and the log templates down to the exact text. Rows are pushed into a
 * writer whose destruction completes the YAML file, which is then read back as numbers or compared
 * as text. Files that can't be written must produce an error line and no exception, since
 * recording runs beside the control cycle. The last test formats values through the controller and
 * compares the message without its prefix.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"
#include "vardek_machine/machine_centre/admittance_detail.h"
#include "vardek_machine/machine_centre/admittance_log.h"
#include "vardek_machine/machine_centre/joint_array_writer.h"

namespace {

using namespace admittance_test;
using machine_test::Logged;
using machine_test::ReadText;
using orvis::arm_control::machine::force_control::JointArrayWriter;
namespace detail = orvis::arm_control::machine::force_control::detail;

using Row = std::array<double, 7>;

// The writer is destroyed on return, so callers can read the file straight away.
void Record(const std::string& path, const std::vector<Vector6f>& rows) {
  JointArrayWriter writer(path);
  for (const Vector6f& row : rows) writer.Push(row);
}

// The message of the last line, without its number and level.
std::string LastMessage(const test_support::LogCapture& log) {
  const auto lines = log.Lines();
  if (lines.empty()) return "<nothing logged>";
  const std::string& text = lines.back().text;
  // The first "] " ends the prefix, so a message that contains the same characters stays whole.
  return text.substr(text.find("] ") + 2);
}

// The path is built from the directory, so the directory must stay declared before it.
class Recording : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::LogCapture log_;
  std::string path_ = (dir_ / "rows.yaml").string();
};

TEST_F(Recording, WithoutRowsIsAnEmptyMap) {
  Record(path_, {});
  // ReadRows relies on this form: a map without the joints key gives no rows.
  EXPECT_EQ(ReadText(path_), "{}");
}

TEST_F(Recording, RowsAreTimeStampedInOrder) {
  const double before = detail::GetNow();
  Record(path_, {Wrench(1, 2, 3, 4, 5, 6), Wrench(6, 5, 4, 3, 2, 1)});
  const auto rows = ReadRows(path_);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 7u);
  EXPECT_GE(rows[0][0], before - 1);
  // Equal stamps are allowed, because two pushes may fall within one tick of the clock.
  EXPECT_LE(rows[0][0], rows[1][0]);
  EXPECT_EQ(std::vector<double>(rows[0].begin() + 1, rows[0].end()),
            (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<double>(rows[1].begin() + 1, rows[1].end()),
            (std::vector<double>{6, 5, 4, 3, 2, 1}));
}

TEST_F(Recording, ALaterRecordingReplacesTheFile) {
  // The first file is the longer one, so rows left over from it or an appended row would change
  // the count.
  Record(path_, {Wrench(1, 1, 1), Wrench(2, 2, 2), Wrench(3, 3, 3)});
  Record(path_, {Wrench(9, 9, 9)});
  const auto rows = ReadRows(path_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], 9);
}

TEST_F(Recording, UnwritableFileIsLoggedAndLeftAlone) {
  // The parent folder doesn't exist and must not be created by the writer.
  const std::string missing = (dir_ / "missing" / "rows.yaml").string();
  EXPECT_NO_THROW(Record(missing, {Wrench(1, 2, 3)}));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, missing));

  const std::string target = (dir_ / "elsewhere.txt").string();
  machine_test::WriteYaml(target, YAML::Load("kept: true"));
  const std::string before = ReadText(target);
  // The path is now a link to a file with other content. The writer has to refuse it: following
  // the link would overwrite that file.
  std::filesystem::create_symlink(target, path_);
  EXPECT_NO_THROW(Record(path_, {Wrench(1, 2, 3)}));
  EXPECT_EQ(ReadText(target), before);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, path_));
}

TEST_F(Recording, TextIsThatOfTheMapNode) {
  const double inf = std::numeric_limits<double>::infinity();
  // The values cover what number formatting can get wrong: many digits, very small and very large
  // exponents, a negative zero and both infinities.
  const std::vector<Row> rows = {
      {1722950000.123456789, 0.1, -2.5, 1e-300, 1.0 / 3, 123456789.0, -0.0},
      {1722950000.5, inf, -inf, 7, 0, 1e21, 2.5e-7}};
  detail::SaveCmd(rows, path_);
  // The reference text comes from yaml-cpp itself, so SaveCmd must match its layout and its number
  // format character by character.
  YAML::Node node(YAML::NodeType::Map);
  for (const Row& row : rows) node["joints"].push_back(detail::ArrayToVector<7>(row));
  YAML::Emitter dump;
  dump << node;
  EXPECT_EQ(ReadText(path_), dump.c_str());
}

TEST_F(AdmittanceTest, LogTemplatesFormatTheirValues) {
  const auto controller = Make();
  log_.Clear();
  controller->vardekLogInfoStd("current_joints_: ", std::vector<float>{});
  // The template adds its own ": ", so a label that already ends in one shows it twice. An empty
  // vector adds nothing after it.
  EXPECT_EQ(LastMessage(log_), "current_joints_: : ");
  controller->vardekLogInfoStd("anchor_pose_", Eigen::Vector3f(0.5f, 0.25f, 1));
  EXPECT_EQ(LastMessage(log_), "anchor_pose_: 0.5, 0.25, 1, ");
  controller->vardekLogInfoStd("tiny {}", std::vector<float>{0.0000125f});
  // Braces in a label are printed as they are and not read as a format placeholder.
  EXPECT_EQ(LastMessage(log_), "tiny {}: 1.25e-05, ");
  controller->vardekLogInfoEigen("coordinate_type_: ", Controller::BASE);
  // The Eigen form puts the value on a new line, which is the layout LoggedBlock searches for.
  EXPECT_EQ(LastMessage(log_), "coordinate_type_: :\n3");
  controller->vardekLogInfoEigen("Updated dir", Eigen::Vector3f(0, 0, 1));
  EXPECT_EQ(LastMessage(log_), "Updated dir:\n0\n0\n1");
}

}  // namespace

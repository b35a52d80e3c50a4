/*
 * Feeds a scripted sensor to a running node and checks what the node makes of the reads: log
 * lines, samples queued for the machine, and the recording on disk. The fixtures start the node in
 * SetUp; a test then hands reads to Sensor().Script, waits for AllRead or for an expected result,
 * and looks at the outcome. The last test uses JointArrayWriter directly, without a node.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "vardek_machine/ros_centre/joint_array_writer.h"

namespace node_test {
namespace {

using orvis::arm_control::ros_centre::JointArrayWriter;
using test_support::ScriptedForceSensor;

constexpr auto kLongWait = std::chrono::seconds(30);

// A file that is missing, or a row that isn't a list of numbers, makes yaml-cpp throw, which fails
// the calling test.
std::vector<std::vector<double>> ReadRows(const std::filesystem::path& path) {
  std::vector<std::vector<double>> rows;
  for (const YAML::Node& row : YAML::LoadFile(path.string())["joints"]) {
    rows.push_back(row.as<std::vector<double>>());
  }
  return rows;
}

// Drops the leading time column, which differs from run to run. The row must hold at least that
// one element.
std::vector<double> Values(const std::vector<double>& row) { return {row.begin() + 1, row.end()}; }

class ForceSensorThread : public NodeTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartNode()); }

  ScriptedForceSensor& Sensor() { return *devices_.Sensor(0); }
  bool AllRead() {
    return WaitUntil([&] { return Sensor().Pending() == 0; }, kLongWait);
  }
};

TEST_F(ForceSensorThread, ReportsTheRateEvery30000SuccessfulReads) {
  std::vector<ScriptedForceSensor::Read> reads(29999,
                                               ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6));
  // The three failures make 30002 reads, but only 29999 successes. If failures counted too, the
  // rate line would already appear here; the single sample scripted below is the 30000th success.
  reads.insert(reads.begin() + 100, 3, std::nullopt);
  Sensor().Script(reads);
  ASSERT_TRUE(AllRead());
  EXPECT_EQ(CountLines(log_, "force sensor hz is "), 0);

  Sensor().Script({ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6)});
  ASSERT_TRUE(WaitUntil([&] { return CountLines(log_, "force sensor hz is ") == 1; }));
}

// A sensor whose reads without a scripted answer deliver an unmeasured sample: only the scripted
// failures fail.
class ForceSensorThreadFailures : public ForceSensorThread {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp starts the node, or unscripted reads could fail first and
    // add to the logged counts.
    Sensor().idle_result = true;
    ForceSensorThread::SetUp();
  }
};

// How many failed reads the line "get force sensor flag false" stands for: one as it is, else
// the count it carries; 0 for another line.
int FailuresOf(const std::string& text) {
  // The suffix is optional, and group 2 is its number: " (42 times in the 1.0 s since the last
  // such line)" yields 42, and a bare line yields 1.
  static const std::regex kLine(
      R"(... \[ERROR\] get force sensor flag false( \((\d+) times in the \d+\.\d s since the last such line\))?)");
  std::smatch match;
  if (!std::regex_match(text, match, kLine)) return 0;
  return match[2].matched ? std::stoi(match[2]) : 1;
}

// Reads that fail at once: each is followed by a sample period's pause, and the failure is
// logged once a second, the first as it is, the next with the count since.
TEST_F(ForceSensorThreadFailures, AreEachFollowedByAPauseAndLoggedOnceASecondWithTheirCount) {
  constexpr int kFailures = 300;
  const auto start = std::chrono::steady_clock::now();
  Sensor().Script(std::vector<ScriptedForceSensor::Read>(kFailures, std::nullopt));
  ASSERT_TRUE(AllRead());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One pause fewer than the failures, because the script is used up before the pause after the
  // last read has to end: 299 ms for 300 failures.
  EXPECT_GE(elapsed, (kFailures - 1) * std::chrono::milliseconds(1));

  std::vector<std::string> lines;
  int failures = 0;
  for (const test_support::CapturedLine& line : log_.Lines()) {
    if (const int count = FailuresOf(line.text)) {
      lines.push_back(line.text);
      failures += count;
    }
  }
  ASSERT_FALSE(lines.empty());
  // Skips the three characters and the space that the pattern's "... " stands for.
  EXPECT_EQ(lines.front().substr(4), "[ERROR] get force sensor flag false");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Allows the immediate first line, one for each full second and one to spare: a run of 0.4 s may
  // log two lines.
  EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds + 2));
  // Only an upper bound, since failures after the last logged line are not in any count yet.
  EXPECT_LE(failures, kFailures);
}

struct HandOnCase {
  const char* name;
  ScriptedForceSensor::Info sample;
  bool valid;
};

// Leaves three forces and two torques, so the machine should get the five values 1 to 5, marked
// invalid.
ScriptedForceSensor::Info ShortTorque() {
  ScriptedForceSensor::Info info = ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6);
  info.cat_info.torque.pop_back();
  return info;
}

class HandOn : public ForceSensorThread, public ::testing::WithParamInterface<HandOnCase> {};

TEST_P(HandOn, TheMachineGetsForcesThenTorquesValidOnlyWhenMeasured) {
  const auto& queue = devices_.Machine(0)->force_torque_queue_ptr_;
  // Emptied before the script is set, so that the pop below gets the scripted sample and not an
  // earlier one.
  queue->Clear();
  Sensor().Script({GetParam().sample});
  MachineBase::ForceTorque handed;
  ASSERT_TRUE(queue->TimedPop(handed, 10.0));
  EXPECT_EQ(handed.cat.valid, GetParam().valid);
  std::vector<double> expected = GetParam().sample.cat_info.force;
  const std::vector<double>& torque = GetParam().sample.cat_info.torque;
  expected.insert(expected.end(), torque.begin(), torque.end());
  // The values are compared for invalid samples too: the flag changes, but what was read is still
  // handed on.
  EXPECT_EQ(handed.cat.values, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOn,
    ::testing::Values(HandOnCase{"measured", ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6), true},
                      HandOnCase{"unmeasured", ScriptedForceSensor::Info{}, false},
                      HandOnCase{"short_torque", ShortTorque(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForceSensorThread, ARecordingHoldsTheForcesOfEachSample) {
  node_->StartForceRecording();
  Sensor().Script({ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6),
                   ScriptedForceSensor::Sample(7, 8, 9, 10, 11, 12)});
  ASSERT_TRUE(AllRead());
  node_->StopForceRecording();

  const auto rows = ReadRows(sandbox_.TrajDir() / "force_sensor_data.yaml");
  ASSERT_EQ(rows.size(), 2u);
  // Torques 4, 5 and 6 are not recorded; zeros fill the three remaining columns.
  EXPECT_EQ(Values(rows[0]), std::vector<double>({1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(Values(rows[1]), std::vector<double>({7, 8, 9, 0, 0, 0}));
  EXPECT_GT(rows[0][0], 1.7e9);
}

TEST_F(ForceSensorThread, ARecordingDoesNotFollowALinkInTheDebugDirectory) {
  const std::filesystem::path target = sandbox_.TrajDir() / "elsewhere.txt";
  std::ofstream(target) << "kept";
  // The link takes the recording's own file name and has to exist before recording starts.
  std::filesystem::create_symlink(target, sandbox_.TrajDir() / "force_sensor_data.yaml");
  node_->StartForceRecording();
  Sensor().Script({ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6)});
  ASSERT_TRUE(AllRead());
  node_->StopForceRecording();

  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST(JointArrayWriterRows, KeepTheFirstSixValuesAndFillTheRestWithZero) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir / "rows.yaml";
  {
    // The inner scope destroys the writer before the rows are read back.
    JointArrayWriter writer(path.string());
    writer.Push(std::vector<double>{1, 2, 3});
    writer.Push(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8});
    writer.Push(std::vector<double>{});
  }
  const auto rows = ReadRows(path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Values(rows[0]), std::vector<double>({1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(Values(rows[1]), std::vector<double>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Values(rows[2]), std::vector<double>({0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace node_test

// Frame calibration: the frame types and point counts sent, the replies read, and the arms of
// other axis counts.
#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <vector>

#include "utilities_fixture.h"

namespace frame_calibration_test {

using namespace kelmon_test;
using namespace std::chrono_literals;
using tarvo::CalibratedFrame;
using tarvo::FrameType;

// Checks the robot's frame calibration from both ends: what is sent for each frame type and what
// is made of the reply. Points are generated, passed to the robot's call, and then looked up in
// the request the fake controller received. A wrong type or point count has to be refused before
// anything is sent, and a reply that cannot be used must give a zero frame together with an error
// code. The last test repeats the call with a seven-axis robot, whose points hold seven values.
constexpr const char* kCommand = "utils.calibrate_frame";

// Point k holds k, k + 0.1 up to k + 0.5, so point 2 starts with 2.0 and 2.1. No two values within
// a point are equal, and a swap or a shift would show in the request.
std::vector<std::array<double, 6>> taughtPoints(std::size_t count) {
  std::vector<std::array<double, 6>> points;
  for (std::size_t k = 0; k < count; ++k) {
    const double base = static_cast<double>(k);
    points.push_back({base, base + 0.1, base + 0.2, base + 0.3, base + 0.4, base + 0.5});
  }
  return points;
}

// The refused or failed result: a zero frame with zero errors.
void expectDefault(const CalibratedFrame& result) {
  EXPECT_EQ(result.frame.trans, (std::array<double, 3>{}));
  EXPECT_EQ(result.frame.rpy, (std::array<double, 3>{}));
  EXPECT_EQ(result.frame.pos, (std::array<double, 16>{}));
  EXPECT_EQ(result.errors, (std::array<double, 3>{}));
}

using SdkFrameCalibrationTest = UtilitiesTest;

// Tries accepted and refused pairs of type and count: base needs six points, tool takes three,
// four or six, wobj and rail take three. World, flange, path and a value outside the enumeration
// are refused.
TEST_F(SdkFrameCalibrationTest, EachFrameTypeTakesItsNumberOfPoints) {
  const struct {
    FrameType type;
    std::size_t points;
    const char* sent;  // the "type" sent; null: refused with 259
  } rows[] = {
      {FrameType::base, 6, "base"},
      {FrameType::base, 3, nullptr},
      {FrameType::tool, 3, "tool"},
      {FrameType::tool, 4, "tool"},
      {FrameType::tool, 6, "tool"},
      {FrameType::tool, 5, nullptr},
      {FrameType::wobj, 3, "wobj"},
      {FrameType::wobj, 4, nullptr},
      {FrameType::rail, 3, "rail"},
      {FrameType::rail, 6, nullptr},
      {FrameType::world, 3, nullptr},
      {FrameType::world, 6, nullptr},
      {FrameType::flange, 3, nullptr},
      {FrameType::path, 3, nullptr},
      {static_cast<FrameType>(9), 3, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(row.type) << " with " << row.points);
    // Taken before the call, so that a refused row can show that no request left the robot.
    const std::size_t requests = fake_.requests().size();
    // Neither outcome may leave this value standing: success has to clear it and a refusal has to
    // replace it with 259.
    ec_ = code(1);
    const CalibratedFrame result =
        robot_->calibrateFrame(row.type, taughtPoints(row.points), false, ec_);
    if (row.sent == nullptr) {
      EXPECT_TRUE(hasCode(ec_, 259));
      EXPECT_EQ(fake_.requests().size(), requests);
      expectDefault(result);
      continue;
    }
    EXPECT_TRUE(hasCode(ec_, 0));
    const Json::Value sentParams = sent(kCommand);
    EXPECT_EQ(sentParams["type"], row.sent);
    EXPECT_EQ(sentParams["points"].size(), row.points);
  }
  // One for each row with a type to send: one base, three tool, one wobj and one rail.
  EXPECT_EQ(arm_.frameCalibrations().size(), 6u);
}

TEST_F(SdkFrameCalibrationTest, ThePointsHeldFlagAndAuxGoOutAsGiven) {
  robot_->calibrateFrame(FrameType::wobj, taughtPoints(3), true, ec_, {0.5, -1.5, 2.0});
  EXPECT_TRUE(hasCode(ec_, 0));
  EXPECT_EQ(sent(kCommand), parseJson(R"({"type": "wobj", "held": true, "aux": [0.5, -1.5, 2.0],
      "points": [[0.0, 0.1, 0.2, 0.3, 0.4, 0.5], [1.0, 1.1, 1.2, 1.3, 1.4, 1.5],
                 [2.0, 2.1, 2.2, 2.3, 2.4, 2.5]]})"));
  // Without an auxiliary point three zeros go out.
  robot_->calibrateFrame(FrameType::tool, taughtPoints(4), false, ec_);
  EXPECT_EQ(sent(kCommand)["aux"], parseJson("[0.0, 0.0, 0.0]"));
}

// Only the translation is required: without three numbers there the result is -260 and all zeros.
// A missing or malformed rotation, or fewer than three errors, merely leaves zeros in that part,
// and errors beyond the third are ignored. An error entry beside data gives 273 even when its
// value is 0.
TEST_F(SdkFrameCalibrationTest, TheReplyGivesFrameAndErrorsOrTheCode) {
  const std::array<double, 3> trans{0.1, 0.2, 0.3};
  const std::array<double, 3> rot{1.0, -0.5, 0.25};
  const std::array<double, 3> zeros{};
  const struct {
    const char* what;
    const char* reply;
    int code;
    std::array<double, 3> trans, rot, errors;
  } rows[] = {
      {"frame and errors",
       R"({"data": {"frame": {"trans": [0.1, 0.2, 0.3], "rot": [1.0, -0.5, 0.25]},
                    "errors": [0.001, 0.002, 0.003, 9]}})",
       0,
       trans,
       rot,
       {0.001, 0.002, 0.003}},
      {"no errors", R"({"data": {"frame": {"trans": [0.1, 0.2, 0.3], "rot": [1.0, -0.5, 0.25]}}})",
       0, trans, rot, zeros},
      {"two errors",
       R"({"data": {"frame": {"trans": [0.1, 0.2, 0.3], "rot": [1.0, -0.5, 0.25]},
                    "errors": [1, 2]}})",
       0, trans, rot, zeros},
      {"no rotation",
       R"({"data": {"frame": {"trans": [0.1, 0.2, 0.3]}, "errors": [1, 2, 3]}})",
       0,
       trans,
       zeros,
       {1, 2, 3}},
      {"a rotation of texts",
       R"({"data": {"frame": {"trans": [0.1, 0.2, 0.3], "rot": ["1", 0, 0]}}})", 0, trans, zeros,
       zeros},
      {"an error beside data", R"({"error": 0, "data": {"frame": {"trans": [1, 2, 3]}}})", 273,
       zeros, zeros, zeros},
      {"an error alone", R"({"error": -1})", -260, zeros, zeros, zeros},
      {"a bare integer", "5", -260, zeros, zeros, zeros},
      {"data that is no object", R"({"data": [1, 2, 3]})", -260, zeros, zeros, zeros},
      {"no frame", R"({"data": {"errors": [1, 2, 3]}})", -260, zeros, zeros, zeros},
      {"a short translation", R"({"data": {"frame": {"trans": [1, 2], "rot": [0, 0, 0]}}})", -260,
       zeros, zeros, zeros},
      {"a translation of texts", R"({"data": {"frame": {"trans": ["1", 2, 3]}}})", -260, zeros,
       zeros, zeros},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Replaces the arm's answer for this row; the request itself is the same valid rail
    // calibration each time.
    arm_.setFrameCalibrationReply(parseJson(row.reply));
    ec_ = code(1);
    const CalibratedFrame result =
        robot_->calibrateFrame(FrameType::rail, taughtPoints(3), false, ec_);
    EXPECT_TRUE(hasCode(ec_, row.code));
    EXPECT_EQ(result.frame.trans, row.trans);
    EXPECT_EQ(result.frame.rpy, row.rot);
    // The position matrix stays zero even on success. Only the translation and the rotation are
    // filled from the reply.
    EXPECT_EQ(result.frame.pos, (std::array<double, 16>{}));
    EXPECT_EQ(result.errors, row.errors);
  }

  // Shortens the wait for an answer to 300 ms until the end of the scope, so that the silent
  // command below fails quickly with 263.
  ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("c", kCommand, Script::silent());
  expectDefault(robot_->calibrateFrame(FrameType::base, taughtPoints(6), false, ec_));
  EXPECT_TRUE(hasCode(ec_, 263));
}

TEST_F(SdkFrameCalibrationTest, SevenAxesSendSevenValuesPerPoint) {
  // The six-axis robot goes first, and the arm is described anew with seven joints before the next
  // robot connects.
  robot_.reset();
  arm_.setInfo(parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "joint_num": 7, "work_type": "cobot"})"));
  tarvo::pavlinOvikRobot seven;
  ASSERT_NO_THROW(seven.connectToRobot(fake_.address(), fake_.libraryAddress()));
  // The point type has seven values here, and the same point is given three times, a count the
  // tool frame accepts.
  const std::vector<std::array<double, 7>> points(3, {1, 2, 3, 4, 5, 6, 7});
  seven.calibrateFrame(FrameType::tool, points, true, ec_, {1, 2, 3});
  EXPECT_TRUE(hasCode(ec_, 0));
  const std::vector<Json::Value> sentCalibrations = arm_.frameCalibrations();
  // Stops here if the request was not recorded, as the first element is read next.
  ASSERT_EQ(sentCalibrations.size(), 1u);
  for (const Json::Value& point : sentCalibrations[0]["points"]) {
    EXPECT_EQ(point, parseJson("[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]"));
  }
  EXPECT_EQ(sentCalibrations[0]["aux"], parseJson("[1.0, 2.0, 3.0]"));
}

}  // namespace frame_calibration_test

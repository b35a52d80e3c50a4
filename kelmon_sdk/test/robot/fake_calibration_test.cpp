// The fake arm's collision and calibration rules that the robot's operations do not reach:
// requests sent as they stand on the robot's link.
#include <gmock/gmock.h>

#include "device_fixture.h"
#include "json_test_util.h"

namespace fake_calibration_test {

using namespace kelmon_test;

using SdkFakeCalibrationTest = DeviceTest;

// Sends malformed collision, force sensor and frame calibration requests straight over the robot's
// link and checks that the fake arm answers each with -1 and records none of them. The rows differ
// from a valid request in a type, a name or a count, such as five sensitivities for six axes or a
// force sensor index of 6. A well-formed base calibration follows last, because the checks before
// it need the records still empty.
TEST_F(SdkFakeCalibrationTest, RefusalsAsTheRulesSay) {
  // Well formed in itself, so the row of type "world" is refused for its type and not for its
  // points; the accepted base calibration uses the same text.
  const char* const sixPoints =
      "[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
      "[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]";
  const struct {
    const char* name;
    std::string params;
  } refused[] = {
      {"safety.collision_detection", "true"},
      {"safety.collision_detection", R"({"enable": 1})"},
      {"safety.collision_detection",
       R"({"enable": true, "action": {"behaviour": "halt"}, "sensitivity": [1,1,1,1,1,1]})"},
      {"safety.collision_detection",
       R"({"enable": true, "action": "stop1", "sensitivity": [1,1,1,1,1,1]})"},
      {"safety.collision_detection",
       R"({"enable": true, "action": {"behaviour": "stop1"}, "sensitivity": [1,1,1,1,1]})"},
      {"utils.calibrate_force_sensor", R"({"index": 6})"},
      {"utils.calibrate_force_sensor", R"({"index": "0"})"},
      {"utils.calibrate_force_sensor", "0"},
      {"utils.calibrate_frame", std::string(R"({"type": "world", "held": false, "aux": [0,0,0],
                                               "points": )") +
                                    sixPoints + "}"},
      {"utils.calibrate_frame", R"({"type": "tool", "held": false, "aux": [0,0,0],
                                   "points": [[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0]]})"},
      {"utils.calibrate_frame", R"({"type": "rail", "held": false, "aux": [0,0],
                                   "points": [[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})"},
      {"utils.calibrate_frame", R"({"type": "wobj", "held": 0, "aux": [0,0,0],
                                   "points": [[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(std::string(row.name) + " " + row.params);
    EXPECT_EQ(ask("c", row.name, row.params), -1);
  }
  // Checked after all the refusals: a bad request must not leave part of its settings behind.
  EXPECT_TRUE(arm_.collisionDetection().isNull());
  EXPECT_TRUE(arm_.forceSensorCalibrations().empty());
  EXPECT_TRUE(arm_.frameCalibrations().empty());

  // A base calibration of six points is taken.
  const std::string base = std::string(R"({"type": "base", "held": false, "aux": [0,0,0],
                                          "points": )") +
                           sixPoints + "}";
  EXPECT_EQ(ask("c", "utils.calibrate_frame", base)["data"]["errors"],
            parseJson("[0.0, 0.0, 0.0]"));
  // The arm keeps the request whole, as it was sent, and the refused ones before it do not appear.
  EXPECT_EQ(arm_.frameCalibrations(), std::vector<Json::Value>{parseJson(base)});
}

}  // namespace fake_calibration_test

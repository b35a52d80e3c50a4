/*
 * Checks what the force sensor base classes do around the hooks their subclasses override.
 * Scripted subclasses return a chosen result and record that they were called, so a test can tell
 * a refusal by the base class from a failure inside the hook. For a config the path is checked
 * before the loading hook runs; for a sensor the config pointer is checked before the init hook.
 * Failures are also expected in the log, which each test captures from before the call.
 */
#include "vardek_machine/force_sensor/force_sensor_base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::ForceSensorConfigBase;

class ScriptedConfig : public ForceSensorConfigBase {
 public:
  explicit ScriptedConfig(bool result) : result_(result) {}
  // Paths handed to the loading hook; empty means that the base class refused before calling it.
  std::vector<std::string> loaded;

 protected:
  bool LoadMyConfig(const std::string& path) override {
    loaded.push_back(path);
    return result_;
  }

 private:
  bool result_;
};

class ScriptedSensor : public ForceSensorBase {
 public:
  bool init_result = true;
  bool info_result = true;
  int init_calls = 0;

  // Opens the protected member to the tests, which compare the pointer itself and so see whether
  // the same object was kept.
  const std::shared_ptr<ForceSensorConfigBase>& StoredConfig() const { return config_; }

 protected:
  bool MyInit(std::shared_ptr<ForceSensorConfigBase>) override {
    ++init_calls;
    return init_result;
  }
  bool MyGetInfo(Info& info) override {
    // Written whatever the result, so a test can see that the sample reaches the caller even when
    // the hook reports failure.
    info.time_stamp = 42.0;
    return info_result;
  }
};

struct ExistingFile {
  test_support::TempDir dir;
  // Built from dir, so dir has to stay declared before it: members are initialized in the order of
  // declaration.
  std::string path = (dir / "sensor.yaml").string();
  // The temporary stream closes at the end of the statement, so the file is complete before a test
  // loads it. The scripted config never reads the text; only its existence counts.
  ExistingFile() { std::ofstream(path) << "kw_config: {}\n"; }
};

TEST(ForceSensorConfigBase, MissingFileIsRefusedBeforeLoading) {
  test_support::LogCapture log;
  // The hook would answer true, so the false below has to come from the missing file.
  ScriptedConfig config(true);
  const std::string path = "/nonexistent/force_sensor.yaml";
  EXPECT_FALSE(config.LoadConfig(path));
  EXPECT_TRUE(config.loaded.empty());
  EXPECT_TRUE(log.Contains("force config " + path + " not exist"));
}

TEST(ForceSensorConfigBase, LoadsAnExistingFileAndReportsItsResult) {
  for (const bool result : {true, false}) {
    SCOPED_TRACE(result);
    ExistingFile file;
    test_support::LogCapture log;
    ScriptedConfig config(result);
    EXPECT_EQ(config.LoadConfig(file.path), result);
    EXPECT_EQ(config.loaded, std::vector<std::string>{file.path});
    EXPECT_EQ(log.Contains("LoadMyConfig(path) failed file "), !result);
  }
}

TEST(ForceSensorBase, NullConfigIsRefusedWithoutInit) {
  test_support::LogCapture log;
  ScriptedSensor sensor;
  EXPECT_FALSE(sensor.Init(nullptr));
  EXPECT_EQ(sensor.init_calls, 0);
  EXPECT_EQ(sensor.StoredConfig(), nullptr);
  EXPECT_TRUE(log.Contains("config ptr is nullptr"));
}

TEST(ForceSensorBase, InitKeepsTheConfigWhateverItsResult) {
  for (const bool result : {true, false}) {
    SCOPED_TRACE(result);
    test_support::LogCapture log;
    ScriptedSensor sensor;
    sensor.init_result = result;
    const auto config = std::make_shared<ScriptedConfig>(true);
    EXPECT_EQ(sensor.Init(config), result);
    EXPECT_EQ(sensor.init_calls, 1);
    // The config is stored even when MyInit fails; a failed Init does not put the old null pointer
    // back.
    EXPECT_EQ(sensor.StoredConfig(), config);
    EXPECT_EQ(log.Contains("MyInit(config) failed file "), !result);
  }
}

TEST(ForceSensorBase, GetInfoPassesTheResultThrough) {
  for (const bool result : {true, false}) {
    ScriptedSensor sensor;
    sensor.info_result = result;
    ForceSensorBase::Info info;
    EXPECT_EQ(sensor.GetInfo(info), result);
    // Checked for both results: the base class neither clears nor replaces the sample after a
    // failure.
    EXPECT_EQ(info.time_stamp, 42.0);
  }
}

TEST(ForceSensorBase, DefaultSampleCarriesNoMeasurement) {
  const ForceSensorBase::Info info;
  EXPECT_FALSE(info.cat_info.valid);
  EXPECT_TRUE(info.cat_info.force.empty());
  EXPECT_TRUE(info.cat_info.torque.empty());
}

}  // namespace

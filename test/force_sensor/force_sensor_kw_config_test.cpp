/*
 * Writes small YAML files and checks which of them the KW sensor's config accepts and which
 * settings it holds afterwards. The first suite breaks the file at one key after another: keys are
 * read in a fixed order, reading stops at the first bad one, and the values read until then stay.
 * The second suite uses files whose keys can all be read and varies the time-out, which is checked
 * against the time one frame takes, but only in request mode. The two kinds of refusal log
 * different lines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vardek_machine/force_sensor/force_sensor_kw.h"

namespace {

using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorConfigKW;
using KWConfig = ForceSensorConfigKW::KWConfig;

// Each line of a file that sets every key to a value other than its default.
const std::string kBaud = "  baud: 115200\n";
const std::string kDevName = "  dev_name: /dev/ttyS3\n";
const std::string kTimeOut = "  time_out: 0.25\n";
const std::string kContinuousRead = "  continuous_read: true\n";

// These constants follow the order in which the loader reads: baud, dev_name, time_out,
// continuous_read. Each one adds a key to the one before. The initializers are positional, with
// dev_name ahead of baud, so they depend on the order of the members in KWConfig, and kDefaults
// has to be defined first because the others copy from it.
const KWConfig kDefaults;
const KWConfig kAfterBaud{kDefaults.dev_name, 115200, kDefaults.time_out, false};
const KWConfig kAfterDevName{"/dev/ttyS3", 115200, kDefaults.time_out, false};
const KWConfig kAfterTimeOut{"/dev/ttyS3", 115200, 0.25, false};
const KWConfig kAll{"/dev/ttyS3", 115200, 0.25, true};

struct LoaderCase {
  std::string name;
  std::string text;
  bool loads;
  KWConfig after;  // the settings after the load, also a failed one
};

class KwConfigLoader : public testing::TestWithParam<LoaderCase> {};

TEST_P(KwConfigLoader, KeepsTheKeysReadBeforeAFailure) {
  const LoaderCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = (dir / "force_sensor.yaml").string();
  std::ofstream(path) << c.text;
  test_support::LogCapture log;
  // A new config for each case, so whatever differs from the defaults afterwards was read from
  // this file.
  ForceSensorConfigKW config;

  EXPECT_EQ(config.LoadConfig(path), c.loads);
  EXPECT_EQ(log.Contains("load my config " + path + " failed"), !c.loads);
  // Read after a failed load too, since a failure does not restore the defaults.
  const KWConfig& got = config.get_kw_config();
  EXPECT_EQ(got.baud, c.after.baud);
  EXPECT_EQ(got.dev_name, c.after.dev_name);
  EXPECT_EQ(got.time_out, c.after.time_out);
  EXPECT_EQ(got.continuous_read, c.after.continuous_read);
}

// A missing key hides those after it: "no_time_out" does contain continuous_read: true, yet the
// result is kAfterDevName, with the flag still false. Likewise "no_baud" keeps the defaults
// although three good keys follow. The value in "baud_beyond_int32" is 2^32, which would wrap to 0
// in 32 bits; it is refused instead. The case names become part of the test names, so they have to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, KwConfigLoader,
    testing::Values(
        LoaderCase{"complete", "kw_config:\n" + kBaud + kDevName + kTimeOut + kContinuousRead, true,
                   kAll},
        LoaderCase{"no_kw_config", "other_config:\n" + kBaud, false, kDefaults},
        LoaderCase{"kw_config_not_a_map", "kw_config: 3\n", false, kDefaults},
        LoaderCase{"not_yaml", "kw_config: [unclosed\n", false, kDefaults},
        LoaderCase{"empty", "", false, kDefaults},
        LoaderCase{"no_baud", "kw_config:\n" + kDevName + kTimeOut + kContinuousRead, false,
                   kDefaults},
        LoaderCase{"baud_not_int", "kw_config:\n  baud: fast\n" + kDevName, false, kDefaults},
        LoaderCase{"baud_beyond_int32", "kw_config:\n  baud: 4294967296\n", false, kDefaults},
        LoaderCase{"no_dev_name", "kw_config:\n" + kBaud + kTimeOut + kContinuousRead, false,
                   kAfterBaud},
        LoaderCase{"dev_name_a_list", "kw_config:\n" + kBaud + "  dev_name: [a, b]\n", false,
                   kAfterBaud},
        LoaderCase{"no_time_out", "kw_config:\n" + kBaud + kDevName + kContinuousRead, false,
                   kAfterDevName},
        LoaderCase{"time_out_not_double", "kw_config:\n" + kBaud + kDevName + "  time_out: soon\n",
                   false, kAfterDevName},
        LoaderCase{"no_continuous_read", "kw_config:\n" + kBaud + kDevName + kTimeOut, false,
                   kAfterTimeOut},
        LoaderCase{"continuous_read_not_bool",
                   "kw_config:\n" + kBaud + kDevName + kTimeOut + "  continuous_read: maybe\n",
                   false, kAfterTimeOut}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return info.param.name; });

struct TimeOutCase {
  std::string name;
  // Kept as text so that a case can write the YAML forms .nan and .inf.
  std::string time_out;
  bool continuous_read;
  bool loads;
};

class KwTimeOut : public testing::TestWithParam<TimeOutCase> {};

// A request-mode poll would end before its answer is in: such a file is refused with the check
// line. A frame takes 28 * 10 / 460800 s, 0.6076 ms, at the line's speed, whatever "baud" says.
// Stream mode reads no time-out.
TEST_P(KwTimeOut, RequestModeNeedsATimeOutOfAtLeastOneFrame) {
  const TimeOutCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = (dir / "force_sensor.yaml").string();
  std::ofstream(path) << "kw_config:\n" + kBaud + kDevName + "  time_out: " + c.time_out +
                             "\n  continuous_read: " + (c.continuous_read ? "true" : "false") +
                             "\n";
  test_support::LogCapture log;
  ForceSensorConfigKW config;

  EXPECT_EQ(config.LoadConfig(path), c.loads);
  // The keys themselves were read without trouble, so the refusal shows as the failed check and
  // never as the loader's own error, which the next line rules out.
  EXPECT_EQ(log.Contains("PollsCanRead(kw_config_) failed file "), !c.loads);
  EXPECT_FALSE(log.Contains("load my config"));
}

// 0.0006 s is 0.6 ms and falls short of the 0.6076 ms of a frame; 0.000608 s just covers it. The
// file says 115200 baud, at which 280 bits would take 2.43 ms, so accepting "a_frame" also shows
// that this setting is not used. Infinity is refused although it is longer than a frame, and zero
// passes once stream mode is on.
INSTANTIATE_TEST_SUITE_P(Values, KwTimeOut,
                         testing::Values(TimeOutCase{"zero", "0", false, false},
                                         TimeOutCase{"negative", "-0.001", false, false},
                                         TimeOutCase{"not_a_number", ".nan", false, false},
                                         TimeOutCase{"infinite", ".inf", false, false},
                                         TimeOutCase{"smallest_positive", "1e-9", false, false},
                                         TimeOutCase{"under_a_frame", "0.0006", false, false},
                                         TimeOutCase{"a_frame", "0.000608", false, true},
                                         TimeOutCase{"zero_in_stream_mode", "0", true, true}),
                         [](const testing::TestParamInfo<TimeOutCase>& info) {
                           return info.param.name;
                         });

}  // namespace

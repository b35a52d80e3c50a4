/*
 * Tests how MPCConfig::loadFromYaml turns a file into settings and what it logs on the way. Each
 * case writes its text to a temporary file, loads it, compares the result with the defaults plus
 * the case's own changes, and splits the log into the warnings and the summary that follows a
 * successful load. Two kinds of failure are kept apart: a bad value falls back alone, while a file
 * that cannot be parsed gives up all its values. A last test fixes the full summary text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tracker_fixture.h"

namespace chassis_test {
namespace {

// Compares with exact equality, which holds for the doubles because the YAML text and the C++
// literals denote the same decimal values. A field added to MPCConfig goes unchecked until it has
// a line here.
void ExpectSameConfig(const MPCConfig& got, const MPCConfig& want) {
  EXPECT_EQ(got.horizon, want.horizon);
  EXPECT_EQ(got.dt, want.dt);
  EXPECT_EQ(got.vx_max, want.vx_max);
  EXPECT_EQ(got.vy_max, want.vy_max);
  EXPECT_EQ(got.vyaw_max, want.vyaw_max);
  EXPECT_EQ(got.pos_max_error, want.pos_max_error);
  EXPECT_EQ(got.yaw_max_error, want.yaw_max_error);
  EXPECT_EQ(got.base_frame_id, want.base_frame_id);
  EXPECT_EQ(got.map_frame_id, want.map_frame_id);
  EXPECT_EQ(got.solver_type, want.solver_type);
  EXPECT_EQ(got.Q_base, want.Q_base);
  EXPECT_EQ(got.R_base, want.R_base);
  EXPECT_EQ(got.S_base, want.S_base);
  EXPECT_EQ(got.adaptive_gain_pos, want.adaptive_gain_pos);
  EXPECT_EQ(got.adaptive_gain_yaw, want.adaptive_gain_yaw);
  EXPECT_EQ(got.max_weight_scale, want.max_weight_scale);
  EXPECT_EQ(got.min_weight_scale, want.min_weight_scale);
  EXPECT_EQ(got.qp_max_iter, want.qp_max_iter);
  EXPECT_EQ(got.qp_eps_abs, want.qp_eps_abs);
  EXPECT_EQ(got.qp_eps_rel, want.qp_eps_rel);
  EXPECT_EQ(got.qp_rho, want.qp_rho);
  EXPECT_EQ(got.feedforward_gain, want.feedforward_gain);
  EXPECT_EQ(got.estimated_delay, want.estimated_delay);
  EXPECT_EQ(got.lookahead_time, want.lookahead_time);
  EXPECT_EQ(got.enable_delay_compensation, want.enable_delay_compensation);
  EXPECT_EQ(got.enable_feedforward, want.enable_feedforward);
  EXPECT_EQ(got.acceleration_lag, want.acceleration_lag);
}

const char kSummaryStart[] = "成功从";
// Has to change together with the list in ConfigSummary, which spells out the same 24 lines.
constexpr std::size_t kSummaryLines = 24;

// A null expected means that the plain defaults must come back. The texts in before_summary are
// matched as prefixes, since a path or the parser's own words may follow; those in in_summary must
// match a whole line, in any order.
struct ConfigCase {
  std::string name;
  std::optional<std::string> text;           // no file when empty
  std::function<void(MPCConfig&)> expected;  // applied to the defaults
  std::vector<std::string> before_summary;   // every message before the summary
  bool summary;                              // the 24 summary lines follow
  std::vector<std::string> in_summary = {};  // summary lines checked exactly
};

class ConfigFile : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFile, LoadsItsValuesAndSaysWhat) {
  const ConfigCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = (dir / "chassis.yaml").string();
  // The temporary stream is closed at the end of this statement, so the loader finds the complete
  // text on disk.
  if (c.text) std::ofstream(path) << *c.text;
  test_support::LogCapture log;

  const MPCConfig loaded = MPCConfig::loadFromYaml(path);

  MPCConfig want;
  if (c.expected) c.expected(want);
  ExpectSameConfig(loaded, want);

  const std::vector<std::string> messages = Messages(log);
  std::vector<std::string> before;
  std::size_t i = 0;
  // Gathers messages up to the first one that starts the summary; rfind with position 0 matches
  // only at the beginning of a string. Without a summary, i ends at messages.size().
  for (; i < messages.size() && messages[i].rfind(kSummaryStart, 0) != 0; ++i) {
    before.push_back(messages[i]);
  }
  // Must be fatal, because the loop below uses the same index for both lists.
  ASSERT_EQ(before.size(), c.before_summary.size()) << testing::PrintToString(before);
  for (std::size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(before[k].rfind(c.before_summary[k], 0), 0u) << before[k];
  }
  if (!c.summary) {
    EXPECT_EQ(i, messages.size());
    return;
  }
  // Also guards the access below: if the summary is absent, the difference is 0 and the test stops
  // before messages[i] is read.
  ASSERT_EQ(messages.size() - i, kSummaryLines);
  EXPECT_EQ(messages[i], "成功从" + path + "加载MPC配置");
  for (const std::string& line : c.in_summary) {
    EXPECT_NE(std::find(messages.begin() + i, messages.end(), line), messages.end()) << line;
  }
}

// The values differ from the defaults listed in ConfigSummary, so a key the loader missed would
// show up as a leftover default. R_base uses the mapping form and the other two weights the plain
// list, so both are read from one file. The horizon of 99 under other_config must not replace the
// 7.
const std::string kEveryKey =
    "mpc_config:\n"
    "  horizon: 7\n  dt: 0.05\n  vx_max: 0.8\n  vy_max: 0.6\n  vyaw_max: 0.4\n"
    "  pos_max_error: 0.3\n  yaw_max_error: 1.2\n  base_frame_id: base_link\n"
    "  map_frame_id: odom\n  solver_type: GD\n  Q_base: [1, 2, 3]\n"
    "  R_base: {diagonal: [4, 5, 6]}\n  S_base: [7, 8, 9]\n  adaptive_gain_pos: 2.5\n"
    "  adaptive_gain_yaw: 3.5\n  max_weight_scale: 4.5\n  min_weight_scale: 0.25\n"
    "  qp_max_iter: 200\n  qp_eps_abs: 1e-4\n  qp_eps_rel: 2e-4\n  qp_rho: 0.3\n"
    "  feedforward_gain: 0.45\n  estimated_delay: 0.2\n  lookahead_time: 0.1\n"
    "  enable_delay_compensation: false\n  enable_feedforward: false\n"
    "  acceleration_lag: 0.25\n"
    "other_config:\n  horizon: 99\n";

// The same values as in kEveryKey, to be changed along with it. acceleration_lag does not appear
// in the summary, so this comparison is the only check on it.
void EveryKey(MPCConfig& c) {
  c.horizon = 7;
  c.dt = 0.05;
  c.vx_max = 0.8;
  c.vy_max = 0.6;
  c.vyaw_max = 0.4;
  c.pos_max_error = 0.3;
  c.yaw_max_error = 1.2;
  c.base_frame_id = "base_link";
  c.map_frame_id = "odom";
  c.solver_type = SolverType::GD;
  c.Q_base = MPCConfig::Diagonal(1, 2, 3);
  c.R_base = MPCConfig::Diagonal(4, 5, 6);
  c.S_base = MPCConfig::Diagonal(7, 8, 9);
  c.adaptive_gain_pos = 2.5;
  c.adaptive_gain_yaw = 3.5;
  c.max_weight_scale = 4.5;
  c.min_weight_scale = 0.25;
  c.qp_max_iter = 200;
  c.qp_eps_abs = 1e-4;
  c.qp_eps_rel = 2e-4;
  c.qp_rho = 0.3;
  c.feedforward_gain = 0.45;
  c.estimated_delay = 0.2;
  c.lookahead_time = 0.1;
  c.enable_delay_compensation = false;
  c.enable_feedforward = false;
  c.acceleration_lag = 0.25;
}

// The first text is a prefix, with the parser's reason after it; the second says that the defaults
// are used.
const std::vector<std::string> kParseFailure = {"解析MPC配置文件失败: ", "使用默认MPC配置"};

// A weight with two or four entries, or a bare scalar, keeps its default without a warning. A word
// where a number belongs discards the whole file: horizon 20 and dt 0.05 are lost although they
// come before the bad key. Out-of-range numbers are replaced one by one, each with a warning, so
// qp_rho 0.2 survives beside seven bad values. Zero is allowed for the velocity bounds but not for
// horizon or pos_max_error. Solver names are case-sensitive: qp draws a warning and ends up as QP
// only because that is the default.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFile,
    testing::Values(
        ConfigCase{"empty_mpc_config", "mpc_config:\n", nullptr, {}, true},
        ConfigCase{"every_key",
                   kEveryKey,
                   EveryKey,
                   {},
                   true,
                   {"  预测时域: 7", "  控制周期: 0.05s", "  基坐标系ID: base_link",
                    "    前馈增益: 0.45", "    估计延迟: 0.200s", "    启用延迟补偿: false",
                    "  求解方式: GD", "  权重缩放范围: [0.25, 4.5]",
                    "  QP求解器 - 最大迭代: 200, 绝对容差: 0.0001, 相对容差: 0.0002, rho: 0.3",
                    "  基础控制输入权重矩阵R对角元素: [4, 5, 6]"}},
        ConfigCase{"solver_lower_case",
                   "mpc_config:\n  solver_type: qp\n",
                   nullptr,
                   {"未知的求解方式: qp，使用默认的QP求解法"},
                   true,
                   {"  求解方式: QP"}},
        ConfigCase{"solver_lbfgs",
                   "mpc_config:\n  solver_type: LBFGS\n",
                   [](MPCConfig& c) { c.solver_type = SolverType::LBFGS; },
                   {},
                   true,
                   {"  求解方式: LBFGS"}},
        ConfigCase{"weight_of_two", "mpc_config:\n  Q_base: [1, 2]\n", nullptr, {}, true},
        ConfigCase{"weight_diagonal_of_four",
                   "mpc_config:\n  Q_base:\n    diagonal: [1, 2, 3, 4]\n",
                   nullptr,
                   {},
                   true},
        ConfigCase{"weight_scalar", "mpc_config:\n  S_base: 3\n", nullptr, {}, true},
        ConfigCase{"weight_mapping",
                   "mpc_config:\n  R_base:\n    diagonal: [1, 2, 3]\n",
                   [](MPCConfig& c) { c.R_base = MPCConfig::Diagonal(1, 2, 3); },
                   {},
                   true,
                   {"  基础控制输入权重矩阵R对角元素: [1, 2, 3]"}},
        ConfigCase{"weight_sequence",
                   "mpc_config:\n  R_base: [1, 2, 3]\n",
                   [](MPCConfig& c) { c.R_base = MPCConfig::Diagonal(1, 2, 3); },
                   {},
                   true},
        ConfigCase{"word_for_an_integer",
                   "mpc_config:\n  horizon: 20\n  dt: 0.05\n  qp_max_iter: many\n", nullptr,
                   kParseFailure, false},
        ConfigCase{"word_in_a_weight", "mpc_config:\n  S_base: [1, two, 3]\n", nullptr,
                   kParseFailure, false},
        ConfigCase{"syntax_error", "mpc_config: [unclosed\n", nullptr, kParseFailure, false},
        ConfigCase{"missing_file", std::nullopt, nullptr, {"MPC配置文件不存在: "}, false},
        ConfigCase{"no_mpc_config",
                   "other_config:\n  horizon: 20\n",
                   nullptr,
                   {"配置文件中未找到mpc_config节点，使用默认配置"},
                   false},
        ConfigCase{"feedforward_off",
                   "mpc_config:\n  enable_feedforward: false\n",
                   [](MPCConfig& c) { c.enable_feedforward = false; },
                   {},
                   true,
                   {"    启用前馈控制: false"}},
        ConfigCase{"zero_velocity_bounds",
                   "mpc_config:\n  vx_max: 0\n  vy_max: 0.0\n  vyaw_max: 0\n",
                   [](MPCConfig& c) { c.vx_max = c.vy_max = c.vyaw_max = 0.0; },
                   {},
                   true},
        ConfigCase{
            "invalid_values",
            "mpc_config:\n  horizon: 0\n  dt: .nan\n  vx_max: -1\n  vy_max: .inf\n"
            "  vyaw_max: -0.5\n  pos_max_error: 0\n  yaw_max_error: .inf\n  qp_rho: 0.2\n",
            [](MPCConfig& c) { c.qp_rho = 0.2; },
            {"MPC配置参数horizon无效: 0，使用默认值: 10", "MPC配置参数dt无效: nan，使用默认值: 0.1",
             "MPC配置参数vx_max无效: -1，使用默认值: 1",
             "MPC配置参数vy_max无效: inf，使用默认值: 1",
             "MPC配置参数vyaw_max无效: -0.5，使用默认值: 0.5",
             "MPC配置参数pos_max_error无效: 0，使用默认值: 0.5",
             "MPC配置参数yaw_max_error无效: inf，使用默认值: 3.141592653589793"},
            true,
            {"  预测时域: 10", "  控制周期: 0.1s"}},
        ConfigCase{"more_invalid_values",
                   "mpc_config:\n  horizon: -4\n  dt: -0.1\n  pos_max_error: .nan\n"
                   "  yaw_max_error: -1\n",
                   nullptr,
                   {"MPC配置参数horizon无效: -4，使用默认值: 10",
                    "MPC配置参数dt无效: -0.1，使用默认值: 0.1",
                    "MPC配置参数pos_max_error无效: nan，使用默认值: 0.5",
                    "MPC配置参数yaw_max_error无效: -1，使用默认值: 3.141592653589793"},
                   true}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// An empty mapping counts as a present mpc_config, so the load succeeds and prints the defaults.
// The comparison covers order and number format too: the feedforward gain has two fixed decimals
// (0.70) and the times below it three (0.150s), while dt is printed as short as possible (0.1s).
TEST(ConfigSummary, ListsEveryDefaultInOrder) {
  test_support::TempDir dir;
  const std::string path = (dir / "chassis.yaml").string();
  std::ofstream(path) << "mpc_config: {}\n";
  test_support::LogCapture log;
  MPCConfig::loadFromYaml(path);
  const std::vector<std::string> want = {
      "成功从" + path + "加载MPC配置",
      "MPC配置参数:",
      "  预测时域: 10",
      "  控制周期: 0.1s",
      "  最大x方向速度: 1m/s",
      "  最大y方向速度: 1m/s",
      "  最大角速度: 0.5rad/s",
      "  最大位置误差: 0.5m",
      "  最大角度误差: 3.141592653589793rad",
      "  基坐标系ID: base_footprint",
      "  地图坐标系ID: map",
      "  滞后补偿参数:",
      "    前馈增益: 0.70",
      "    估计延迟: 0.150s",
      "    预瞄时间: 0.200s",
      "    启用延迟补偿: true",
      "    启用前馈控制: true",
      "  求解方式: QP",
      "  自适应权重 - 位置增益: 1.5, 角度增益: 1.5",
      "  权重缩放范围: [0.1, 5]",
      "  QP求解器 - 最大迭代: 1000, 绝对容差: 1e-06, 相对容差: 1e-06, rho: 0.1",
      "  基础状态权重矩阵Q对角元素: [70, 70, 25]",
      "  基础控制输入权重矩阵R对角元素: [0.1, 0.1, 0.05]",
      "  基础终端状态权重矩阵S对角元素: [150, 150, 75]"};
  EXPECT_EQ(Messages(log), want);
  // Loading plain defaults must not raise a warning, so the level of each line is checked as well
  // as its text.
  for (const test_support::CapturedLine& line : log.Lines()) {
    EXPECT_EQ(line.level, spdlog::level::info);
  }
}

}  // namespace
}  // namespace chassis_test

// Loading the tracker's settings from the `mpc_config` node of a YAML file.
#include <cmath>
#include <exception>
#include <fstream>

#include <yaml-cpp/yaml.h>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

namespace orvis::arm_control::machine {
namespace {

using MPCConfig = MPCTrajectoryTracker::MPCConfig;
using SolverType = MPCTrajectoryTracker::SolverType;

// Builds the settings by starting from the defaults and overwriting whatever the `mpc_config` node
// supplies. ReadConfig copies the keys, ReplaceInvalidValues then restores the defaults of checked
// values that are out of range, and LogSummary runs last so that it reports what will be in use.
// The two kinds of bad value end differently: one out of range loses only itself, while one that
// cannot be converted throws through the readers to loadFromYaml, which drops everything read and
// returns the defaults.
const char* SolverName(SolverType type) {
  switch (type) {
    case SolverType::GD:
      return "GD";
    case SolverType::LBFGS:
      return "LBFGS";
    case SolverType::QP:
      return "QP";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "GD";
}

// An absent key leaves the field at the value it came with. A key that is present but does not
// convert to T throws, which ends the whole read.
template <typename T>
void ReadKey(const YAML::Node& node, const char* key, T& field) {
  if (node[key]) field = node[key].as<T>();
}

// A sequence of three numbers, or a mapping whose `diagonal` is one, sets the diagonal;
// any other shape leaves the weight as it is.
void ReadDiagonal(const YAML::Node& node, const char* key, Eigen::Matrix3d& weight) {
  // The node is const, so looking up a key that is not there adds nothing to it.
  const YAML::Node value = node[key];
  if (!value) return;
  YAML::Node diagonal;
  // `[70, 70, 25]` and `{diagonal: [70, 70, 25]}` therefore have the same effect, while a list of
  // two or four numbers is ignored without a message.
  if (value.IsSequence() && value.size() == 3) {
    diagonal = value;
  } else if (value.IsMap() && value["diagonal"] && value["diagonal"].IsSequence() &&
             value["diagonal"].size() == 3) {
    diagonal = value["diagonal"];
  } else {
    return;
  }
  // Only the diagonal is written, so the zeros beside it in the default weight remain and the
  // matrix stays diagonal.
  for (int i = 0; i < 3; ++i) weight(i, i) = diagonal[i].as<double>();
}

// The comparison is exact, so "gd" in lower case counts as unknown.
void ReadSolverType(const YAML::Node& node, SolverType& type) {
  if (!node["solver_type"]) return;
  const std::string text = node["solver_type"].as<std::string>();
  if (text == "GD") {
    type = SolverType::GD;
  } else if (text == "LBFGS") {
    type = SolverType::LBFGS;
  } else if (text == "QP") {
    type = SolverType::QP;
  } else {
    // The type is not assigned here; it remains QP because ReadConfig passes in a freshly
    // defaulted config.
    VARDEK_WARN("未知的求解方式: {}，使用默认的QP求解法", text);
  }
}

// The caller works out `valid` before the call, and the warning has to precede the assignment to
// show the rejected value. T is deduced from both value and fallback, so the two must have the
// same type.
template <typename T>
void KeepValid(const char* key, T& value, T fallback, bool valid) {
  if (valid) return;
  VARDEK_WARN("MPC配置参数{}无效: {}，使用默认值: {}", key, value, fallback);
  value = fallback;
}

// The finiteness test is needed besides the comparison because YAML can spell infinity as .inf,
// which is greater than zero.
bool PositiveFinite(double value) { return std::isfinite(value) && value > 0.0; }
// Zero passes here, so a speed bound of 0 is kept and holds that component still.
bool NonNegativeFinite(double value) { return std::isfinite(value) && value >= 0.0; }

// Values the tracker cannot run with go back to their defaults.
void ReplaceInvalidValues(MPCConfig& config) {
  const MPCConfig defaults;
  // At least one prediction step is required: a horizon of 0 goes back to 10, while 1 is kept.
  KeepValid("horizon", config.horizon, defaults.horizon, config.horizon >= 1);
  // A dt of zero would put all samples of the horizon at the same time, and a negative one would
  // run them backwards.
  KeepValid("dt", config.dt, defaults.dt, PositiveFinite(config.dt));
  KeepValid("vx_max", config.vx_max, defaults.vx_max, NonNegativeFinite(config.vx_max));
  KeepValid("vy_max", config.vy_max, defaults.vy_max, NonNegativeFinite(config.vy_max));
  KeepValid("vyaw_max", config.vyaw_max, defaults.vyaw_max, NonNegativeFinite(config.vyaw_max));
  // The two error scales must be above zero, unlike the speed bounds, for which zero is a
  // meaningful limit.
  KeepValid("pos_max_error", config.pos_max_error, defaults.pos_max_error,
            PositiveFinite(config.pos_max_error));
  KeepValid("yaw_max_error", config.yaw_max_error, defaults.yaw_max_error,
            PositiveFinite(config.yaw_max_error));
}

// Each key is read on its own and in no required order. A new setting needs a line here, or its
// value in the file has no effect; if it has a valid range, it needs one in ReplaceInvalidValues
// too.
MPCConfig ReadConfig(const YAML::Node& node) {
  MPCConfig config;
  ReadKey(node, "horizon", config.horizon);
  ReadKey(node, "dt", config.dt);
  ReadKey(node, "vx_max", config.vx_max);
  ReadKey(node, "vy_max", config.vy_max);
  ReadKey(node, "vyaw_max", config.vyaw_max);
  ReadKey(node, "pos_max_error", config.pos_max_error);
  ReadKey(node, "yaw_max_error", config.yaw_max_error);
  ReadKey(node, "base_frame_id", config.base_frame_id);
  ReadKey(node, "map_frame_id", config.map_frame_id);
  ReadSolverType(node, config.solver_type);
  ReadDiagonal(node, "Q_base", config.Q_base);
  ReadDiagonal(node, "R_base", config.R_base);
  ReadDiagonal(node, "S_base", config.S_base);
  ReadKey(node, "adaptive_gain_pos", config.adaptive_gain_pos);
  ReadKey(node, "adaptive_gain_yaw", config.adaptive_gain_yaw);
  ReadKey(node, "max_weight_scale", config.max_weight_scale);
  ReadKey(node, "min_weight_scale", config.min_weight_scale);
  ReadKey(node, "qp_max_iter", config.qp_max_iter);
  ReadKey(node, "qp_eps_abs", config.qp_eps_abs);
  ReadKey(node, "qp_eps_rel", config.qp_eps_rel);
  ReadKey(node, "qp_rho", config.qp_rho);
  ReadKey(node, "feedforward_gain", config.feedforward_gain);
  ReadKey(node, "estimated_delay", config.estimated_delay);
  ReadKey(node, "lookahead_time", config.lookahead_time);
  ReadKey(node, "enable_delay_compensation", config.enable_delay_compensation);
  ReadKey(node, "enable_feedforward", config.enable_feedforward);
  ReadKey(node, "acceleration_lag", config.acceleration_lag);
  return config;
}

void LogSummary(const std::string& path, const MPCConfig& c) {
  VARDEK_INFO("成功从{}加载MPC配置", path);
  VARDEK_INFO("MPC配置参数:");
  VARDEK_INFO("  预测时域: {}", c.horizon);
  VARDEK_INFO("  控制周期: {}s", c.dt);
  VARDEK_INFO("  最大x方向速度: {}m/s", c.vx_max);
  VARDEK_INFO("  最大y方向速度: {}m/s", c.vy_max);
  VARDEK_INFO("  最大角速度: {}rad/s", c.vyaw_max);
  VARDEK_INFO("  最大位置误差: {}m", c.pos_max_error);
  VARDEK_INFO("  最大角度误差: {}rad", c.yaw_max_error);
  VARDEK_INFO("  基坐标系ID: {}", c.base_frame_id);
  VARDEK_INFO("  地图坐标系ID: {}", c.map_frame_id);
  VARDEK_INFO("  滞后补偿参数:");
  VARDEK_INFO("    前馈增益: {:.2f}", c.feedforward_gain);
  VARDEK_INFO("    估计延迟: {:.3f}s", c.estimated_delay);
  VARDEK_INFO("    预瞄时间: {:.3f}s", c.lookahead_time);
  VARDEK_INFO("    启用延迟补偿: {}", c.enable_delay_compensation);
  VARDEK_INFO("    启用前馈控制: {}", c.enable_feedforward);
  VARDEK_INFO("  求解方式: {}", SolverName(c.solver_type));
  VARDEK_INFO("  自适应权重 - 位置增益: {}, 角度增益: {}", c.adaptive_gain_pos,
              c.adaptive_gain_yaw);
  VARDEK_INFO("  权重缩放范围: [{}, {}]", c.min_weight_scale, c.max_weight_scale);
  VARDEK_INFO("  QP求解器 - 最大迭代: {}, 绝对容差: {}, 相对容差: {}, rho: {}", c.qp_max_iter,
              c.qp_eps_abs, c.qp_eps_rel, c.qp_rho);
  // The diagonals describe the weights completely, since ReadDiagonal sets nothing else.
  VARDEK_INFO("  基础状态权重矩阵Q对角元素: [{}, {}, {}]", c.Q_base(0, 0), c.Q_base(1, 1),
              c.Q_base(2, 2));
  VARDEK_INFO("  基础控制输入权重矩阵R对角元素: [{}, {}, {}]", c.R_base(0, 0), c.R_base(1, 1),
              c.R_base(2, 2));
  VARDEK_INFO("  基础终端状态权重矩阵S对角元素: [{}, {}, {}]", c.S_base(0, 0), c.S_base(1, 1),
              c.S_base(2, 2));
}

}  // namespace

// Each way out returns a complete config, so the caller cannot tell defaults from loaded values
// except by the log.
MPCConfig MPCConfig::loadFromYaml(const std::string& path) {
  if (!std::ifstream(path).is_open()) {
    VARDEK_ERROR("MPC配置文件不存在: {}", path);
    return MPCConfig();
  }
  try {
    const YAML::Node root = YAML::LoadFile(path);
    const YAML::Node node = root["mpc_config"];
    // An empty file ends up here as well, because looking up a key in a null root yields an
    // undefined node.
    if (!node) {
      VARDEK_WARN("配置文件中未找到mpc_config节点，使用默认配置");
      return MPCConfig();
    }
    MPCConfig config = ReadConfig(node);
    // Must run before the summary, which would otherwise log values that are then replaced.
    ReplaceInvalidValues(config);
    LogSummary(path, config);
    return config;
  } catch (const YAML::Exception& e) {
    VARDEK_ERROR("解析MPC配置文件失败: {}", e.what());
  } catch (const std::exception& e) {
    VARDEK_ERROR("加载MPC配置文件失败: {}", e.what());
  }
  // Only the two handlers lead here. The config being read was local to the try block, so none of
  // its values carry over into the result.
  VARDEK_WARN("使用默认MPC配置");
  return MPCConfig();
}

}  // namespace orvis::arm_control::machine

/*
 * Turns the controller's error flags into an exception whose text is in the current language.
 * throwOnMotionError scans the flags and hands the index of the first set one to makeErrorMessage,
 * which uses it as the row of a constant table and takes the column from languageIndex. The flags
 * and the table share one numbering and one size, so a change to either has to be made to both.
 */
#include "errors/rt_errors.h"

#include "errors/language.h"
#include "kelmon_sdk/exception.h"

namespace tarvo::internal {
namespace {

struct FlagText {
  const char* cn;
  const char* en;
};

// A row's position is its flag number, so rows must stay in flag order. A surplus row fails to
// compile, but a missing one leaves null pointers at the end of the table, from which no
// std::string may be built.
constexpr FlagText kFlagTexts[RtErrors::kFlagCount] = {
    {"实际轴角度超限. (0-kActualJointPositionLimitsViolation)",
     "(0-kActualJointPositionLimitsViolation)"},
    {"实际末端位姿超限 (1-kActualCartesianPositionLimitsViolation)",
     "(1-kActualCartesianPositionLimitsViolation)"},
    {"实际臂角超限 (2-kActualCartesianMotionGeneratorElbowLimitViolation)",
     "(2-kActualCartesianMotionElbowLimitViolation)"},
    {"实际轴速度超限 (3-kActualJointVelocityLimitsViolation)",
     "(3-kActualJointVelocityLimitsViolation)"},
    {"实际末端速度超限 (4-kActualCartesianVelocityLimitsViolation)",
     "(4-kActualCartesianVelocityLimitsViolation)"},
    {"急停触发 (5-kEstop)", "(5-EStop)"},
    {"实际末端加速度超限 (6-kActualCartesianAccelerationLimitsViolation)",
     "(6-kActualCartesianAccelerationLimitsViolation)"},
    {"指令轴角度超限 (7-kCommandJointPositionLimitsViolation)",
     "(7-kCommandJointPositionLimitsViolation)"},
    {"指令末端位姿超限 (8-kCommandCartesianPositionLimitsViolation)",
     "(8-kCommandCartesianPositionLimitsViolation)"},
    {"指令臂角超限 (9-kCommandCartesianMotionGeneratorElbowLimitViolation)",
     "(9-kCommandCartesianMotionGeneratorElbowLimitViolation)"},
    {"指令轴速度超限 (10-kCommandJointVelocityLimitsViolation)",
     "(10-kCommandJointVelocityLimitsViolation)"},
    {"指令末端速度超限 (11-kCommandCartesianVelocityLimitsViolation)",
     "(11-kCommandCartesianVelocityLimitsViolation)"},
    {"指令轴加速度超限 (12-kCommandJointAccelerationLimitsViolation)",
     "(12-kCommandJointAccelerationLimitsViolation)"},
    {"指令末端加速度超限 (13-kCommandCartesianAccelerationLimitsViolation)",
     "(13-kCommandCartesianAccelerationLimitsViolation)"},
    {"指令轴加速度不连续 (14-kCommandJointAccelerationDiscontinuity)",
     "(14-kCommandJointAccelerationDiscontinuity)"},
    {"检测到碰撞 (15-kCollision)", "Detected collision (15-kCollision)"},
    {"笛卡尔指令逆解失败 (16-kCartesianPositionMotionGeneratorInvalidFrame)",
     "IK error (16-kCartesianPositionMotionGeneratorInvalidFrame)"},
    {"指令力矩不连续 (17-kCommandTorqueDiscontinuity)", "(17-kCommandTorqueDiscontinuity)"},
    {"指令力矩超限 (18-kCommandTorqueRangeViolation)", "(18-kCommandTorqueRangeViolation)"},
    {"指令发送不稳定, 连续多个周期没有收到新指令 (19-kInstabilityDetection)",
     "Network is not stable, please increase RT network tolerance. (19-kInstabilityDetection)"},
};

constexpr FlagText kUnknownFlag = {"未知错误", "unknown error"};

}  // namespace

std::string RtErrors::makeErrorMessage(unsigned int index) {
  // The bound is tested before the table is read: 19 is the last row, and 20 or more takes the
  // unknown text.
  const FlagText& text = index < kFlagCount ? kFlagTexts[index] : kUnknownFlag;
  return languageIndex() == 0 ? text.cn : text.en;
}

void RtErrors::throwOnMotionError() const {
  // Ascending order decides which error is reported: with flags 3 and 15 both set, the exception
  // carries the text of flag 3 and says nothing of 15.
  for (unsigned int index = 0; index < kFlagCount; ++index) {
    if (flags[index]) throw RealtimeMotionException(makeErrorMessage(index));
  }
}

}  // namespace tarvo::internal

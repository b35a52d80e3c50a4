/*
 * Turns an integer error code into display text in Chinese or English. One constexpr list pairs
 * each code with its two texts. At compile time it is split into two parallel pointer tables, and
 * at start-up a hash map from code to row index is built from the same list. A lookup goes from
 * code to index through the map, then from index to text in the table of the current language.
 * Because the map and both tables come from the same rows, rows can be reordered or inserted
 * without touching the lookup, provided the count in the header follows.
 */
#include "errors/error_catalogue.h"

#include <utility>

#include "errors/language.h"
#include "kelmon_sdk/error_code.h"

namespace tarvo::internal {
namespace {

// One row of the list, filled by position as code, English text, Chinese text. The two texts have
// the same type, so swapping them in a row still compiles and shows up only as the wrong language
// at run time. Note that the order is the reverse of the language index, where Chinese is 0 and
// English is 1.
struct CatalogueEntry {
  // Must be unique within the list, since it becomes the key of the code map. Its numeric value
  // need not match the row's position; the map links the two.
  ApiErrorCode code;
  // Points at a string literal, which lives as long as the program, so the tables copy just the
  // pointer and nobody frees it. Codes may share a text: ikOutOfWorkingSpace and
  // ikTargetOutOfWorkingSpace read the same in both languages, so a text cannot be mapped back to
  // its code.
  const char* en;
  // Holds non-ASCII characters, so the bytes a caller receives depend on the encoding the compiler
  // uses for narrow literals.
  const char* cn;
};

// The one list both text tables and the index map are made from.
constexpr CatalogueEntry kCatalogue[] = {
    // General and controller state
    {ApiErrorCode::success, "success", "操作成功完成"},
    {ApiErrorCode::generalFailure, "General failure", "发生错误"},
    {ApiErrorCode::eStopState, "The robot is in EStop state, please recover.",
     "机器人急停按钮被按下, 请先恢复"},
    {ApiErrorCode::operateModeUnsupported,
     "The operation is not allowed under current mode (auto/manual), please switch to the other.",
     "该操作不允许在当前模式下执行(手动/自动), 请切换到另一个模式"},
    {ApiErrorCode::powerStateUnsupported, "motor power state unsupported operation",
     "该操作不允许在当前上下电状态下执行"},
    {ApiErrorCode::taskSpaceUnsupported, "task_space unsupported operation",
     "该操作不允许在机器人当前运行状态下执行"},
    {ApiErrorCode::controlModeUnsupported, "control mode (position/force) unsupported operation",
     "该操作不允许在当前控制模式(位置/力控)下执行"},
    {ApiErrorCode::robotMovingUnsupported, "robot state (moving) unsupported operation",
     "机器人运动中"},
    // Inverse kinematics
    {ApiErrorCode::ikError, "IK error", "计算逆解错误"},
    {ApiErrorCode::ikSingularity, "IK error (singularity)", "逆解是奇异点"},
    {ApiErrorCode::ikOverLimit, "IK error (over limit)", "逆解超出机器人软限位"},
    {ApiErrorCode::ikOutOfWorkingSpace, "IK error (out of working space)", "目标点超出运动范围"},
    {ApiErrorCode::ikTargetOutOfWorkingSpace, "IK error (out of working space)",
     "目标点超出运动范围"},
    {ApiErrorCode::ikTooLargeStep, "IK error (too large step)", "单步距离过大，无法计算逆解"},
    {ApiErrorCode::ikJointConfigData, "IK error (joint configure data)", "配置数据cfx错误逆解无解"},
    {ApiErrorCode::ikInputData, "IK error (input data)", "输入数据错误，无法计算逆解"},
    {ApiErrorCode::ikNearSingularity, "IK error (near singularity)", "逆解参考点是奇异点"},
    {ApiErrorCode::ikAlgorithmFailure, "IK error (algorithm failure)", "算法失效，无法计算逆解"},
    // Protocol and data keys
    {ApiErrorCode::protocolParsingError, "Protocol parsing error", "通信协议解析失败"},
    {ApiErrorCode::invalidDataKey, "invalid data key", "未找到匹配的数据名称"},
    {ApiErrorCode::invalidCommandKey, "invalid command key", "未找到匹配的指令名称"},
    {ApiErrorCode::protocolMismatch, "protocol mismatch", "数据值错误, 可能是通信协议不匹配"},
    {ApiErrorCode::invalidGetKey, "invalid data key (get method)", "未找到要查询的数据名称"},
    {ApiErrorCode::dataUnreadable, "data unreadable", "数据不可读"},
    // File transfer and project files
    {ApiErrorCode::fileFunctionMismatch, "funtion not correspond", "文件传输前后功能码不对应"},
    {ApiErrorCode::invalidProjectZip, "false project zip",
     "工程文件压缩包错误-需包含.mod和.xml文件"},
    {ApiErrorCode::filePathNotFound, "file path dose not exist", "文件路径不存在"},
    {ApiErrorCode::fileOpenFailed, "fail to open file", "无法打开文件"},
    {ApiErrorCode::wrongFileType, "wrong file type", "输入文件类型错误"},
    {ApiErrorCode::fileOversized, "file is oversized to transfer", "文件大小超出可传输大小"},
    {ApiErrorCode::fileSendFailed, "failed to send data", "文件数据发送失败"},
    {ApiErrorCode::fileSendTimeout, "send data timeout", "文件数据发送超时"},
    // Setting and monitoring data, commands
    {ApiErrorCode::dataNotWritable, "data non-writable", "数据不可写"},
    {ApiErrorCode::setDataMergeFailed, "set data failed (merge json)", "设置数据失败"},
    {ApiErrorCode::setDataFailed, "set data failed", "设置数据失败"},
    {ApiErrorCode::monitorDataFailed, "monitor data failed", "监控数据失败"},
    {ApiErrorCode::monitorDataDuplicated, "monitor data failed (duplicated)",
     "数据已被监控, 不支持重复监控"},
    {ApiErrorCode::unfinishedCommand, "unfinished command", "指令执行未完成"},
    // Path recording
    {ApiErrorCode::pathTooShort, "recorded path is too short",
     "录制的路径过短, 数据点不足, 请重新录制"},
    {ApiErrorCode::pathExceedsJointLimit, "recorded path has points exceed joint angle limit",
     "录制的路径中存在超过关节软限位的情况。请重新录制"},
    {ApiErrorCode::pathExceedsVelocityLimit, "recorded path has points exceed joint velocity limit",
     "录制的路径中存在关节速度过快的情况, 请重新录制"},
    {ApiErrorCode::pathNotStartedIdle, "the path does not start from idle state",
     "未从机器人静止状态开始录制路径"},
    {ApiErrorCode::pathNotEndedIdle, "the path does not end with idle state",
     "停止录制路径时机器人未停止运动"},
    {ApiErrorCode::pathPowerOff, "motor power off, cannot save path",
     "机器人处于下电状态, 保存路径失败"},
    {ApiErrorCode::pathCacheEmpty, "empty path cache", "缓冲区不存在有效的路径, 请录制"},
    {ApiErrorCode::pathSaveFailed, "save path failed (serialisation)", "保存路径到磁盘失败"},
    // Mode, power and drag switching
    {ApiErrorCode::switchModeFailed, "switch mode failed", "切换手动/自动操作模式失败"},
    {ApiErrorCode::switchPowerFailed, "switch motor power failed", "上下电失败"},
    {ApiErrorCode::switchDragFailed, "switch drag failed",
     "打开/关闭拖动失败, 请检查机器人是否处于下电"},
    // Calibration, simulation, drag, limits, time, address
    {ApiErrorCode::notAtMechanicalZero, "Not at mechanical zero position",
     "标定中, 或标定时重置负载失败"},
    {ApiErrorCode::simulationSignalNotFound,
     "Input simulation mode is off, the signal name not found", "未打开仿真模式或信号不存在"},
    {ApiErrorCode::dragLoadNotSet, "Start drag failed, please set correct load",
     "开始拖动失败,正确设置负载并标定力矩传感器"},
    {ApiErrorCode::softLimitExceedsMechanical, "Soft limit value exceeds mechanical joint limit",
     "软限位超出机械限位"},
    {ApiErrorCode::ntpSyncFailed, "Sync NTP failed", "同步NTP时间失败"},
    {ApiErrorCode::invalidIpAddress, "Invalid IP address", "IP地址非法"},
    // Real-time mode
    {ApiErrorCode::rtNetworkError, "RT mode network error", "实时模式网络错误"},
    {ApiErrorCode::rtSwitchFailed, "switch to RT mode failed", "切换运动控制模式失败"},
    {ApiErrorCode::rtUnsupportedFrequency, "RT mode unsupported frequency", "该频率不支持"},
    {ApiErrorCode::rtAlreadyMoving, "RT mode already started moving", "已经开始运动"},
    {ApiErrorCode::rtRequestImpossible, "RT mode request impossible",
     "无法执行该操作，可能由于机器人未处于空闲状态"},
    {ApiErrorCode::rtStartAtSingularity, "RT mode start at singularity", "起始位置为奇异点"},
    {ApiErrorCode::rtInvalidArguments, "RT mode invalid arguments", "参数错误"},
    {ApiErrorCode::rtCollision, "RT mode collision occurred", "机器人处于碰撞停止"},
    {ApiErrorCode::rtEStopPressed, "RT mode EStop is pressed", "机器人处于急停状态"},
    {ApiErrorCode::rtGeneralReject, "RT mode general_reject", "请求被拒绝"},
    // Force-control state, load, IO, registers, programs, rail
    {ApiErrorCode::fcModuleErrorState, "Force control module is in error state",
     "力控模块处于错误状态"},
    {ApiErrorCode::loadMassExceedsLimit, "load mass exceed limit", "负载质量超过了机器人额定负载"},
    {ApiErrorCode::ioBoundAsSystemIo, "IO or register is bind as systemIO", "已绑定为系统IO"},
    {ApiErrorCode::doSignalNotFound, "DO signal not found, or it's defined as a SystemIO",
     "DO信号不存在或为系统输出"},
    {ApiErrorCode::readRegisterFailed, "read register failed",
     "读寄存器错误,寄存器不存在或数据类型不符"},
    {ApiErrorCode::writeRegisterFailed, "write register failed",
     "写寄存器错误,寄存器不存在或数据类型不符"},
    {ApiErrorCode::rlProgramHasRun, "Have run RL program, call moveReset() to reset",
     "执行过RL程序, 需要重置运动缓存后再开始运动"},
    {ApiErrorCode::railNeedsSafetyAreaOff, "Disable safety area before using rail",
     "开启导轨需关闭安全区域"},
    // Force control
    {ApiErrorCode::fcUnfinishedCommands, "Has unfinished force control commands",
     "尚有力控指令未完成"},
    {ApiErrorCode::fcToolTooLong, "The length of tool exceeds limitation",
     "TCP长度超限，力控初始化失败"},
    {ApiErrorCode::fcModelError, "Force control model error, failed start force control",
     "未进行力控初始化; 或未正确设置负载; 或力控模型偏差较大"},
    {ApiErrorCode::fcNotRunning, "Not in force control mode, cannot stop",
     "停止力控失败，当前不处于力控运行状态"},
    {ApiErrorCode::fcResumeFailed, "Resume force control failed", "重新开启力控失败"},
    {ApiErrorCode::fcSearchUnavailable,
     "Not in impedance control mode, or is doing searching motion",
     "非阻抗控制模式，或搜索运动在运行中"},
    {ApiErrorCode::fcSearchRunning, "Not in impedance control mode, or is doing searching motion",
     "非阻抗控制模式，或搜索运动在运行中"},
    {ApiErrorCode::fcOverlayNotSetUp,
     "Not in impedance control mode, or hasn't setup overlay motion",
     "当前不处于笛卡尔阻抗控制模式或未设置搜索运动"},
    {ApiErrorCode::fcOverlayNotStarted,
     "Not in impedance control mode, or overlay motion isn't started",
     "当前不处于笛卡尔阻抗控制模式或未开始搜索运动"},
    {ApiErrorCode::fcOverlayNotPaused,
     "Not in impedance control mode, or overlay motion isn't paused",
     "当前未处于笛卡尔阻抗模式或搜索运动未暂停"},
    {ApiErrorCode::fcUnsupportedType, "Unsupported impedance control type or force control frame",
     "不支持的阻抗控制类型或力控坐标系"},
    {ApiErrorCode::fcNotJointMode, "not joint force control mode or uninitialized",
     "当前未处于关节阻抗控制模式或未初始化"},
    {ApiErrorCode::fcNotCartesianMode, "not cartesian force control mode or uninitialised",
     "当前未处于笛卡尔阻抗控制模式或未初始化"},
    {ApiErrorCode::fcNotCartesianImpedance, "not cartesian force control mode or uninitialised",
     "当前未处于笛卡尔阻抗控制模式或未初始化"},
    {ApiErrorCode::fcJointForceExceedsLimit, "Joint desired force exceed limitation",
     "关节期望力超过限制"},
    {ApiErrorCode::fcForceExceedsLimit, "Desired force exceed limitation",
     "笛卡尔空间期望力超过限制"},
    {ApiErrorCode::fcSoftLimitDisabled, "Soft limit is disabled",
     "机器人不满足软限位要求，开启力控失败"},
    {ApiErrorCode::fcStiffnessInvalid,
     "given stiffness value are inappropriate, or in the state cannot set stiffness",
     "阻抗刚度设置失败，数值不合理或当前状态不能设置刚度"},
    {ApiErrorCode::fcPowerOffDuringInit, "Motor power is off during initialization",
     "力控过程中下电，初始化失败"},
    {ApiErrorCode::fcInitFailed, "Failed during initialization",
     "力控指令尚未执行完毕，初始化失败 "},
    {ApiErrorCode::fcStopped, "Has run fc stop, need restart", "执行过力控停止,需要重新开始"},
    {ApiErrorCode::fcModeForbidden, "The operation is not allowed in force control mode",
     "处于力控模式，不允许执行的操作"},
    // Motion planning
    {ApiErrorCode::moveZoneCanceled, "move zone canceled",
     "两条轨迹夹角过小或长度过短，转弯区无法生成"},
    {ApiErrorCode::moveErrorState, "move error state", "控制器状态错误，无法生成轨迹"},
    {ApiErrorCode::moveTargetUnreachable, "move target unreachable",
     "目标点超出运动范围, 或为奇异点"},
    {ApiErrorCode::moveAdjacentPoints, "adjacent points", "相邻两个目标点过近"},
    {ApiErrorCode::moveCircleStartTarget, "move circle close start target",
     "无法生成圆弧,起始点和目标点距离过近"},
    {ApiErrorCode::moveCircleStartAux, "move circle close start aux",
     "无法生成圆弧, 起始点和辅助点距离过近"},
    {ApiErrorCode::moveCircleAuxTarget, "move circle close aux target",
     "无法生成圆弧, 辅助点和目标点距离过近"},
    {ApiErrorCode::moveCirclePoints, "move circle close points",
     "无法生成圆弧, 起始点/辅助点/目标点距离过近"},
    {ApiErrorCode::moveCircleInLine, "move circle points in line", "无法生成圆弧, 点位在一条直线"},
    {ApiErrorCode::moveCircleNarrowRadius, "move circle narrow radius", "无法生成圆弧, 半径过小"},
    {ApiErrorCode::moveCircleInvalid, "move circle invalid", "无法生成圆弧"},
    {ApiErrorCode::moveTrajectoryFailure, "move trajectory failure", "生成轨迹失败"},
    {ApiErrorCode::moveConfUnresolved, "move conf-data unresolved",
     "指定conf参数下目标点无解, 请检查数值或不设置confData"},
    {ApiErrorCode::movePathShorterThanZone, "The length of path is shorter than the radius of zone",
     "轨迹短于最小转弯区半径, 自动拼接路径"},
    {ApiErrorCode::moveLockAxisInconsistent,
     "Lock axis is enabled, but the target joint angle isn't consistent",
     "机器人处于锁轴状态，目标点锁轴角度发生了偏离，请调整目标点或关闭锁轴状态"},
    {ApiErrorCode::moveLockAxisUnreachable,
     "The target is unreachable when lock-axis is enabled, or for 5-axis model",
     "锁轴状态下或5轴机型无法到达目标点"},
    {ApiErrorCode::moveJointsUnreachable, "move joints unreachable",
     "轴角度超出运动范围, 尝试取消软限位后恢复各轴到允许的范围内"},
    {ApiErrorCode::moveSingularity, "singularity", "存在穿越奇异点的轨迹"},
    {ApiErrorCode::moveWrongConf, "wrong conf-data", "笛卡尔路径终点不符合给定的ConfData"},
    {ApiErrorCode::moveTorqueLimit, "exceed torque limit", "关节力矩超限"},
    {ApiErrorCode::moveInvalidPosture, "the given posture is invalid", "位姿有误计算逆解失败"},
    {ApiErrorCode::movePostureDeviation, "Posture deviation exceed limit",
     "改变的姿态超过设定的阈值"},
    {ApiErrorCode::moveLookaheadUnreachable, "move joints lookahead unreachable",
     "前瞻中轴运动超出运动范围，提前停止运动"},
    {ApiErrorCode::movePassSingularity, "Pass singularity", "轨迹前瞻过程中遇到奇异点"},
    {ApiErrorCode::moveTargetPostureDiffers,
     "The calculated target posture is different from the given one",
     "改变姿态后求解的终点与所需要终点不一致"},
    {ApiErrorCode::moveAvoidSingularityTarget, "Cannot get a target in singularity avoid mode",
     "奇异规避下搜索路径终点角度失败"},
    {ApiErrorCode::moveAvoidSingularityAngle, "Cannot get a target in singularity avoid mode",
     "奇异规避下搜索路径终点角度失败"},
    {ApiErrorCode::moveSamplingShortage, "sampling shortage", "规划过程中采样点不足, 请重新运行"},
    {ApiErrorCode::moveCommandGap, "There's a gap between adjacent commands",
     "相邻位置指令相差过大"},
    {ApiErrorCode::moveInternalTrajectoryError, "internal trajectory error",
     "内部轨迹错误, 请调用moveReset()重置运动指令缓存"},
    {ApiErrorCode::moveCollided, "collided", "检测到碰撞"},
    {ApiErrorCode::moveToolWobjFailure, "tool wobj failure",
     "工具工件坐标系设置失败，可能由于工具或工件不存在"},
    {ApiErrorCode::moveAxesMismatch, "axes number mismatch", "轴数不匹配"},
    {ApiErrorCode::moveInvalidRate, "move invalid rate", "速度设置无效，机器人无法运动"},
    {ApiErrorCode::moveInvalidStep, "move invalid step", "步长设置无效，机器人无法运动"},
    {ApiErrorCode::moveInvalidCoordinate, "move invalid coordinate",
     "参考坐标系设置无效，机器人无法运动"},
    {ApiErrorCode::moveInvalidIndex, "move invalid index", "运动轴设置无效，机器人无法运动"},
    {ApiErrorCode::moveAlreadyAtTarget, "move already at target", "运动失败，目标点可能是当前点"},
    {ApiErrorCode::moveInvalidTarget, "move invalid target",
     "生成轨迹失败, 目标点位可能超出机器人工作范围"},
    {ApiErrorCode::moveJointLocked, "move joint locked",
     "该机型不支持奇异规避模式运动, 或机器人锁轴失败, 4轴角度不为0不运行运动, 请调整4轴角度"},
    // Projects, controller state, load, paths, diagnosis, singularity avoidance
    {ApiErrorCode::projectNotFound, "project not found", "RL工程或指定任务不存在"},
    {ApiErrorCode::controllerErrorState, "Controller is in error state, cannot start move",
     "控制器当前状态不允许开始运动"},
    {ApiErrorCode::invalidLoad, "Invalid load value", "负载信息错误, 设置失败"},
    {ApiErrorCode::pathNotFound, "Path not found", "路径不存在"},
    {ApiErrorCode::savingDiagnosis, "Is saving diagnosis data, please wait",
     "正在生成诊断数据不能运动,请等待"},
    {ApiErrorCode::avoidSingularityAxis4NotZero,
     "switch to avoid singularity mode failed (4th axis is not zero)",
     "当前四轴角度不为0, 不允许切换到四轴固定模式, 或机型不支持"},
    {ApiErrorCode::avoidSingularityWristCondition, "Failed to meet the wrist method condition",
     "不满足牺牲姿态奇异规避的开启条件"},
    {ApiErrorCode::avoidSingularityJointWayCondition,
     "Failed to meet the joint space interpolation condition",
     "不满足轴空间插补奇异规避的开启条件"},
    // The library's own codes
    {ApiErrorCode::uninitialized, "uninitialized nor connect", "未初始化连接机器人"},
    {ApiErrorCode::networkConnection, "network connection", "网络连接错误"},
    {ApiErrorCode::responseUnresolved, "response unresolved",
     "无法解析机器人消息, 可能由于SDK版本与控制器版本不匹配"},
    {ApiErrorCode::parameterExceedLimit, "parameter exceed limit", "参数错误,数值超出范围"},
    {ApiErrorCode::argumentInvalid, "argument invalid", "参数错误,参数类型或个数错误"},
    {ApiErrorCode::invalidTransformation, "invalid transformation matrix", "不是合法的变换矩阵"},
    {ApiErrorCode::axisMismatch, "axis mismatch", "数组元素个数与机器人轴数不符"},
    {ApiErrorCode::motionControlModeError, "motion control mode error",
     "运动控制模式错误,请切换到正确的模式"},
    {ApiErrorCode::timeout, "timeout", "超时前未收到机器人回复, 可能由于网络通信问题"},
    {ApiErrorCode::duplicateOperation, "duplicate operation", "重复操作"},
    {ApiErrorCode::udpSocket, "network udp socket",
     "通过UDP端口接收数据失败，请检查网络及防火墙配置"},
    {ApiErrorCode::connectionSetupFailed, "connection setup failed", "连接建立失败"},
    {ApiErrorCode::unregisteredEvent, "unregistered event", "事件未监听"},
    {ApiErrorCode::calibrationFrameError, "calibration frame error",
     "点位距离过近，坐标系标定失败"},
    {ApiErrorCode::rtAddressInvalid, "RT mode ip address port invalid",
     "IP地址或端口设置错误, 或端口被占用"},
    {ApiErrorCode::rtFieldsUnsupported, "RT mode fields unsupported",
     "设置了不支持的字段, 或总长度超出限制"},
    {ApiErrorCode::moveEmptyCache, "move empty cache", "没有可执行的运动指令"},
    {ApiErrorCode::robotStopping, "robot is stopping", "机器人停止中或当前状态无法暂停"},
};
// The list's length is deduced from its rows, and this check ties it to the count in the header.
// Adding a row without raising the count gives 162 against 161 and stops the build; deleting one
// gives 160 and stops it too. Without the check, an extra row would silently be left out of the
// tables and the map, and a missing one would let the map's loop read past the end of the list.
static_assert(std::size(kCatalogue) == kErrorCodeCount);

template <std::size_t... I>
constexpr MessageTable textColumn(const char* CatalogueEntry::*column, std::index_sequence<I...>) {
  // Expands to one initialiser per index in ascending order, kCatalogue[0].*column,
  // kCatalogue[1].*column and so on, so element i of the table comes from row i. An array given
  // fewer initialisers than its size would end in null pointers, which is why the sequence has to
  // cover the full count.
  return {(kCatalogue[I].*column)...};
}

// Supplies the index sequence so that callers name just the column. The two-parameter overload has
// to be declared before this one, because the call in the body is resolved here; the number of
// arguments tells the two apart.
constexpr MessageTable textColumn(const char* CatalogueEntry::*column) {
  // make_index_sequence<161> yields the indices 0 to 160, exactly as many as the table has
  // elements, so no element is left null and none is in excess.
  return textColumn(column, std::make_index_sequence<kErrorCodeCount>());
}

// Builds the lookup from code to row number in one pass over the list. A hash map is used instead
// of subscripting by code because errorMessage accepts an arbitrary int, negative values included.
std::unordered_map<int, int> makeCodeToIndex() {
  std::unordered_map<int, int> map;
  // Walks the same positions, 0 to 160, that index the text tables, which is what makes a stored
  // value valid in either language.
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    // emplace leaves an existing key alone, so if two rows had the same code the first would win
    // and the second row's text would never be found, while the row count check would still pass.
    // The first three rows store 0 for success, 1 for generalFailure and 2 for eStopState.
    map.emplace(static_cast<int>(kCatalogue[i].code), static_cast<int>(i));
  }
  return map;
}

// The fallback key as an int, since the map is keyed by plain integers. Its row must stay in the
// list, because errorMessage dereferences the result of looking it up without a further check.
constexpr int kGeneralFailure = static_cast<int>(ApiErrorCode::generalFailure);

}  // namespace

// Computed at compile time, so the table is ready before any dynamic initialiser runs. constexpr
// implies const, which would normally make a namespace-scope name local to this source; the extern
// declaration in the included header gives it external linkage.
constexpr MessageTable msg_cn = textColumn(&CatalogueEntry::cn);
// Made from the same rows in the same order as msg_cn, so index 2 is the emergency-stop text in
// both.
constexpr MessageTable msg_en = textColumn(&CatalogueEntry::en);
// The position selects the language and must agree with languageIndex(): 0 reaches msg_cn, 1
// reaches msg_en. Swapping the two pointers would swap the languages of every message.
const std::array<const MessageTable*, 2> ErrorMsg = {&msg_cn, &msg_en};
// Filled at run time during static initialisation, unlike the text tables. The order relative to
// static initialisers in other sources is not fixed, so errorMessage must not be called from
// those. The map is const and stays unchanged afterwards.
const std::unordered_map<int, int> CodeToIndex = makeCodeToIndex();

// Resolves the code to a row, then reads that row from the current language's table. For
// eStopState the map gives 2, so language index 1 returns the English emergency-stop text and
// index 0 the Chinese one. The result points at a string literal: the caller must not free it, and
// it stays valid if the language changes later.
const char* errorMessage(int code) {
  // find reports an unknown code as end(), where at() would throw; operator[] is not available on
  // a const map.
  auto entry = CodeToIndex.find(code);
  // Replaces a miss with the general failure row, so that `entry` refers to an element when it is
  // read below. The number passed in does not appear in the text, so a caller who needs it must
  // keep the code itself.
  if (entry == CodeToIndex.end()) entry = CodeToIndex.find(kGeneralFailure);
  // The language is asked for on each call and not remembered here. Neither subscript is
  // range-checked: the language index has to be 0 or 1, and the row index is below the count
  // because makeCodeToIndex stored it.
  return (*ErrorMsg[languageIndex()])[entry->second];
}

}  // namespace tarvo::internal

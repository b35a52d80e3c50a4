/*
 * Holds the exception texts in Chinese and English and returns one by number in the current
 * language. The number is a position in two parallel tables, so both must keep the same order and
 * length.
 */
#include "errors/exception_texts.h"

#include "errors/language.h"

namespace tarvo::internal {

// Entries are found by position alone: inserting or removing one renumbers all that follow, and
// msg 28, the collinear points text, must stay 28 in both tables.
const ExceptionTexts Exception_CN = {
    "运动控制模式错误, 非实时模式.",
    "创建实时控制客户端失败.",
    "已开始接收数据",
    "控制器无法设置发送的状态数据.",
    "设置控制指令失败 ",
    "UDP socket打开失败.",
    "控制器无法发送机器人状态信息.",
    "未开始接收数据",
    "超时前未收到机器人状态反馈,请检查网络配置",
    "接收机器人状态数据错误 ",
    "无法收到运动错误反馈",
    "",
    "",
    "",
    "本机IPv4地址设置失败，不能为127.0.0.1或机器人地址",
    "位姿初始化接收6或16个参数",
    "加载模型失败 ",
    "pavlin模型库暂不支持的机型",
    "已经开始运动, 请勿重复调用",
    "未调用开始运动",
    "设置模式错误, 开始运动失败 ",
    "开始运动失败 ",
    "停止运动失败 ",
    "工业机型仅支持位置控制",
    "起点和终点的臂角格式不一样",
    "指令和控制模式不一致",
    "发送指令失败",
    "圆弧起点/终点/辅助点重合",
    "圆弧路径求解时，三点共线",
    "圆弧路径求解时，三点夹角过小",
    "圆弧路径求解时，圆弧半径过小失败",
    "未初始化",
    "滤波错误,输入数据非正数",
    "滤波错误, 需滤波数据无限大",
    "运动已中止",
};

// Entry 8 is a single text written as two adjacent literals. A comma between them would shift each
// later entry by one against the Chinese table.
const ExceptionTexts Exception_EN = {
    "Motion control mode is incorrect.",
    "Failed to create RT controller.",
    "Client has already start receiving state data",
    "Controller failed to set output data.",
    "Setup control command failed",
    "Failed to open UDP socket.",
    "Controller failed to publish state data.",
    "Not start receiving data",
    "Have not received status feedback from controller before timeout, please check network "
    "configuration",
    "Failed to receive state data ",
    "Failed to receive motion error",
    "",
    "",
    "",
    "Local IPv4 address is invalid",
    "Invalid number of elements, should be 6 or 16",
    "Load model error.",
    "pavlinModel library unsupported robot type: ",
    "Attempted to start multiple motions!",
    "Start move has not been called",
    "Failed start move, set control mode failure ",
    "Failed start move ",
    "Failed to stop move",
    "Industrial robots only support position control",
    "The start posture and the target posture has different psi setting",
    "Motion command is inconsistent with control mode",
    "Cannot send commands ",
    "The start/target/aux point overlaps",
    "Three given points are collinear",
    "The angle among three points is too small",
    "The calculated radius is too small",
    "Not initialized",
    "Lowpass-filter: input data is negative, infinite or NaN",
    "lowpass-filter: input value to be filtered is infinite NaN.",
    "Motion aborted",
};

// Chinese first, English second, matching the value of languageIndex().
const std::array<const ExceptionTexts*, 2> ExceptionInfoStr = {&Exception_CN, &Exception_EN};

const char* getExceptionStr(int number) {
  // Both ends are checked because the subscript below is not: -1 and kExceptionTextCount each give
  // an empty string, never a null pointer.
  if (number < 0 || number >= kExceptionTextCount) return "";
  return (*ExceptionInfoStr[languageIndex()])[number];
}

}  // namespace tarvo::internal

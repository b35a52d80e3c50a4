// BaseForceControl: force overlays, wait conditions and the wait itself.
#include <fmt/chrono.h>
#include <fmt/ranges.h>

#include <cmath>

#include "force_control/fc_checks.h"
#include "force_control/force_control_impl.h"
#include "kelmon_sdk/format.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;
using spdlog::level::err;
using spdlog::level::info;

// Upper limit of the phase arguments of both overlays, with the limit itself accepted.
constexpr double kOverlayPi = 3.141592653589793;
// Used for the pose box only; the force and torque conditions pass 1.0 and send their values
// unscaled.
constexpr double kBoxScale = 1000.0;

// {"values": [...], "inside": flag, "timeout": seconds}, the values scaled.
Json::Value conditionParam(const std::array<double, 6>& values, double scale, bool isInside,
                           double timeout) {
  Json::Value param = internal::fcValues(values.data(), values.size(), scale);
  param["inside"] = isInside;
  param["timeout"] = timeout;
  return param;
}

// {"cmd": cmd}, the parameters of the overlay commands and of the wait.
Json::Value cmdOnly(const char* cmd) {
  Json::Value params;
  params["cmd"] = cmd;
  return params;
}

// NaN and infinity fail this test as well, which shortenConditionWait relies on when it converts
// the timeout to an integer.
bool conditionTimeoutAccepted(double timeout) { return internal::inRange(timeout, 1.0, 600.0); }

// ceil(timeout) + 5 s, when shorter than the wait so far.
void shortenConditionWait(std::chrono::nanoseconds& wait, double timeout) {
  // The timeout is rounded up to whole seconds and the margin added, so the local wait outlasts
  // the condition's own timeout: 2.3 gives 3 + 5 = 8 s.
  const std::chrono::nanoseconds candidate =
      std::chrono::seconds(static_cast<long long>(std::ceil(timeout)) + 5);
  // The wait can only shrink. From the initial 600 s, a timeout of 10 brings it to 15 s, and a
  // later one of 60 leaves it there because 65 is longer. A timeout of 600 changes nothing, since
  // 605 exceeds the initial value.
  if (wait > candidate) wait = candidate;
}

}  // namespace

void BaseForceControl::setSineOverlay(int axis, double amplitude, double frequency, double phase,
                                      double bias, std::error_code& ec) noexcept {
  // Phase and bias have ranges, but amplitude and frequency need only be finite, so negative ones
  // are accepted. The range checks already reject NaN for phase and bias.
  if (axis < 0 || axis > 2 || !internal::inRange(phase, 0.0, kOverlayPi) ||
      !internal::inRange(bias, 0.0, 10.0) || !std::isfinite(amplitude) ||
      !std::isfinite(frequency)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setSineOverlay axis:{}, phase:{}, bias:{} over-range",
               GlobalLogger::uid, axis, phase, bias);
    return;
  }
  // The values carry no names, so their order is their meaning: the axis as an integer, then
  // amplitude, frequency, phase and bias. Axis 2 with 5, 1, 0 and 0.5 becomes [2, 5.0, 1.0, 0.0,
  // 0.5].
  Json::Value values(Json::arrayValue);
  values.append(axis);
  for (double value : {amplitude, frequency, phase, bias}) values.append(value);
  Json::Value param;
  param["values"] = values;
  impl_->send("set", internal::fcSetting("sine_overlay", param), ec);
  impl_->log(info, "uid: {} | setSineOverlay {}, {}Nm, {}Hz, {}rad, {}Nm ({})", GlobalLogger::uid,
             axis, amplitude, frequency, phase, bias, ec);
}

void BaseForceControl::setLissajousOverlay(int plane, double amplitude1, double frequency1,
                                           double amplitude2, double frequency2, double phaseDiff,
                                           std::error_code& ec) noexcept {
  // Unlike the sine overlay, this one bounds amplitudes and frequencies too: 0 to 20 and 0 to 5,
  // ends included. One value out of range refuses the whole call.
  if (plane < 0 || plane > 2 || !internal::inRange(amplitude1, 0.0, 20.0) ||
      !internal::inRange(amplitude2, 0.0, 20.0) || !internal::inRange(frequency1, 0.0, 5.0) ||
      !internal::inRange(frequency2, 0.0, 5.0) || !internal::inRange(phaseDiff, 0.0, kOverlayPi)) {
    impl_->log(err, "uid: {} | setLissajousOverlay {},{},{},{},{},{} over-range", GlobalLogger::uid,
               plane, amplitude1, frequency1, amplitude2, frequency2, phaseDiff);
    Impl::refuse(ec);
    return;
  }
  // Again a positional list: the plane, the amplitude and frequency of the first component, those
  // of the second, then the phase difference. Reordering the loop would change what each number
  // means.
  Json::Value values(Json::arrayValue);
  values.append(plane);
  for (double value : {amplitude1, frequency1, amplitude2, frequency2, phaseDiff}) {
    values.append(value);
  }
  Json::Value param;
  param["values"] = values;
  impl_->send("set", internal::fcSetting("lissajous_overlay", param), ec);
  impl_->log(info, "uid: {} | setLissajousOverlay {},{},{},{},{},{} ({})", GlobalLogger::uid, plane,
             amplitude1, frequency1, amplitude2, frequency2, phaseDiff, ec);
}

// Start, stop, pause and restart share the suffix "overlay" and differ only in "cmd". No overlay
// state is kept here, so the order of calls is not checked and the controller's answer decides.
void BaseForceControl::startOverlay(std::error_code& ec) noexcept {
  impl_->send("overlay", cmdOnly("start"), ec);
  impl_->log(info, "uid: {} | startOverlay ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::stopOverlay(std::error_code& ec) noexcept {
  impl_->send("overlay", cmdOnly("stop"), ec);
  impl_->log(info, "uid: {} | stopOverlay ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::pauseOverlay(std::error_code& ec) noexcept {
  impl_->send("overlay", cmdOnly("pause"), ec);
  impl_->log(info, "uid: {} | pauseOverlay ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::restartOverlay(std::error_code& ec) noexcept {
  impl_->send("overlay", cmdOnly("restart"), ec);
  impl_->log(info, "uid: {} | restartOverlay ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::setForceCondition(const std::array<double, 6>& range, bool isInside,
                                         double timeout, std::error_code& ec) noexcept {
  // The timeout must lie in 1 to 600 s and every bound must be finite. A refusal leaves both the
  // controller and the stored wait as they were.
  if (!conditionTimeoutAccepted(timeout) || !internal::allFinite(range)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setForceCondition timeout: {} over-range", GlobalLogger::uid,
               timeout);
    return;
  }
  impl_->send("set",
              internal::fcSetting("force_cond", conditionParam(range, 1.0, isInside, timeout)), ec);
  // Only an accepted condition may shorten the wait, so this must follow the send and its error
  // check. Otherwise a rejected condition would cut short the wait for an earlier one.
  if (!ec) shortenConditionWait(impl_->condTimeout, timeout);
  // The timeout field shows two values split by a bar: the one requested and the wait now in force
  // for waitCondition.
  impl_->log(info, "uid: {} | setForceCondition range:{}, inside:{}, timeout:{}|{} ({})",
             GlobalLogger::uid, range, isInside, timeout, impl_->condTimeout, ec);
}

void BaseForceControl::setTorqueCondition(const std::array<double, 6>& range, bool isInside,
                                          double timeout, std::error_code& ec) noexcept {
  if (!conditionTimeoutAccepted(timeout) || !internal::allFinite(range)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setTorqueCondition timeout: {} over-range", GlobalLogger::uid,
               timeout);
    return;
  }
  impl_->send(
      "set", internal::fcSetting("torque_cond", conditionParam(range, 1.0, isInside, timeout)), ec);
  // The wait is shared by the force, torque and pose box conditions, so the shortest accepted
  // timeout among them governs.
  if (!ec) shortenConditionWait(impl_->condTimeout, timeout);
  impl_->log(info, "uid: {} | setTorqueCondition range:{}, inside:{}, timeout:{}|{} ({})",
             GlobalLogger::uid, range, isInside, timeout, impl_->condTimeout, ec);
}

void BaseForceControl::setPoseBoxCondition(const Frame& frame, const std::array<double, 6>& box,
                                           bool isInside, double timeout,
                                           std::error_code& ec) noexcept {
  // The frame is checked along with the box because both go into the same command; a NaN in either
  // refuses it before anything is sent.
  if (!conditionTimeoutAccepted(timeout) || !internal::allFinite(box) ||
      !internal::allFinite(frame.trans) || !internal::allFinite(frame.rpy)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setPoseBoxCondition timeout: {} over-range", GlobalLogger::uid,
               timeout);
    return;
  }
  Json::Value param = conditionParam(box, kBoxScale, isInside, timeout);
  // The frame is added to the common condition parameters, beside "values", "inside" and
  // "timeout". The box scale was applied to "values" alone.
  param["frame"] = internal::frameToJson(frame);
  impl_->send("set", internal::fcSetting("posbox_cond", param), ec);
  if (!ec) shortenConditionWait(impl_->condTimeout, timeout);
  impl_->log(info, "uid: {} | setPoseBoxCondition frame:{}, box:{}, inside:{}, timeout:{}|{} ({})",
             GlobalLogger::uid, frame, box, isInside, timeout, impl_->condTimeout, ec);
}

// Blocks until the controller answers or the stored wait runs out, so conditions should be set
// beforehand: each accepted one may shorten that wait. With none set, the wait is the initial 600
// s. The call does not reset it, so a later wait starts from the same limit.
void BaseForceControl::waitCondition(std::error_code& ec) noexcept {
  // Logged before sending because the answer may take minutes; this line shows that a wait is in
  // progress.
  impl_->log(info, "uid: {} | Execute waitCondition", GlobalLogger::uid);
  // The stored wait is passed explicitly, since the shorter overload would apply the ordinary
  // request timeout instead.
  impl_->send("cond", cmdOnly("wait"), ec, impl_->condTimeout);
  impl_->log(info, "uid: {} | waitCondition finish ({})", GlobalLogger::uid, ec);
}

}  // namespace tarvo

#include "kelmon_sdk/apply_vel.h"

#include <algorithm>
#include <cmath>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"

namespace tarvo {
namespace {

// Distance covered while a step of `targetStep` falls to zero by `increment` per cycle.
double brakingDistance(double targetStep, double increment) {
  const double cycles = std::trunc(targetStep / increment);
  return cycles * (targetStep - increment * (cycles + 1) / 2);
}

std::string applyVelErrorText(internal::ApiErrorCode code) {
  return internal::make_error_code(code).message();
}

}  // namespace

template <unsigned short DoF>
ApplyVel<DoF>::ApplyVel()
    : maxVel_{2.0943951023931953, 2.0943951023931953, 3.141592653589793, 3.141592653589793,
              3.490658503988659,  3.490658503988659,  3.490658503988659},
      maxAcc_(7, 8.726646259971647) {}

template <unsigned short DoF>
ApplyVel<DoF>::~ApplyVel() = default;

template <unsigned short DoF>
void ApplyVel<DoF>::checkLimitVectors() const {
  if (lowerLimit_.size() < DoF || upperLimit_.size() < DoF) {
    throw ArgumentException(applyVelErrorText(internal::ApiErrorCode::axisMismatch));
  }
}

template <unsigned short DoF>
void ApplyVel<DoF>::init(const std::array<double, DoF>& q, double dt) {
  checkLimitVectors();
  const bool finiteStart =
      std::all_of(q.begin(), q.end(), [](double v) { return std::isfinite(v); });
  if (!(std::isfinite(dt) && dt > 0) || !finiteStart) {
    throw ArgumentException(applyVelErrorText(internal::ApiErrorCode::parameterExceedLimit));
  }
  dt_ = dt;
  pos_ = limitPos_ = lastPos_ = q;
  vel_ = lastVel_ = step_ = targetStep_ = distToLimit_ = brakeDist_ = Joints{};
  dir_.fill(0);
  reversePending_.fill(false);
  status_.fill(standstill);
  for (std::size_t i = 0; i < DoF; ++i) stepInc_[i] = dt * maxAcc_[i] * dt;
  limitStop_.fill(false);
  initialized_ = true;
}

template <unsigned short DoF>
void ApplyVel<DoF>::setOut(std::size_t i, double request) {
  if (request > 0) {
    targetStep_[i] = request * dt_;
    dir_[i] = 1;
    limitPos_[i] = upperLimit_[i] - margin_;
  } else if (request < 0) {
    targetStep_[i] = -request * dt_;
    dir_[i] = -1;
    limitPos_[i] = lowerLimit_[i] + margin_;
  }
}

template <unsigned short DoF>
void ApplyVel<DoF>::planJoint(std::size_t i) {
  if (reversePending_[i]) return;  // the new request waits until the joint stands still
  if (status_[i] == standstill) {
    if (vel_[i] != 0) {
      setOut(i, vel_[i]);
      step_[i] = 0;
      status_[i] = accelerating;
    }
  } else if (dir_[i] * vel_[i] >= 0) {
    // Towards the new speed from the speed the joint has, which may still lag the last request.
    targetStep_[i] = dir_[i] * vel_[i] * dt_;
    status_[i] = targetStep_[i] > step_[i] ? accelerating : decelerating;
  } else {
    reversePending_[i] = true;
    status_[i] = decelerating;
    targetStep_[i] = 0;
  }
}

template <unsigned short DoF>
double ApplyVel<DoF>::nextStep(std::size_t i) const {
  return status_[i] == accelerating ? std::min(step_[i] + stepInc_[i], targetStep_[i]) : step_[i];
}

template <unsigned short DoF>
void ApplyVel<DoF>::startLimitStop(std::size_t i) {
  limitStop_[i] = true;
  if (status_[i] != standstill) status_[i] = decelerating;
  targetStep_[i] = 0;
}

template <unsigned short DoF>
void ApplyVel<DoF>::advanceProfile(std::size_t i) {
  switch (status_[i]) {
    case decelerating:
      step_[i] -= stepInc_[i];
      if (step_[i] > targetStep_[i]) break;
      if (targetStep_[i] >= stepEps_) {
        if (step_[i] + 2 * stepInc_[i] <= targetStep_[i]) {
          step_[i] += 2 * stepInc_[i];
          status_[i] = accelerating;
        } else {
          step_[i] = targetStep_[i];
          status_[i] = cruising;
        }
      } else {
        standStill(i);
      }
      break;
    case accelerating:
      step_[i] += stepInc_[i];
      if (step_[i] >= targetStep_[i]) {
        step_[i] = targetStep_[i];
        status_[i] = cruising;
      }
      break;
    case cruising:
    case standstill:
      break;
  }
}

template <unsigned short DoF>
void ApplyVel<DoF>::standStill(std::size_t i) {
  status_[i] = standstill;
  step_[i] = 0;
  targetStep_[i] = 0;
  if (!reversePending_[i] && !limitStop_[i]) return;
  reversePending_[i] = limitStop_[i] = false;
  if (vel_[i] != 0) {
    setOut(i, vel_[i]);
    status_[i] = accelerating;
  }
}

// A joint that this call takes out of the band, or further out, is held: at the band's edge if
// it was inside, else where it was. Only a joint slower than one increment per cycle gets here
// (a faster one brakes before its limit), so the hold changes its step by less than that. The
// joint then brakes from the step it was given, not from its profile's: its next step, whichever
// way its request points, differs from this one by one increment at most. The other joints go
// on as their profiles say. A joint outside the band may stand or move back towards it.
template <unsigned short DoF>
void ApplyVel<DoF>::guardBand() {
  for (std::size_t i = 0; i < DoF; ++i) {
    const double lowerEdge = lowerLimit_[i] + margin_;
    const double upperEdge = upperLimit_[i] - margin_;
    const double before = lastPos_[i];
    if (pos_[i] < lowerEdge && pos_[i] < before) {
      pos_[i] = std::min(before, lowerEdge);
    } else if (pos_[i] > upperEdge && pos_[i] > before) {
      pos_[i] = std::max(before, upperEdge);
    } else {
      continue;
    }
    step_[i] = std::fabs(pos_[i] - before);
    targetStep_[i] = 0;
    status_[i] = decelerating;
  }
}

template <unsigned short DoF>
void ApplyVel<DoF>::apply(const std::array<double, DoF>& velocity,
                          std::array<double, DoF>& position, std::array<double, DoF>& velocityOut) {
  if (!initialized_)
    throw RealtimeStateException(internal::getExceptionStr(internal::kNotInitializedText));
  checkLimitVectors();

  for (std::size_t i = 0; i < DoF; ++i) {
    const double request = std::isfinite(velocity[i]) ? velocity[i] : 0.0;
    vel_[i] = std::clamp(request, -maxVel_[i], maxVel_[i]);
    if (vel_[i] == lastVel_[i]) continue;  // a constant request is acted on once
    limitStop_[i] = false;
    planJoint(i);
    lastVel_[i] = vel_[i];
  }

  for (std::size_t i = 0; i < DoF; ++i) {
    // A joint brakes, alone, when it could not stop before its limit from the step this call
    // would give it; the last call left it room to stop from the step it has. Judged from the
    // target instead, a joint whose request rose near its limit would stop short of it.
    distToLimit_[i] = dir_[i] * (limitPos_[i] - pos_[i]);
    const double reach = nextStep(i);
    brakeDist_[i] = brakingDistance(reach, stepInc_[i]);
    if (distToLimit_[i] - reach <= brakeDist_[i] && brakeDist_[i] > 0) startLimitStop(i);
    advanceProfile(i);
    pos_[i] += dir_[i] * step_[i];
  }

  guardBand();

  position = pos_;
  for (std::size_t i = 0; i < DoF; ++i) velocityOut[i] = (pos_[i] - lastPos_[i]) / dt_;
  lastPos_ = pos_;
}

template class ApplyVel<5>;
template class ApplyVel<6>;
template class ApplyVel<7>;

}  // namespace tarvo

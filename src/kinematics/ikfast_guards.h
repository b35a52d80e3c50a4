// Scalar guards of the closed-form solver.
#pragma once

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace ikfast_tarvo {

constexpr double IKFAST_SINCOS_THRESH = 1e-7;
constexpr double IKFAST_ATAN2_MAGTHRESH = 1e-7;

// Throws std::runtime_error naming the place and the condition that failed.
[[noreturn]] inline void ThrowAssertion(const char* file, int line, const char* guard,
                                        const char* condition) {
  std::ostringstream text;
  text << "ikfast exception: " << file << ":" << line << ": " << guard << ": Assertion '"
       << condition << "' failed";
  throw std::runtime_error(text.str());
}

#define IKFAST_ASSERT(guard, condition) \
  if (!(condition)) ::ikfast_tarvo::ThrowAssertion(__FILE__, __LINE__, guard, #condition)

inline double IKacos(double f) {
  IKFAST_ASSERT("IKacos", f > -1 - IKFAST_SINCOS_THRESH && f < 1 + IKFAST_SINCOS_THRESH);
  if (f <= -1) return 3.14159265358979;
  if (f >= 1) return 0;
  return std::acos(f);
}

inline double IKatan2(double fy, double fx) {
  using std::isnan;
  if (isnan(fy)) {
    IKFAST_ASSERT("IKatan2", !isnan(fx));
    return 1.5707963267949;
  }
  if (isnan(fx)) return 0;
  return std::atan2(fy, fx);
}

#undef IKFAST_ASSERT

// A result with the flag that says whether it may be used.
struct CheckValue {
  double value = 0;
  bool valid = false;
};

inline CheckValue IKatan2WithCheck(double fy, double fx) {
  CheckValue result;
  result.valid =
      !std::isnan(fy) && !std::isnan(fx) &&
      !(std::fabs(fy) < IKFAST_ATAN2_MAGTHRESH && std::fabs(fx) <= IKFAST_ATAN2_MAGTHRESH);
  if (result.valid) result.value = std::atan2(fy, fx);
  return result;
}

inline CheckValue IKPowWithIntegerCheck(double f, int n) {
  CheckValue result{1.0, true};
  if (n == 0) return result;
  if (n == 1) return CheckValue{f, true};
  if (n < 0 && f == 0) return CheckValue{1e30, false};
  const double power = std::pow(f, std::abs(n));
  return CheckValue{n < 0 ? 1.0 / power : power, true};
}

inline double IKsign(double f) {
  if (f > 0) return 1;
  if (f < 0) return -1;
  return 0;
}

// Brings a into [0, b) for the angle tests: b is added while a is negative.
inline double IKfmod(double a, double b) {
  while (a < 0) a += b;
  return std::fmod(a, b);
}

}  // namespace ikfast_tarvo

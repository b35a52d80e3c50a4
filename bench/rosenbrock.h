// The extended Rosenbrock function (independent pairs) and its usual start point.
#pragma once

inline double ExtendedRosenbrock(const double* x, double* g, int n) {
  double f = 0.0;
  for (int k = 0; k + 1 < n; k += 2) {
    const double a = 1.0 - x[k];
    const double b = x[k + 1] - x[k] * x[k];
    g[k] = -2.0 * a - 400.0 * x[k] * b;
    g[k + 1] = 200.0 * b;
    f += a * a + 100.0 * b * b;
  }
  return f;
}

inline double RosenbrockStart(int k) { return k % 2 == 0 ? -1.2 : 1.0; }

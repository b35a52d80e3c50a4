// Extended Rosenbrock minimised by calling liblbfgs directly. Kept apart from the L-BFGS
// stand-in's header, whose names liblbfgs's header also declares.
#pragma once

struct DirectSettings {
  int memory;
  double epsilon;  // liblbfgs's own test: ||g||_2 < epsilon * max(1, ||x||_2)
  int max_iterations;
  int max_linesearch;
};

struct DirectResult {
  int status;
  int iterations;
  double f;
};

DirectResult MinimiseRosenbrockDirectly(int n, const DirectSettings& settings);

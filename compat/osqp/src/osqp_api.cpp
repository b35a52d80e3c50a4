// The C entry points: workspace life cycle around the solver, no exception escapes.
#include <chrono>
#include <memory>
#include <new>

#include "admm_solver.h"
#include "osqp.h"
#include "problem.h"
#include "settings.h"
#include "status.h"
#include "verbose_output.h"

struct OSQPSolver {
  OSQPSolver(admm_qp::Problem problem, const OSQPSettings& settings_in)
      : settings(settings_in), admm(std::move(problem), settings) {}

  // Must stay declared before admm: members are initialised in declaration order, and admm keeps a
  // reference to this copy, not to the caller's settings.
  OSQPSettings settings;
  OSQPInfo info{};
  OSQPSolution solution{};
  admm_qp::AdmmSolver admm;
  bool solved_before = false;
  OSQPWorkspace workspace{};
};

extern "C" {

// Allocates only the head. The three arrays stay the caller's and must outlive it.
csc* csc_matrix(c_int m, c_int n, c_int nzmax, c_float* x, c_int* i, c_int* p) {
  csc* mat = static_cast<csc*>(c_malloc(sizeof(csc)));
  if (mat == nullptr) return nullptr;
  mat->m = m;
  mat->n = n;
  mat->nz = -1;
  mat->nzmax = nzmax;
  mat->x = x;
  mat->i = i;
  mat->p = p;
  return mat;
}

// Data is checked before settings and convexity last, so the first failing stage decides the code.
// Each early return frees the solver through its unique_ptr and leaves *workp null.
c_int osqp_setup(OSQPWorkspace** workp, const OSQPData* data, const OSQPSettings* settings) {
  if (workp == nullptr) return OSQP_WORKSPACE_NOT_INIT_ERROR;
  *workp = nullptr;
  const auto start = std::chrono::steady_clock::now();
  try {
    std::optional<admm_qp::Problem> problem = admm_qp::ReadProblem(data);
    if (!problem) return OSQP_DATA_VALIDATION_ERROR;
    if (!admm_qp::ValidSettings(settings)) return OSQP_SETTINGS_VALIDATION_ERROR;
    auto solver = std::make_unique<OSQPSolver>(std::move(*problem), *settings);
    if (!solver->admm.Factor()) return OSQP_NONCVX_ERROR;

    solver->solution.x = solver->admm.SolutionX();
    solver->solution.y = solver->admm.SolutionY();
    admm_qp::SetStatus(solver->info, OSQP_UNSOLVED);
    solver->info.setup_time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    solver->workspace.settings = &solver->settings;
    solver->workspace.solution = &solver->solution;
    solver->workspace.info = &solver->info;
    // Leads the later calls from the public workspace back to the object that contains it. After
    // release the caller owns both, until osqp_cleanup.
    solver->workspace.solver = solver.get();
    *workp = &solver.release()->workspace;
    return 0;
  } catch (const std::bad_alloc&) {
    return OSQP_MEM_ALLOC_ERROR;
  }
}

c_int osqp_solve(OSQPWorkspace* work) {
  if (work == nullptr || work->solver == nullptr) return OSQP_WORKSPACE_NOT_INIT_ERROR;
  OSQPSolver& solver = *work->solver;
  try {
    solver.admm.Solve(solver.info);
  } catch (const std::bad_alloc&) {
    return OSQP_MEM_ALLOC_ERROR;
  }
  solver.info.run_time = solver.info.solve_time;
  // Set-up time counts towards the first solve only: with 0.002 s of set-up and solves of 0.001 s,
  // run_time is 0.003 and then 0.001.
  if (!solver.solved_before) solver.info.run_time += solver.info.setup_time;
  solver.solved_before = true;
  if (solver.settings.verbose) admm_qp::PrintSummary(solver.info);
  return 0;
}

c_int osqp_cleanup(OSQPWorkspace* work) {
  // The workspace is a member of the solver, so this frees it too and work must not be used
  // afterwards.
  if (work != nullptr) delete work->solver;
  return 0;
}

}  // extern "C"

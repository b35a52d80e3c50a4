/* Convex quadratic programme solver with the classic C interface:
 *
 *   minimise  1/2 x'Px + q'x   subject to  l <= Ax <= u
 *
 * P (n x n, positive semidefinite, upper triangle only) and A (m x n) are in compressed
 * column form. Solved by the alternating direction method of multipliers on the
 * quasi-definite KKT system, factored by a sparse LDL' decomposition.
 *
 * Settings accepted but without effect here:
 *   scaling, scaled_termination   the problem is solved unscaled;
 *   polish, polish_refine_iter,   no polishing step follows the iteration
 *   delta                         (info->status_polish stays 0);
 *   adaptive_rho_fraction         rho is adapted by iteration count, never by time.
 * adaptive_rho_interval 0 adapts rho at every termination check (every check_termination
 * iterations), so that repeated runs give identical results; with check_termination 0 as
 * well, rho stays fixed.
 * OSQP_SIGINT is never reported: the solver installs no signal handler.
 * work->settings may be changed between solves; rho and sigma count only at set-up.
 */
#ifndef OSQP_H
#define OSQP_H

#include <math.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long long c_int;
typedef double c_float;

#define c_malloc malloc
#define c_calloc calloc
#define c_free free

#define OSQP_INFTY ((c_float)1e30)
#define OSQP_NAN ((c_float)NAN)

/* Solver status, info->status_val. */
#define OSQP_DUAL_INFEASIBLE_INACCURATE (4)
#define OSQP_PRIMAL_INFEASIBLE_INACCURATE (3)
#define OSQP_SOLVED_INACCURATE (2)
#define OSQP_SOLVED (1)
#define OSQP_MAX_ITER_REACHED (-2)
#define OSQP_PRIMAL_INFEASIBLE (-3)
#define OSQP_DUAL_INFEASIBLE (-4)
#define OSQP_SIGINT (-5)
#define OSQP_TIME_LIMIT_REACHED (-6)
#define OSQP_NON_CVX (-7)
#define OSQP_UNSOLVED (-10)

/* Exit flags of osqp_setup and osqp_solve. */
enum osqp_error_type {
  OSQP_DATA_VALIDATION_ERROR = 1,
  OSQP_SETTINGS_VALIDATION_ERROR,
  OSQP_LINSYS_SOLVER_LOAD_ERROR,
  OSQP_LINSYS_SOLVER_INIT_ERROR,
  OSQP_NONCVX_ERROR,
  OSQP_MEM_ALLOC_ERROR,
  OSQP_WORKSPACE_NOT_INIT_ERROR
};

enum linsys_solver_type { QDLDL_SOLVER, MKL_PARDISO_SOLVER, UNKNOWN_SOLVER = 99 };

/* Sparse matrix in compressed column form (nz == -1). */
typedef struct {
  c_int nzmax; /* capacity of i and x */
  c_int m;     /* rows */
  c_int n;     /* columns */
  c_int* p;    /* column pointers, n + 1 entries */
  c_int* i;    /* row indices */
  c_float* x;  /* values */
  c_int nz;    /* -1 for compressed column form */
} csc;

/* Allocates the matrix head only (with c_malloc); the arrays stay the caller's.
 * Free the head with c_free. */
csc* csc_matrix(c_int m, c_int n, c_int nzmax, c_float* x, c_int* i, c_int* p);

typedef struct {
  c_int n;    /* variables */
  c_int m;    /* constraints */
  csc* P;     /* upper triangle of the cost matrix, n x n */
  csc* A;     /* constraint matrix, m x n */
  c_float* q; /* linear cost, n */
  c_float* l; /* lower bounds, m; -OSQP_INFTY or below for none */
  c_float* u; /* upper bounds, m; OSQP_INFTY or above for none */
} OSQPData;

typedef struct {
  c_float rho;                           /* ADMM step, > 0 */
  c_float sigma;                         /* proximal term on x, > 0 */
  c_int scaling;                         /* accepted, no effect */
  c_int adaptive_rho;                    /* 0 or 1 */
  c_int adaptive_rho_interval;           /* iterations between updates; 0: at checks */
  c_float adaptive_rho_tolerance;        /* update when the estimate differs by this factor */
  c_float adaptive_rho_fraction;         /* accepted, no effect */
  c_int max_iter;                        /* > 0 */
  c_float eps_abs;                       /* absolute tolerance, >= 0 */
  c_float eps_rel;                       /* relative tolerance, >= 0 */
  c_float eps_prim_inf;                  /* primal infeasibility tolerance, > 0 */
  c_float eps_dual_inf;                  /* dual infeasibility tolerance, > 0 */
  c_float alpha;                         /* relaxation, in (0, 2) */
  enum linsys_solver_type linsys_solver; /* QDLDL_SOLVER only */
  c_float delta;                         /* accepted, no effect */
  c_int polish;                          /* accepted, no effect */
  c_int polish_refine_iter;              /* accepted, no effect */
  c_int verbose;                         /* 0 or 1: progress on standard output */
  c_int scaled_termination;              /* accepted, no effect */
  c_int check_termination;               /* iterations between checks; 0: at the end only */
  c_int warm_start;                      /* 0 or 1: start from the previous solve */
  c_float time_limit;                    /* seconds per solve; 0: none */
} OSQPSettings;

typedef struct {
  c_int iter;           /* iterations run */
  char status[32];      /* status text */
  c_int status_val;     /* status value */
  c_int status_polish;  /* always 0 */
  c_float obj_val;      /* 1/2 x'Px + q'x */
  c_float pri_res;      /* ||Ax - z||_inf */
  c_float dua_res;      /* ||Px + q + A'y||_inf */
  c_float setup_time;   /* seconds */
  c_float solve_time;   /* seconds */
  c_float update_time;  /* seconds, always 0 */
  c_float polish_time;  /* seconds, always 0 */
  c_float run_time;     /* seconds */
  c_int rho_updates;    /* refactorisations after a change of rho */
  c_float rho_estimate; /* last estimate of the best rho */
} OSQPInfo;

typedef struct {
  c_float* x; /* primal solution, n; NaN after an infeasibility verdict */
  c_float* y; /* dual solution, m; NaN after an infeasibility verdict */
} OSQPSolution;

struct OSQPSolver;

typedef struct {
  OSQPSettings* settings;
  OSQPSolution* solution;
  OSQPInfo* info;
  struct OSQPSolver* solver; /* internal */
} OSQPWorkspace;

void osqp_set_default_settings(OSQPSettings* settings);

/* Validates and copies the problem and factors the KKT matrix. Returns 0 with *workp set,
 * or an exit flag with *workp null. */
c_int osqp_setup(OSQPWorkspace** workp, const OSQPData* data, const OSQPSettings* settings);

/* Runs the iteration; the outcome is in work->info and work->solution. Returns 0, or
 * OSQP_WORKSPACE_NOT_INIT_ERROR for a null workspace. */
c_int osqp_solve(OSQPWorkspace* work);

/* Releases the workspace; a null workspace is ignored. Returns 0. */
c_int osqp_cleanup(OSQPWorkspace* work);

#ifdef __cplusplus
}
#endif

#endif /* OSQP_H */

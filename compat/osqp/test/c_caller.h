/* The solver's interface called from a C translation unit. */
#pragma once

#include "osqp.h"

#ifdef __cplusplus
extern "C" {
#endif

void qp_test_defaults_from_c(OSQPSettings* settings);

#ifdef __cplusplus
}
#endif

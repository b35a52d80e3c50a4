/* Calls the interface from C, so that the header stays valid C. */
#include "c_caller.h"

void qp_test_defaults_from_c(OSQPSettings* settings) { osqp_set_default_settings(settings); }

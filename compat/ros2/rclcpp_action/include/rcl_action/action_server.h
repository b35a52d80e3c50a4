// Options of an action server: the profiles of its services and topics, and how long it keeps
// the results of ended goals.
#pragma once

#include "rcl/time.h"
#include "rmw/types.h"

typedef struct rcl_action_server_options_s {
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  // A negative timeout keeps results for the server's lifetime.
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

// The services' default profile, feedback reliable, volatile and keep-last 10, status
// transient-local with depth 1, results kept for 15 minutes.
rcl_action_server_options_t rcl_action_server_get_default_options(void);

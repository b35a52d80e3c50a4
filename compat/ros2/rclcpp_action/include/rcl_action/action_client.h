// Options of an action client: the profiles of its services and topics.
#pragma once

#include "rmw/types.h"

typedef struct rcl_action_client_options_s {
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
} rcl_action_client_options_t;

// The profiles that match a server's defaults.
rcl_action_client_options_t rcl_action_client_get_default_options(void);

/*
 * Supplies the default options that create_server and create_client use when the caller passes
 * none.
 */
#include "rcl_action/action_client.h"
#include "rcl_action/action_server.h"
#include "rcl_action/default_qos.h"
#include "rmw/qos_profiles.h"

namespace {

// 15 * 60 s is 900 s, or 900000000000 ns, which needs the 64-bit LL arithmetic.
constexpr int64_t kResultTimeoutNanoseconds = 15LL * 60 * 1000000000;

}  // namespace

rcl_action_server_options_t rcl_action_server_get_default_options(void) {
  // Values are matched by position, so their order must follow the struct's fields.
  return {rmw_qos_profile_services_default,      rmw_qos_profile_services_default,
          rmw_qos_profile_services_default,      rmw_qos_profile_default,
          rcl_action_qos_profile_status_default, {kResultTimeoutNanoseconds}};
}

rcl_action_client_options_t rcl_action_client_get_default_options(void) {
  return {rmw_qos_profile_services_default, rmw_qos_profile_services_default,
          rmw_qos_profile_services_default, rmw_qos_profile_default,
          rcl_action_qos_profile_status_default};
}

// The state list: joints, pose, IO, mode and speed override in one request.
#include "kelmon_sdk/error_code.h"
#include "robot/reply_readers.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {
namespace {

// Asks for five readings in a single service request and lets readStateList unpack the combined
// reply. Keys and parameters are two lists matched by position, so an entry added to one needs its
// partner in the other. Only the last key, project.run_param, carries a parameter, the query built
// here.
Json::Value speedOverrideQuery() {
  Json::Value query;
  query["override"] = Json::Value();
  return query;
}

}  // namespace

template <WorkType Type, unsigned short DoF>
StateList Robot_T<Type, DoF>::getStateList(std::error_code& ec) noexcept {
  StateList list;
  try {
    static const std::vector<std::string> keys = {"sys.rt.jnt_pos", "sys.posture", "device.io",
                                                  "sys.mode", "project.run_param"};
    const std::vector<Json::Value> params = {Json::Value(), Json::Value(), Json::Value(),
                                             Json::Value(), speedOverrideQuery()};
    Json::Value reply;
    this->impl_->service_->get(keys, params, reply, ec);
    if (ec) return list;
    // The reader fills the list in place, so after an error the caller should not rely on what is
    // returned.
    if (const int code = internal::readStateList(reply, DoF, list)) {
      ec = internal::make_error_code(code);
    }
  } catch (const std::bad_alloc&) {
    // Building the lists allocates. Running out of memory is reported as a standard error code,
    // since the function is noexcept.
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
  return list;
}

#define TARVO_INSTANTIATE_STATE_LIST(Type, DoF) \
  template StateList Robot_T<Type, DoF>::getStateList(std::error_code&) noexcept;
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_STATE_LIST)
#undef TARVO_INSTANTIATE_STATE_LIST

}  // namespace tarvo

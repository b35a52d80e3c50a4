/*
 * Owns a model's connection to the robot and fetches the arm description over it, parsing the
 * reply only once the transport has reported success.
 */
#include "model/base_model_impl.h"

#include <json/value.h>

#include "network/kservice.h"

namespace tarvo {

BaseModel::BaseModel(std::shared_ptr<KService> service)
    : impl_(std::make_unique<Impl>(std::move(service))) {}

// Defaulted here, where Impl is a complete type, as destroying `impl_` requires.
BaseModel::~BaseModel() = default;

void BaseModel::Impl::loadModel(internal::ArmDescription& out, std::error_code& ec) {
  Json::Value reply;
  service->get("eci.robot_model", reply, ec);
  if (ec) return;
  ec = internal::readArmDescription(reply, out);
}

}  // namespace tarvo

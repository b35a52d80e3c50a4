// The private part of a model: the robot's connection.
#pragma once

#include <memory>
#include <system_error>

#include "kelmon_sdk/model.h"
#include "model/description_reader.h"

namespace tarvo {

struct BaseModel::Impl {
  explicit Impl(std::shared_ptr<KService> service) : service(std::move(service)) {}

  // Asks for "eci.robot_model" and reads it into `out`: the transport's code, or -260 from
  // the reader; `out` is untouched after an error.
  void loadModel(internal::ArmDescription& out, std::error_code& ec);

  std::shared_ptr<KService> service;
};

}  // namespace tarvo

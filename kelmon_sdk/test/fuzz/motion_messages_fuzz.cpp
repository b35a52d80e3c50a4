// Fuzz target: bytes parsed as one JSON message and handled as the non-real-time queue's
// notification thread handles a motion message. Nothing may throw or read out of bounds.
#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "kelmon_sdk/nrt_motion_control.h"
#include "motion_control/nrt_queue.h"
#include "network/json_wire.h"
#include "network/kservice.h"
#include "support/temp_dir.h"

namespace {

using NrtMotionControl = tarvo::MotionControl<tarvo::MotionControlMode::NrtCommand>;

// A queue on a service without a link; its log lines go to a temporary working directory.
struct Harness {
  Harness() { std::filesystem::current_path(directory.Path()); }
  ~Harness() { std::filesystem::current_path(previous); }

  std::filesystem::path previous = std::filesystem::current_path();
  test_support::TempDir directory;
  std::shared_ptr<tarvo::KService> service = std::make_shared<tarvo::KService>();
  std::unique_ptr<NrtMotionControl> queue;
};

NrtMotionControl& queue() {
  static Harness harness;
  if (!harness.queue) harness.queue = std::make_unique<NrtMotionControl>(harness.service);
  return *harness.queue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value message;
  if (!tarvo::internal::parseFrame(std::string_view(reinterpret_cast<const char*>(data), size),
                                   message)) {
    return 0;
  }
  tarvo::internal::NrtQueue::of(queue()).handleMotionMessage(message);
  return 0;
}

// The state of one initialisation of the client library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/init_options.hpp"

namespace ros2_compat {
class ExecutorSignal;
class Transport;
struct ContextAccess;
}  // namespace ros2_compat

namespace rclcpp {

class Context : public std::enable_shared_from_this<Context> {
 public:
  using SharedPtr = std::shared_ptr<Context>;

  Context();
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Parses the ROS arguments of the command line. Throws ContextAlreadyInitialized while
  // the context is valid; works again after shutdown.
  virtual void init(int argc, char const* const* argv,
                    const InitOptions& init_options = InitOptions());
  bool is_valid() const { return valid_; }
  // Invalidates the context and wakes every executor; false when it was not valid.
  virtual bool shutdown(const std::string& reason);
  std::string shutdown_reason() const;
  const InitOptions& get_init_options() const { return init_options_; }

 private:
  friend struct ros2_compat::ContextAccess;
  struct State;

  std::atomic_bool valid_{false};
  mutable std::mutex mutex_;
  InitOptions init_options_;
  std::string shutdown_reason_;
  std::shared_ptr<const State> state_;
  std::vector<std::weak_ptr<ros2_compat::ExecutorSignal>> executors_;
};

namespace contexts {
Context::SharedPtr get_global_default_context();
}  // namespace contexts

}  // namespace rclcpp

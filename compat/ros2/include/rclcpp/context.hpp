// The state of one initialisation of the client library.
#pragma once

#include <atomic>
#include <functional>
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

// A callback registered with a context: it runs while the registration lives.
struct ShutdownCallbackHandle {
  using ShutdownCallbackType = std::function<void()>;
  std::weak_ptr<ShutdownCallbackType> callback;
};
using PreShutdownCallbackHandle = ShutdownCallbackHandle;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using SharedPtr = std::shared_ptr<Context>;
  using PreShutdownCallback = PreShutdownCallbackHandle::ShutdownCallbackType;

  Context();
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Parses the ROS arguments of the command line. Throws ContextAlreadyInitialized while
  // the context is valid; works again after shutdown.
  virtual void init(int argc, char const* const* argv,
                    const InitOptions& init_options = InitOptions());
  bool is_valid() const { return valid_; }
  // Runs the pre-shutdown callbacks in the order they were added, the context still valid,
  // then invalidates it and wakes every executor; false when it was not valid. One shutdown at
  // a time: a second one waits for the first and answers false. A callback must not shut the
  // context down itself.
  virtual bool shutdown(const std::string& reason);
  PreShutdownCallbackHandle add_pre_shutdown_callback(PreShutdownCallback callback);
  // False when the callback was not registered (or already removed).
  bool remove_pre_shutdown_callback(const PreShutdownCallbackHandle& callback_handle);
  std::string shutdown_reason() const;
  const InitOptions& get_init_options() const { return init_options_; }

 private:
  friend struct ros2_compat::ContextAccess;
  struct State;

  std::atomic_bool valid_{false};
  std::mutex shutdown_mutex_;  // held for the whole of a shutdown
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PreShutdownCallback>> pre_shutdown_callbacks_;
  InitOptions init_options_;
  std::string shutdown_reason_;
  std::shared_ptr<const State> state_;
  std::vector<std::weak_ptr<ros2_compat::ExecutorSignal>> executors_;
};

namespace contexts {
Context::SharedPtr get_global_default_context();
}  // namespace contexts

}  // namespace rclcpp

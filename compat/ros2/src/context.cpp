/*
 * Manages the life of a context: init parses the arguments and creates the transport, and shutdown
 * runs callbacks, closes the transport and wakes the executors. The fields are guarded by one
 * mutex, while a second one lets a single shutdown run at a time. The free functions apply the
 * same steps to a process-wide default context and tie the signal handlers to it.
 */
#include "rclcpp/context.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "context_access.h"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/utilities.hpp"
#include "signal_handler.h"

namespace rclcpp {

Context::Context() = default;

Context::~Context() { shutdown("context destroyed"); }

void Context::init(int argc, char const* const* argv, const InitOptions& init_options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (valid_) throw ContextAlreadyInitialized();
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The new state is built completely before any member changes, so a parse or transport error
  // leaves the context as it was.
  auto state = std::make_shared<State>();
  state->global_arguments = ros2_compat::ParseRosArguments(args, true);
  state->transport = ros2_compat::CreateTransport();
  state_ = std::move(state);
  init_options_ = init_options;
  shutdown_reason_.clear();
  valid_ = true;
}

// Returns false if the context is not valid. A second caller waits for the first to finish and
// then gets false.
bool Context::shutdown(const std::string& reason) {
  const std::lock_guard<std::mutex> one_at_a_time(shutdown_mutex_);
  std::vector<std::shared_ptr<PreShutdownCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return false;
    callbacks = pre_shutdown_callbacks_;
  }
  // Callbacks run on a copy and without mutex_, while the context is still valid, so they may add
  // or remove callbacks. Calling shutdown on this context from one would deadlock on
  // shutdown_mutex_.
  for (const auto& callback : callbacks) (*callback)();
  std::vector<std::weak_ptr<ros2_compat::ExecutorSignal>> executors;
  std::shared_ptr<const State> state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the executors are woken, so that they find the context invalid when they
    // look.
    valid_ = false;
    shutdown_reason_ = reason;
    executors = executors_;
    state = state_;
  }
  state->transport->Shutdown();
  for (const auto& weak : executors) {
    if (auto signal = weak.lock()) signal->NotifyAll();
  }
  return true;
}

PreShutdownCallbackHandle Context::add_pre_shutdown_callback(PreShutdownCallback callback) {
  auto shared = std::make_shared<PreShutdownCallback>(std::move(callback));
  std::lock_guard<std::mutex> lock(mutex_);
  pre_shutdown_callbacks_.push_back(shared);
  return PreShutdownCallbackHandle{shared};
}

bool Context::remove_pre_shutdown_callback(const PreShutdownCallbackHandle& callback_handle) {
  // The handle holds a weak reference, so one whose callback is already gone simply gives false.
  const std::shared_ptr<PreShutdownCallback> callback = callback_handle.callback.lock();
  if (!callback) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found =
      std::find(pre_shutdown_callbacks_.begin(), pre_shutdown_callbacks_.end(), callback);
  if (found == pre_shutdown_callbacks_.end()) return false;
  pre_shutdown_callbacks_.erase(found);
  return true;
}

std::string Context::shutdown_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

namespace contexts {

Context::SharedPtr get_global_default_context() {
  static const Context::SharedPtr context = std::make_shared<Context>();
  return context;
}

}  // namespace contexts

void init(int argc, char const* const argv[], const InitOptions& init_options,
          SignalHandlerOptions signal_handler_options) {
  contexts::get_global_default_context()->init(argc, argv, init_options);
  // Reached only if init did not throw.
  ros2_compat::InstallSignalHandlers(signal_handler_options);
}

bool ok(Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  return context->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string& reason) {
  const auto global = contexts::get_global_default_context();
  if (!context) context = global;
  const bool result = context->shutdown(reason);
  // Handlers are removed along with the default context only, even if it was already shut down.
  if (context == global) ros2_compat::UninstallSignalHandlers();
  return result;
}

}  // namespace rclcpp

namespace ros2_compat {

std::shared_ptr<const rclcpp::Context::State> ContextAccess::State(const rclcpp::Context& context) {
  std::lock_guard<std::mutex> lock(context.mutex_);
  // shutdown leaves state_ in place, so only a context that was never initialised throws here.
  if (!context.state_) throw std::runtime_error("the context has never been initialised");
  return context.state_;
}

void ContextAccess::AddExecutor(rclcpp::Context& context, std::weak_ptr<ExecutorSignal> signal) {
  std::lock_guard<std::mutex> lock(context.mutex_);
  // Expired executors are dropped on each addition, which keeps the list from growing as executors
  // come and go.
  context.executors_.erase(std::remove_if(context.executors_.begin(), context.executors_.end(),
                                          [](const auto& weak) { return weak.expired(); }),
                           context.executors_.end());
  context.executors_.push_back(std::move(signal));
}

}  // namespace ros2_compat

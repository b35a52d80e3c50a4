// Initialisation and shutdown of the client library.
#pragma once

#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp {

enum class SignalHandlerOptions { All, SigInt, SigTerm, None };

// Initialises the global context and installs the chosen signal handlers: SIGINT and SIGTERM
// then shut the context down, which ends spinning.
void init(int argc, char const* const argv[], const InitOptions& init_options = InitOptions(),
          SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

bool ok(Context::SharedPtr context = nullptr);

// Shuts the context (by default the global one) down; for the global one it also removes
// the signal handlers.
bool shutdown(Context::SharedPtr context = nullptr,
              const std::string& reason = "user called rclcpp::shutdown()");

}  // namespace rclcpp

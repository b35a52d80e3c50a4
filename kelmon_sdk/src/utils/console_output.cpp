/*
 * Routes log lines to a function the program may install, or to the standard streams while there
 * is none. makeConsoleLogger builds loggers on a sink that looks the function up for each line, so
 * setConsoleOutput also affects loggers that exist already.
 */
#include "utils/console_output.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "kelmon_sdk/console_output.h"

namespace tarvo {
namespace {

std::atomic<ConsoleOutput> console_output{nullptr};

// Each line to the program's console output when it has one, else to standard output.
class ConsoleSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // changes it. base_sink holds its mutex here, so the output must not log through this sink.
    const ConsoleOutput output = console_output.load();
    if (output == nullptr) {
      console_.log(msg);
      return;
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string_view text(line.data(), line.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // `text` points into the local buffer and is valid only during the call.
    output(static_cast<int>(msg.level), text);
  }

  void flush_() override {
    if (console_output.load() == nullptr) console_.flush();
  }

  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    // The inner sink formats its own lines and needs a copy, as the base takes ownership of the
    // original.
    console_.set_formatter(formatter->clone());
    base_sink::set_formatter_(std::move(formatter));
  }

  void set_pattern_(const std::string& pattern) override {
    set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern));
  }

 private:
  spdlog::sinks::stdout_color_sink_mt console_{spdlog::color_mode::automatic};
};

}  // namespace

void setConsoleOutput(ConsoleOutput output) { console_output.store(output); }

namespace internal {

std::shared_ptr<spdlog::logger> makeConsoleLogger(const std::string& name) {
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<ConsoleSink>());
  spdlog::initialize_logger(logger);
  return logger;
}

// Writes past the loggers, so reporting a logging error does not start another log call.
void reportLogError(const std::string& message) {
  constexpr std::string_view kPrefix = "[*** LOG ERROR ***][SDK error handler] ";
  if (const ConsoleOutput output = console_output.load()) {
    output(static_cast<int>(spdlog::level::err), std::string(kPrefix) + message);
    return;
  }
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kPrefix.size()), kPrefix.data(),
               message.c_str());
}

}  // namespace internal
}  // namespace tarvo

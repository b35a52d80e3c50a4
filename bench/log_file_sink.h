// Sends the node logger's lines to a temporary file for the length of a benchmark run, so that
// the lines are formatted and written as in the node, without flooding the console.
#pragma once

#include <spdlog/sinks/basic_file_sink.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include "vardek_machine/logger.h"

namespace bench_support {

class LogFileSink {
 public:
  // "<temp>/<name>_<pid>.log", named on standard error.
  explicit LogFileSink(const std::string& name)
      : file_(std::filesystem::temp_directory_path() /
              (name + "_" + std::to_string(::getpid()) + ".log")),
        sink_(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_.string(), true)) {
    vardek::Logger::Instance().AddSink(sink_);
    std::cerr << "INFO lines go to " << file_ << "\n";
  }
  ~LogFileSink() {
    vardek::Logger::Instance().Flush();
    vardek::Logger::Instance().RemoveSink(sink_);
    std::filesystem::remove(file_);
  }
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 private:
  std::filesystem::path file_;
  spdlog::sink_ptr sink_;
};

}  // namespace bench_support

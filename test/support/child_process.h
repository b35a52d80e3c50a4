// Runs a program in a child process with a chosen environment and captures its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;
  bool interrupted = false;  // SIGINT was sent while the child still ran
  // From SIGINT to the child's end; negative when no SIGINT went.
  std::chrono::milliseconds interrupt_to_end{-1};
  std::string out;
  std::string err;
};

struct ChildOptions {
  // Variables set for the child; std::nullopt removes a variable the parent has.
  std::map<std::string, std::optional<std::string>> environment;
  // Start from an empty environment instead of the parent's.
  bool clear_environment = false;
  std::chrono::milliseconds timeout{20000};
  // The child's standard output goes to a pipe that is never read: once the pipe is full, the
  // child's writes to it block. ChildResult::out stays empty.
  bool leave_output_unread = false;
  // With leave_output_unread: the pipe is full before the child starts, so that its first write
  // to standard output blocks.
  bool fill_output_first = false;
  // The pipe's reading end is closed once this text has appeared on the child's standard output:
  // later writes find no reader.
  std::optional<std::string> close_output_after;
  // The child starts without a standard output (descriptor 1 closed).
  bool no_output = false;
  // Standard output on this file instead of a pipe (/dev/null, /dev/full, ...), opened for
  // writing; ChildResult::out stays empty.
  std::optional<std::filesystem::path> output_file;
  // The same as leave_output_unread, fill_output_first and output_file for standard error.
  bool leave_error_unread = false;
  bool fill_error_first = false;
  std::optional<std::filesystem::path> error_file;
  // Standard error on standard output's descriptor, wherever that goes (2>&1);
  // ChildResult::err stays empty.
  bool error_to_output = false;
  // When set, SIGINT goes to the child `interrupt_delay` after this text first appears on its
  // standard output.
  std::optional<std::string> interrupt_after_output;
  std::chrono::milliseconds interrupt_delay{0};
  // When set, SIGINT goes to the child once this answers true; it is asked every 20 ms.
  std::function<bool()> interrupt_when;
  // The child's working directory; empty keeps the parent's.
  std::filesystem::path working_directory;
  // Called with the child's process id once it has started, then with each piece of its
  // standard output as it arrives; both on the thread that runs RunChild.
  std::function<void(pid_t)> on_started;
  std::function<void(const std::string&)> on_output;
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

}  // namespace test_support

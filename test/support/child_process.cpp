/*
 * Starts a program with posix_spawn and watches it from one poll loop until the watched pipes have
 * closed and the child has ended, or the deadline passes. BuildEnvironment and PointerArray
 * prepare what the child gets; FillPipe can clog a pipe beforehand. The loop polls standard
 * output, standard error and a pidfd, and on the same thread sends SIGINT, passes output on and
 * kills a child that overruns. The child is reaped after the loop, so its pid stays valid for kill
 * throughout.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

// The parent's variables come first and the options are laid over them, so an option wins over a
// variable of the same name. Entries split at the first '=': "A=b=c" gives A the value "b=c"; an
// entry without '=' is dropped.
std::vector<std::string> BuildEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> variables;
  if (!options.clear_environment) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into texts, which must stay alive and unchanged until posix_spawn has
// returned; the closing null marks the end of the list.
std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Writes into the pipe until it takes no more; the descriptor is left blocking, as the child
// gets it.
void FillPipe(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  // A non-blocking pipe write of up to PIPE_BUF bytes (4096 on Linux) goes in whole or not at all,
  // so single bytes then fill the room that no longer fits a block.
  while (write(descriptor, block.data(), block.size()) > 0) {
  }
  while (write(descriptor, block.data(), 1) > 0) {
  }
  // The child's copy shares these status flags: with O_NONBLOCK left on, its write would fail with
  // EAGAIN instead of blocking.
  fcntl(descriptor, F_SETFL, flags);
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  if (options.fill_output_first) FillPipe(out_pipe[1]);
  if (options.fill_error_first) FillPipe(err_pipe[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.no_output) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else if (options.output_file) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_file->c_str(),
                                     O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  // File actions run in the order they are added, so standard output must be in place before it is
  // duplicated here. Files are opened before the directory change, so their relative paths start
  // from the parent's directory.
  if (options.error_to_output) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else if (options.error_file) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file->c_str(), O_WRONLY,
                                     0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  }
  // Nothing else of this process reaches the child: a socket it inherited would outlive the
  // parent's close (a listener the parent closes would go on taking connections).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = BuildEnvironment(options);
  auto argv = PointerArray(argv_texts);
  auto envp = PointerArray(env_texts);

  pid_t pid = 0;
  const int spawn_error =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or its reads would never see the end of the pipes.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawn_error != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawn_error));
  }
  if (options.on_started) options.on_started(pid);

  ChildResult result;
  // Counted from after on_started, so the callback's own run time is not charged to the child.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::optional<std::chrono::steady_clock::time_point> interrupt_at;
  std::chrono::steady_clock::time_point interrupted_at;
  // Readable once the child has ended; without it, the end of both pipes stands for the end.
  const int child_end = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = child_end < 0;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {child_end, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // A pipe that is not read stays open, unwatched, until the child has ended.
  const bool unwatched[2] = {
      options.leave_output_unread || options.no_output || options.output_file.has_value(),
      options.leave_error_unread || options.error_to_output || options.error_file.has_value()};
  for (int i = 0; i < 2; ++i) {
    if (!unwatched[i]) continue;
    // poll skips negative descriptors and reports no events for them, so -1 takes an entry out of
    // the loop.
    fds[i].fd = -1;
    --open_count;
  }
  while (open_count > 0 || !ended) {
    const auto now = std::chrono::steady_clock::now();
    if (options.interrupt_after_output && !interrupt_at &&
        result.out.find(*options.interrupt_after_output) != std::string::npos) {
      interrupt_at = now + options.interrupt_delay;
    }
    if (options.interrupt_when && !interrupt_at && options.interrupt_when()) interrupt_at = now;
    if (interrupt_at && !result.interrupted && now >= *interrupt_at) {
      result.interrupted = kill(pid, SIGINT) == 0;
      interrupted_at = std::chrono::steady_clock::now();
    }
    // Sleeps until the next thing due: the deadline, a pending SIGINT or the next question to
    // interrupt_when. With 20000 ms left and a SIGINT due in 50 ms, poll waits at most 50 ms.
    auto wake = deadline;
    if (interrupt_at && !result.interrupted) wake = std::min(wake, *interrupt_at);
    if (options.interrupt_when && !interrupt_at) wake = std::min(wake, now + kInterruptPoll);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    if (now >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A negative timeout would make poll wait without limit; left is negative when kill failed and
    // interrupt_at has passed.
    if (poll(fds, 3, static_cast<int>(std::max<int64_t>(left.count(), 0))) < 0 && errno != EINTR) {
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ended = true;
      close(fds[2].fd);
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 0 && options.on_output)
          options.on_output(std::string(buffer, static_cast<size_t>(n)));
        // The whole output so far is searched, because the text may arrive split over two reads.
        if (i == 0 && options.close_output_after &&
            result.out.find(*options.close_output_after) != std::string::npos) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Also reaps a child just killed for its timeout, which then usually shows exit_code -1 and
  // signal 9.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (unwatched[0]) close(out_pipe[0]);
  if (unwatched[1]) close(err_pipe[0]);
  if (result.interrupted) {
    result.interrupt_to_end = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - interrupted_at);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace test_support

// The logger on a terminal from the background: with `stty tostop`, a process that writes to its
// terminal from a background process group is stopped by SIGTTOU unless it ignores the signal.
// The probe runs so, in a session of its own on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kProbeStopped = 100;  // the session leader's status for a probe that stopped

struct TerminalRun {
  int status = -1;  // of the session leader: the probe's exit status, or kProbeStopped
  std::string output;
  bool timed_out = false;
};

// Runs the probe with `args` in a background process group of a new session whose controlling
// terminal is a pseudo-terminal with TOSTOP set; the probe's standard output and error are that
// terminal.
TerminalRun RunInTheBackgroundOfATerminal(const std::vector<std::string>& args) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  char slave[128];
  if (ptsname_r(master, slave, sizeof slave) != 0) return run;

  // Everything the processes need is made before the fork: after it, only calls that are safe
  // in the child of a threaded process.
  std::vector<std::string> argv_texts{LOGGER_PROBE};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = {"SPDLOG_STDOUT=true", "SPDLOG_SYSTEMD=false",
                                        "SPDLOG_LEVEL=info"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("SPDLOG_", 0) != 0) env_texts.push_back(text);
  }
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  const pid_t leader = fork();
  if (leader == 0) {
    setsid();
    const int terminal = open(slave, O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(120);
    termios settings{};
    tcgetattr(terminal, &settings);
    settings.c_lflag |= TOSTOP;
    tcsetattr(terminal, TCSANOW, &settings);
    const pid_t probe = fork();
    if (probe == 0) {
      setpgid(0, 0);  // not the terminal's foreground group
      dup2(terminal, STDOUT_FILENO);
      dup2(terminal, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    setpgid(probe, probe);
    int status = 0;
    while (waitpid(probe, &status, WUNTRACED) < 0) {
    }
    if (WIFSTOPPED(status)) {
      kill(probe, SIGKILL);
      _exit(kProbeStopped);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 121);
  }
  // A guard against a process that never ends, not a speed limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(leader, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(leader, SIGKILL);
      waitpid(leader, &status, 0);
      run.timed_out = true;
      break;
    }
    pollfd readable{master, POLLIN, 0};
    if (poll(&readable, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  for (char buffer[4096];;) {  // what came before the end; EIO once no one holds the terminal
    pollfd readable{master, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST(LoggerTerminal, WritingFromTheBackgroundUnderTostopStopsNothing) {
  const TerminalRun run = RunInTheBackgroundOfATerminal({"count", "3"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_NE(run.status, kProbeStopped) << "SIGTTOU stopped the probe";
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("  3 [INFO] line 3"), std::string::npos) << run.output;
}

}  // namespace

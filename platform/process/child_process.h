// Child processes started without a shell: the executable, its arguments and
// its whole environment are handed to the kernel as vectors, so no character
// of a file name can change the command.
//
//   auto output = ChildProcessPipe::make();            // read end non-blocking
//   ChildProcessLaunch launch{"/usr/bin/ffprobe", {"-v", "error", path}, {"LANG=C"}};
//   launch.standardOutput = output->writeEnd.get();
//   auto child = ChildProcess::launch(launch);          // errno on failure
//   output->writeEnd.reset();                           // the child holds its own copy
//   std::optional<int> status = (*child)->waitForTermination();
//
// The child starts with standard input from /dev/null (or a given descriptor),
// standard output and error on the given descriptors, every other descriptor closed, the default
// signal mask and handlers, and the working directory when one is given.
// It runs in a process group of its own and is killed (SIGKILL) when this
// process ends, however it ends: it is started from one thread that lives as
// long as the process, whose end sends it its parent-death signal.
// The child is reached through a pidfd, so a signal sent after it was reaped
// never lands on another process that reuses its process id.
//
// Thread rule: every member of `ChildProcess` may be called from any thread;
// `waitForTermination` blocks and delivers the status once. Ownership rule:
// a `ChildProcess` owns the pidfd; share it with `std::shared_ptr` between the
// waiter and whoever signals the child.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"

namespace korvello {

// A pipe that carries a child's output to us. Both ends are close-on-exec and
// above the three standard descriptors; our read end is non-blocking, the
// child's write end blocks as a child expects.
struct ChildProcessPipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;

  // The errno of the failed call on failure; nothing stays open then.
  [[nodiscard]] static std::expected<ChildProcessPipe, int> make();
};

struct ChildProcessLaunch {
  std::string executablePath;
  // Passed after the executable's path, which is the child's argv[0].
  std::vector<std::string> arguments;
  // The complete environment, "NAME=value" each; nothing is inherited.
  std::vector<std::string> environment;
  std::optional<std::string> workingDirectory;
  // The descriptor that becomes the child's standard input; -1 gives it
  // /dev/null.
  int standardInput = -1;
  // Descriptors that become the child's standard output and error.
  int standardOutput = -1;
  int standardError = -1;
};

class ChildProcess {
public:
  // Starts the child. Fails with the errno of the refused step (EINVAL for a
  // text holding a NUL byte or an environment entry without a name); nothing
  // runs then.
  [[nodiscard]] static std::expected<std::shared_ptr<ChildProcess>, int> launch(const ChildProcessLaunch& launch);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t processIdentifier() const { return pid_; }
  // False once the child has ended, reaped or not.
  bool isRunning() const;
  // Sends `signal` to this child only; false when it has ended and been
  // reaped or the signal could not be sent.
  bool sendSignal(int signal) const;
  // Blocks until the child has ended and reaps it. Returns the exit code, or
  // the number of the signal that ended it; nothing when the status cannot be
  // obtained (it was already delivered, or waiting failed).
  std::optional<int> waitForTermination();

private:
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  const pid_t pid_;
  const UniqueFd pidfd_;
};

}  // namespace korvello

#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/eintr.h"

namespace korvello {
namespace {

// A descriptor at 3 or above: below that, dup2 onto the standard descriptors
// in the child could overwrite one source with another.
std::expected<UniqueFd, int> aboveStandardDescriptors(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

class SpawnFileActions {
public:
  SpawnFileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  int error() const { return error_; }

private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

class SpawnAttributes {
public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }
  int error() const { return error_; }

private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

}  // namespace

std::expected<ChildProcessPipe, int> ChildProcessPipe::make() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  auto safeRead = aboveStandardDescriptors(std::move(readEnd));
  if (!safeRead) return std::unexpected(safeRead.error());
  auto safeWrite = aboveStandardDescriptors(std::move(writeEnd));
  if (!safeWrite) return std::unexpected(safeWrite.error());
  // Only our end: the two ends are separate open files, so the child's stays
  // blocking.
  const int flags = ::fcntl(safeRead->get(), F_GETFL);
  if (flags < 0) return std::unexpected(errno);
  if (::fcntl(safeRead->get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return ChildProcessPipe{std::move(*safeRead), std::move(*safeWrite)};
}

std::expected<std::shared_ptr<ChildProcess>, int> ChildProcess::launch(const ChildProcessLaunch& launch) {
  if (launch.executablePath.empty() || holdsNul(launch.executablePath)) return std::unexpected(EINVAL);
  if (launch.standardOutput < 0 || launch.standardError < 0) return std::unexpected(EBADF);
  std::vector<char*> argv;
  argv.reserve(launch.arguments.size() + 2);
  argv.push_back(const_cast<char*>(launch.executablePath.c_str()));
  for (const std::string& argument : launch.arguments) {
    if (holdsNul(argument)) return std::unexpected(EINVAL);
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(launch.environment.size() + 1);
  for (const std::string& entry : launch.environment) {
    // "=value" or a bare word would reach the child as something other than
    // the variable the caller meant.
    const auto equals = entry.find('=');
    if (holdsNul(entry) || equals == std::string::npos || equals == 0) return std::unexpected(EINVAL);
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  if (launch.workingDirectory && holdsNul(*launch.workingDirectory)) return std::unexpected(EINVAL);

  SpawnFileActions actions;
  if (actions.error() != 0) return std::unexpected(actions.error());
  int error = launch.standardInput < 0
                  ? ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0)
                  : ::posix_spawn_file_actions_adddup2(actions.get(), launch.standardInput, STDIN_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), launch.standardOutput, STDOUT_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), launch.standardError, STDERR_FILENO);
  // Descriptors of other threads that are not close-on-exec yet (and any the
  // libraries forgot) never reach the child.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (error == 0 && launch.workingDirectory) {
    error = ::posix_spawn_file_actions_addchdir_np(actions.get(), launch.workingDirectory->c_str());
  }
  if (error != 0) return std::unexpected(error);

  SpawnAttributes attributes;
  if (attributes.error() != 0) return std::unexpected(attributes.error());
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  sigset_t allSignals;
  sigfillset(&allSignals);
  // sigfillset leaves out the two real-time signals the C library keeps for
  // itself, and posix_spawn then hands them to the program ignored; naming
  // them in the set resets them to their default as well.
  for (int signal = SIGRTMIN - 2; signal < SIGRTMIN; ++signal) {
    allSignals.__val[(signal - 1) / (8 * sizeof(unsigned long))] |= 1UL << ((signal - 1) % (8 * sizeof(unsigned long)));
  }
  error = ::posix_spawnattr_setsigmask(attributes.get(), &emptyMask);
  // Ignored signals stay ignored across exec unless reset here.
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
  if (error == 0) error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error != 0) return std::unexpected(error);

  pid_t pid = -1;
  error = ::posix_spawn(&pid, launch.executablePath.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) return std::unexpected(error);

  // The child is ours and not reaped yet, so its id cannot have been reused.
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int openError = errno;
    ::kill(pid, SIGKILL);
    retryingOnInterrupt([&] { return ::waitpid(pid, nullptr, 0); });
    return std::unexpected(openError);
  }
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, UniqueFd(pidfd)));
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::isRunning() const {
  // A pidfd becomes readable when its process ends.
  pollfd entry{pidfd_.get(), POLLIN, 0};
  const int ready = retryingOnInterrupt([&] { return ::poll(&entry, 1, 0); });
  return ready == 0;
}

bool ChildProcess::sendSignal(int signal) const {
  return ::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0;
}

std::optional<int> ChildProcess::waitForTermination() {
  siginfo_t info{};
  if (retryingOnInterrupt([&] { return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()),
                                                &info, WEXITED); }) != 0) {
    return std::nullopt;
  }
  // An exit gives its code; a signal its number, as the status reads elsewhere.
  return info.si_status;
}

}  // namespace korvello

#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
// glibc 2.36's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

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

// The kernel's signal set, which the raw calls below take whole: glibc's own
// calls leave out the two signals it keeps for itself.
using KernelSignalSet = std::uint64_t;
constexpr KernelSignalSet kAllSignals = ~KernelSignalSet{0};
constexpr KernelSignalSet kNoSignals = 0;

int setThreadSignalMask(const KernelSignalSet* mask, KernelSignalSet* previous) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, previous, sizeof(KernelSignalSet)));
}

// Everything the child needs, made before it exists: between vfork and exec
// it shares our memory and may only make system calls.
struct SpawnPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int standardInput;  // -1: /dev/null
  int standardOutput;
  int standardError;
  const char* workingDirectory;  // null: ours
  pid_t parent;
  volatile int error;  // written by the child when a step fails
};

[[noreturn]] void failInChild(SpawnPlan& plan, int error) {
  plan.error = error;
  ::_exit(127);
}

// `target` becomes a copy of `source`; the same descriptor only loses
// close-on-exec.
bool dupInChild(int source, int target) {
  if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(source, target) == target;
}

// Runs in the child, all signals blocked, until exec.
[[noreturn]] void becomeChild(SpawnPlan& plan) {
  // Handlers are ours and would run on our memory; an ignored signal would
  // stay ignored across exec.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &byDefault, nullptr);
  }
  // A group of its own, so that the whole of what it starts can be signalled
  // together and a terminal's signals meant for us do not reach it; and the
  // end of the launching thread, which lives as long as the process, kills it.
  if (::setpgid(0, 0) != 0) failInChild(plan, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) failInChild(plan, errno);
  // We may have died before the signal was armed: then nobody is left to stop it.
  if (::getppid() != plan.parent) failInChild(plan, ESRCH);
  if (plan.standardInput < 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0) failInChild(plan, errno);
    if (devNull != STDIN_FILENO && (::dup2(devNull, STDIN_FILENO) != STDIN_FILENO || ::close(devNull) != 0)) {
      failInChild(plan, errno);
    }
  } else if (!dupInChild(plan.standardInput, STDIN_FILENO)) {
    failInChild(plan, errno);
  }
  if (!dupInChild(plan.standardOutput, STDOUT_FILENO)) failInChild(plan, errno);
  if (!dupInChild(plan.standardError, STDERR_FILENO)) failInChild(plan, errno);
  // Descriptors of other threads that are not close-on-exec yet (and any the
  // libraries forgot) never reach the child.
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) failInChild(plan, errno);
  if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) != 0) failInChild(plan, errno);
  if (setThreadSignalMask(&kNoSignals, nullptr) != 0) failInChild(plan, errno);
  ::execve(plan.path, plan.argv, plan.envp);
  failInChild(plan, errno);
}

// The child's pid, or the errno of the step that failed (the child is reaped then).
std::expected<pid_t, int> spawnChild(SpawnPlan& plan) {
  // Blocked until the child has its own handlers: a signal taken between
  // vfork and exec would run one of ours in the child, on our memory.
  KernelSignalSet previous = 0;
  if (setThreadSignalMask(&kAllSignals, &previous) != 0) return std::unexpected(errno);
  plan.parent = ::getpid();
  plan.error = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) becomeChild(plan);
  const int forkError = errno;
  setThreadSignalMask(&previous, nullptr);
  if (pid < 0) return std::unexpected(forkError);
  if (plan.error != 0) {
    retryingOnInterrupt([&] { return ::waitpid(pid, nullptr, 0); });
    return std::unexpected(static_cast<int>(plan.error));
  }
  return pid;
}

// The one thread that starts children. A child's parent-death signal comes
// when the thread that started it ends, not the process; the pool threads
// end when idle, so children are started here, on a thread that ends only
// with the process.
class ChildLauncher {
public:
  static ChildLauncher& shared() {
    static ChildLauncher* launcher = new ChildLauncher();  // outlives every caller, at exit too
    return *launcher;
  }

  std::expected<pid_t, int> spawn(SpawnPlan& plan) {
    std::packaged_task<std::expected<pid_t, int>()> job([&plan] { return spawnChild(plan); });
    std::future<std::expected<pid_t, int>> result = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result.get();
  }

private:
  ChildLauncher() {
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "child-launcher");
      for (;;) {
        std::packaged_task<std::expected<pid_t, int>()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<std::expected<pid_t, int>()>> jobs_;  // guarded by mutex_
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

  SpawnPlan plan{launch.executablePath.c_str(),
                 argv.data(),
                 envp.data(),
                 launch.standardInput,
                 launch.standardOutput,
                 launch.standardError,
                 launch.workingDirectory ? launch.workingDirectory->c_str() : nullptr,
                 0,
                 0};
  const std::expected<pid_t, int> spawned = ChildLauncher::shared().spawn(plan);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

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

/*
 * Runs one child process and returns its exit status, its standard output up to a limit, and the
 * last part of its standard error. `run` checks the limit, makes the pipes and starts `runChild`
 * under a cancellation handler. `runChild` launches the child, lets two detached readers feed
 * locked buffers, waits for the exit, stops the readers, drains what is left and only then decides
 * the outcome. A cancel goes through the shared `CancellationController`, which sends SIGTERM and,
 * after a delay, SIGKILL.
 */
#include "services/local_process/local_process_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/mutex.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "core/unique_fd.h"
#include "platform/process/child_process.h"

namespace korvello {

LocalProcessRunnerError::LocalProcessRunnerError(Case errorCase, std::int64_t byteCount, std::string message)
    : Error("LocalProcessRunnerError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase),
      byteCount_(byteCount) {}

// `maximumByteCount` is the limit that was passed, not the amount the process wrote.
LocalProcessRunnerError LocalProcessRunnerError::standardOutputLimitExceeded(std::int64_t maximumByteCount) {
  return {Case::standardOutputLimitExceeded, maximumByteCount,
          "The process wrote more than " + std::to_string(maximumByteCount) + " bytes to standard output."};
}

LocalProcessRunnerError LocalProcessRunnerError::launchFailed() {
  return {Case::launchFailed, 0, "The process could not be started."};
}

LocalProcessRunnerError LocalProcessRunnerError::terminationUnavailable() {
  return {Case::terminationUnavailable, 0, "The end of the process was not observed."};
}

namespace {

constexpr std::size_t kReadChunkByteCount = 32'768;
constexpr auto kEmptyPipePause = std::chrono::milliseconds(2);
// The time a cancelled child has between SIGTERM and SIGKILL.
constexpr auto kForceKillDelay = std::chrono::seconds(2);

// `bytes` is filled only for `chunk`.
struct ReadResult {
  enum class Kind { chunk, endOfStream, wouldBlock };
  Kind kind = Kind::endOfStream;
  std::string bytes;
};

// Makes one successful read of at most `maximumByteCount` bytes. The count must be positive, since
// a zero-length read returns 0 and would be taken for the end of the stream.
ReadResult readChunk(int fd, std::size_t maximumByteCount) {
  std::string buffer(maximumByteCount, '\0');
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      buffer.resize(static_cast<std::size_t>(count));
      return {ReadResult::Kind::chunk, std::move(buffer)};
    }
    if (count == 0) return {ReadResult::Kind::endOfStream, {}};
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadResult::Kind::wouldBlock, {}};
    // Any other failure ends the stream as its end would.
    return {ReadResult::Kind::endOfStream, {}};
  }
}

using Sink = std::function<void(std::string_view)>;

// Waits until `fd` has something to read (or is closed) or `wakeFd` is
// signalled; true when woken.
bool waitUntilReadable(int fd, int wakeFd) {
  // The timeout of -1 means no limit, so a silent pipe is left only through `wakeFd`. `poll`
  // reports a hang-up even though only POLLIN is requested, which is how a closed pipe ends the
  // wait. If both descriptors are ready, the wake wins.
  pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll lets the next read decide.
    return ready > 0 && watched[1].revents != 0;
  }
}

// Runs in a reader task until the pipe ends or the task is cancelled. An
// empty pipe is waited on without spinning, so a quiet child costs us no
// CPU; the short pauses are the fallback when no wake descriptor exists.
Task<void> readContinuously(int fd, MonotonicClock* clock, Sink sink) {
  // Owned by the coroutine frame, so it stays open while the handler and the blocking wait below
  // use its number.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int wakeFd = wake.get();
  while (!isTaskCancelled()) {
    ReadResult result = readChunk(fd, kReadChunkByteCount);
    if (result.kind == ReadResult::Kind::endOfStream) co_return;
    if (result.kind == ReadResult::Kind::chunk) {
      sink(result.bytes);
      continue;
    }
    if (wake) {
      // A thread blocked in `poll` does not notice that its task was cancelled, so the handler
      // makes the second descriptor readable. Nothing reads the eventfd back to zero, so a cancel
      // that comes before `poll` starts still wakes it.
      Task<bool> waiting = withCancellationHandler(
          [wakeFd] {
            // An eventfd accepts only 8-byte values, hence the fixed-width type.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
          },
          [fd, wakeFd]() -> Task<bool> {
            bool woken = co_await runBlocking([fd, wakeFd] { return waitUntilReadable(fd, wakeFd); });
            co_return woken;
          });
      // Bytes still in the pipe are not read here; `drain` collects them after the reader has
      // ended.
      if (co_await std::move(waiting)) co_return;
      continue;
    }
    try {
      co_await sleepFor(*clock, kEmptyPipePause);
    } catch (const CancellationError&) {
      co_return;
    }
  }
}

// Stops at an empty pipe: a descendant that still holds the write end must
// not keep the run from completing once the child has ended.
void drain(int fd, std::int64_t budget, const Sink& sink) {
  while (budget > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(budget, kReadChunkByteCount));
    ReadResult result = readChunk(fd, wanted);
    if (result.kind != ReadResult::Kind::chunk) return;
    sink(result.bytes);
    budget -= static_cast<std::int64_t>(result.bytes.size());
  }
}

// Keeps the first `maximumByteCount` bytes and remembers whether more came. With a maximum of 10
// and 8 bytes stored, a chunk of 5 adds 2 and sets `overflowed`, while a chunk of 2 fills it
// exactly without overflow.
struct BoundedOutput {
  explicit BoundedOutput(std::int64_t maximum) : maximumByteCount(maximum) {}
  std::int64_t maximumByteCount;
  std::string storage;
  bool overflowed = false;  // never reset

  void append(std::string_view chunk) {
    if (chunk.empty()) return;
    const std::int64_t remaining = maximumByteCount - static_cast<std::int64_t>(storage.size());
    const auto length = static_cast<std::int64_t>(chunk.size());
    if (remaining >= 1) storage.append(chunk.substr(0, static_cast<std::size_t>(std::min(remaining, length))));
    // The rest is dropped; the run reports the overflow once the child ended.
    if (length > remaining) overflowed = true;
  }
};

// Keeps the newest bytes, dropping the oldest once the limit is reached.
struct DiagnosticTail {
  std::string storage;

  void append(std::string_view chunk) {
    constexpr auto limit = static_cast<std::size_t>(LocalProcessRunner::kMaximumDiagnosticByteCount);
    // The chunk alone fills the tail, so everything stored before it is replaced.
    if (chunk.size() >= limit) {
      storage.assign(chunk.substr(chunk.size() - limit));
      return;
    }
    // Removes just enough from the front: 10 bytes short of the limit, a chunk of 30 pushes out
    // 20. As the chunk is smaller than the limit here, the count cannot exceed what is stored.
    if (storage.size() + chunk.size() > limit) storage.erase(0, storage.size() + chunk.size() - limit);
    storage.append(chunk);
  }
};

// Orders cancellation against the launch and the end of one child: a cancel
// that comes first prevents the launch; one that comes later reaches the
// child, and only while it is registered and running.
class CancellationController : public std::enable_shared_from_this<CancellationController> {
public:
  explicit CancellationController(MonotonicClock& clock) : clock_(clock) {}

  enum class LaunchRefusal { cancelled, failed };

  // The lock is held from the check through the launch to the registration. A concurrent `cancel`
  // therefore either is seen here or waits and finds the registered child; without this it could
  // slip between the two and miss the child.
  std::expected<std::shared_ptr<ChildProcess>, LaunchRefusal> launch(const ChildProcessLaunch& launch) {
    return state_.withLock([&](State& state) -> std::expected<std::shared_ptr<ChildProcess>, LaunchRefusal> {
      if (state.cancellationRequested) return std::unexpected(LaunchRefusal::cancelled);
      auto child = ChildProcess::launch(launch);
      if (!child) return std::unexpected(LaunchRefusal::failed);
      state.process = *child;
      state.processIdentifier = (*child)->processIdentifier();
      return *child;
    });
  }

  // The cancellation handler: any thread, at most once per run.
  void cancel() {
    std::shared_ptr<ChildProcess> child;
    pid_t pid = 0;
    const bool reachable = state_.withLock([&](State& state) {
      state.cancellationRequested = true;
      if (!state.process || !state.processIdentifier || !state.process->isRunning()) return false;
      child = state.process;
      pid = *state.processIdentifier;
      return true;
    });
    if (!reachable) return;
    child->sendSignal(SIGTERM);

    // The task holds weak references, so a pending force-kill keeps neither the controller nor the
    // child alive. The clock is a plain pointer and must outlive the task.
    TaskHandle<void> forceKill = spawnDetached(
        TaskPriority::medium,
        [controller = weak_from_this(), weakChild = std::weak_ptr<ChildProcess>(child), pid,
         clock = &clock_]() -> Task<void> {
          try {
            co_await sleepFor(*clock, kForceKillDelay);
          } catch (const CancellationError&) {
          }
          // A cancelled sleep falls through its empty handler to this check, which keeps a
          // called-off task from killing early.
          if (isTaskCancelled()) co_return;
          std::shared_ptr<CancellationController> owner = controller.lock();
          std::shared_ptr<ChildProcess> target = weakChild.lock();
          if (owner && target) owner->forceKill(target, pid);
        });
    // The run may have finished since SIGTERM was sent. The new task is stored only if the same
    // child is still registered and running; otherwise it is handed back and cancelled at once.
    std::optional<TaskHandle<void>> superseded = state_.withLock([&](State& state) -> std::optional<TaskHandle<void>> {
      if (state.process == child && state.processIdentifier == pid && child->isRunning()) {
        return std::exchange(state.forceKillTask, forceKill);
      }
      return forceKill;
    });
    if (superseded) superseded->cancel();
  }

  // Unregisters the child; a pending force-kill is called off.
  void finish(const std::shared_ptr<ChildProcess>& child) {
    std::optional<TaskHandle<void>> forceKill = state_.withLock([&](State& state) -> std::optional<TaskHandle<void>> {
      if (!state.process || state.process != child) return std::nullopt;
      state.process.reset();
      state.processIdentifier.reset();
      return std::exchange(state.forceKillTask, std::nullopt);
    });
    if (forceKill) forceKill->cancel();
  }

private:
  // Two seconds may have changed everything, so registration, identifier and running state are
  // checked again before SIGKILL.
  void forceKill(const std::shared_ptr<ChildProcess>& child, pid_t pid) {
    const bool running = state_.withLock([&](State& state) {
      return state.process == child && state.processIdentifier == pid && child->isRunning();
    });
    if (running) child->sendSignal(SIGKILL);
  }

  struct State {
    std::shared_ptr<ChildProcess> process;  // absent before the launch and after the run
    std::optional<pid_t> processIdentifier;
    bool cancellationRequested = false;  // never reset
    std::optional<TaskHandle<void>> forceKillTask;
  };

  MonotonicClock& clock_;
  // No path holds this lock and a buffer's at once, and no signal is sent
  // with it held.
  Mutex<State, std::mutex> state_;
};

// Everything one run owns; lives in the run's frame.
struct RunContext {
  LocalProcessInvocation invocation;
  MonotonicClock* clock = nullptr;
  ChildProcessPipe output;
  ChildProcessPipe error;
  std::shared_ptr<CancellationController> controller;
  std::shared_ptr<Mutex<BoundedOutput, std::mutex>> outputBuffer;
  std::shared_ptr<Mutex<DiagnosticTail, std::mutex>> tailBuffer;
};

// The descriptors are borrowed: the context must keep both write ends open until the launch
// returns.
ChildProcessLaunch launchOf(const RunContext& context) {
  ChildProcessLaunch launch;
  launch.executablePath = context.invocation.executableURL.fileSystemPath();
  launch.arguments = context.invocation.arguments;
  for (const auto& [name, value] : context.invocation.environment) launch.environment.push_back(name + "=" + value);
  if (context.invocation.currentDirectoryURL) launch.workingDirectory = context.invocation.currentDirectoryURL->fileSystemPath();
  launch.standardOutput = context.output.writeEnd.get();
  launch.standardError = context.error.writeEnd.get();
  return launch;
}

// `fd` is borrowed as well; the caller must await the reader before closing it.
TaskHandle<void> startReader(int fd, MonotonicClock* clock, Sink sink) {
  return spawnDetached(TaskPriority::medium, [fd, clock, sink = std::move(sink)]() -> Task<void> {
    Task<void> reading = readContinuously(fd, clock, sink);
    co_await std::move(reading);
  });
}

Task<LocalProcessResult> runChild(RunContext& context) {
  auto launched = context.controller->launch(launchOf(context));
  if (!launched) {
    // Without a child nothing will use the pipes, so both are dropped before the throw.
    context.output = {};
    context.error = {};
    if (launched.error() == CancellationController::LaunchRefusal::cancelled) throw CancellationError();
    throw LocalProcessRunnerError::launchFailed();
  }
  std::shared_ptr<ChildProcess> child = std::move(*launched);
  // Only the child holds the write ends now, so its end ends the streams.
  context.output.writeEnd.reset();
  context.error.writeEnd.reset();

  auto outputBuffer = context.outputBuffer;
  auto tailBuffer = context.tailBuffer;
  Sink outputSink = [outputBuffer](std::string_view chunk) {
    outputBuffer->withLock([&](BoundedOutput& buffer) { buffer.append(chunk); });
  };
  Sink tailSink = [tailBuffer](std::string_view chunk) {
    tailBuffer->withLock([&](DiagnosticTail& buffer) { buffer.append(chunk); });
  };
  TaskHandle<void> outputReader = startReader(context.output.readEnd.get(), context.clock, outputSink);
  TaskHandle<void> errorReader = startReader(context.error.readEnd.get(), context.clock, tailSink);
  // The wait blocks a thread, so it goes through `runBlocking`. The captured `child` keeps the raw
  // pointer valid meanwhile.
  TaskHandle<std::optional<int>> waiter =
      spawnDetached(TaskPriority::medium, [child]() -> Task<std::optional<int>> {
        ChildProcess* process = child.get();
        std::optional<int> status = co_await runBlocking([process] { return process->waitForTermination(); });
        co_return status;
      });

  // The exit, not the end of the streams, decides when reading stops, since a descendant may hold
  // a write end open long after the child is gone.
  std::optional<int> status = co_await waiter.value();
  outputReader.cancel();
  errorReader.cancel();
  // Both readers must have ended before the drain: two readers on one pipe could store chunks out
  // of order, and the descriptors are closed soon after.
  co_await outputReader.value();
  co_await errorReader.value();

  const std::int64_t maximum = context.invocation.maximumStandardOutputByteCount;
  // The extra byte makes an overflow visible. With a maximum of 100 and nothing stored yet, 101
  // waiting bytes are read and the last one sets `overflowed`; a budget of 100 would miss it.
  drain(context.output.readEnd.get(), maximum + 1, outputSink);
  drain(context.error.readEnd.get(), LocalProcessRunner::kMaximumDiagnosticByteCount, tailSink);
  context.output.readEnd.reset();
  context.error.readEnd.reset();
  // Calls off a pending SIGKILL before the outcome is chosen, so the throws below cannot skip it.
  context.controller->finish(child);

  // The order sets the precedence: cancellation hides a missing status, which in turn hides an
  // overflow. A nonzero exit status is not an error here and is returned in the result.
  if (isTaskCancelled()) throw CancellationError();
  if (!status) throw LocalProcessRunnerError::terminationUnavailable();
  if (outputBuffer->withLock([](BoundedOutput& buffer) { return buffer.overflowed; })) {
    throw LocalProcessRunnerError::standardOutputLimitExceeded(maximum);
  }
  LocalProcessResult result;
  result.exitStatus = *status;
  result.standardOutput = outputBuffer->withLock([](BoundedOutput& buffer) { return buffer.storage; });
  result.diagnosticTail = tailBuffer->withLock([](DiagnosticTail& buffer) { return buffer.storage; });
  co_return result;
}

}  // namespace

LocalProcessRunner::LocalProcessRunner(MonotonicClock& clock) : clock_(clock) {}

Task<LocalProcessResult> LocalProcessRunner::run(LocalProcessInvocation invocation) {
  co_await hopTo(executor());
  // Copied now because `invocation` is moved into the context below, while the buffer still needs
  // the value.
  const std::int64_t maximum = invocation.maximumStandardOutputByteCount;
  // The drain reads one byte past the maximum, which must stay representable.
  if (maximum < 0 || maximum == std::numeric_limits<std::int64_t>::max()) {
    throw LocalProcessRunnerError::launchFailed();
  }
  auto output = ChildProcessPipe::make();
  if (!output) throw LocalProcessRunnerError::launchFailed();
  auto error = ChildProcessPipe::make();
  if (!error) throw LocalProcessRunnerError::launchFailed();

  RunContext context;
  context.invocation = std::move(invocation);
  context.clock = &clock_;
  context.output = std::move(*output);
  context.error = std::move(*error);
  context.controller = std::make_shared<CancellationController>(clock_);
  context.outputBuffer = std::make_shared<Mutex<BoundedOutput, std::mutex>>(maximum);
  context.tailBuffer = std::make_shared<Mutex<DiagnosticTail, std::mutex>>();

  // The handler owns a reference of its own to the controller, whereas `runChild` gets a plain
  // pointer into this frame, valid because the task is awaited before the frame ends.
  std::shared_ptr<CancellationController> controller = context.controller;
  RunContext* running = &context;
  Task<LocalProcessResult> registered =
      withCancellationHandler([controller] { controller->cancel(); }, [running] { return runChild(*running); });
  LocalProcessResult result = co_await std::move(registered);
  co_return result;
}

}  // namespace korvello

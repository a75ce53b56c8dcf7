/*
 * Runs real child processes, mostly small shell scripts written into a scratch directory, and
 * checks the status, outputs and errors that come back. A test either blocks on `run` until the
 * child has ended, or uses `start` for a detached task, acts on it while the child runs, and
 * collects it with `await`. Where the order of events matters, it is fixed by FIFOs and events and
 * not by sleeping: a child reports through a FIFO that it is ready, and the test then cancels or
 * releases it. Failures reach the test as exceptions, which `runnerError` and `cancelled` sort by
 * type.
 */
#include "services/local_process/local_process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
// glibc 2.36's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;
using korvello::testing::Event;
using std::chrono::steady_clock;

// Force-kill tasks may end a moment after their run: the clock lives as long
// as the program.
MonotonicClock& systemClock() {
  // Deliberately not deleted, so no destructor at program exit can take the clock from a
  // force-kill task that still refers to it.
  static auto* clock = new SystemContinuousClock;
  return *clock;
}

// The numbers of this process's open descriptors, as strings; empty when /proc cannot be read. Two
// results compare numbers, not what the descriptors refer to.
std::set<std::string> openDescriptors() {
  std::set<std::string> names;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return names;
  // The listing shows the descriptor it is read through as well. It is left out, since it is gone
  // again when the function returns.
  const int own = ::dirfd(directory);
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != std::to_string(own)) names.insert(name);
  }
  ::closedir(directory);
  return names;
}

// The first line a child writes into the FIFO at `path`; waits on the pipe,
// not on a clock. Empty when nothing came within ten seconds.
std::string readFifoLine(const std::string& path) {
  // With O_NONBLOCK the open returns at once although no writer is there yet; a blocking open
  // would hang for good if the child never came to write.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  std::string line;
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (steady_clock::now() < deadline) {
    pollfd entry{fd.get(), POLLIN, 0};
    // The one-second limit brings the loop back to its deadline. A timeout and an interrupted wait
    // both simply try again.
    if (::poll(&entry, 1, 1000) <= 0) continue;
    char c = 0;
    const ssize_t count = ::read(fd.get(), &c, 1);
    if (count == 1 && c == '\n') return line;
    if (count == 1) line.push_back(c);
  }
  // Past the deadline, whatever was read is returned, so a line whose newline did not come is
  // handed back in part.
  return line;
}

// Waits for the end of a process that is not our child.
bool waitForExit(pid_t pid) {
  // A pidfd becomes readable when the process ends and polling it does not reap, so the exit
  // status stays for the runner's own waiter. ESRCH means the process is already gone, which
  // counts as ended.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) return errno == ESRCH;
  pollfd entry{pidfd.get(), POLLIN, 0};
  return ::poll(&entry, 1, 10'000) == 1;
}

class LocalProcessRunnerTest : public ::testing::Test {
protected:
  LocalProcessRunnerTest() : directory_(PrivateScratchDirectory::create("local-process-runner-test")) {}

  std::string path(const std::string& name) const { return directory_.path() + "/" + name; }

  // A /bin/sh script the run starts directly (its first line names the shell).
  std::string script(const std::string& name, const std::string& body) {
    // The mode makes the file executable for the runner, which starts it directly and not as an
    // argument to a shell.
    const std::string file = path(name);
    UniqueFd fd = openFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    writeAll(fd.get(), "#!/bin/sh\n" + body + "\n", file);
    // Must be closed before the run: Linux refuses to execute a file that is still open for
    // writing (ETXTBSY).
    fd.close(file);
    return file;
  }

  // Create the FIFO before the child starts. A shell redirection to a missing path would make a
  // plain file, and the two sides would no longer wait for each other.
  std::string fifo(const std::string& name) {
    const std::string file = path(name);
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
    return file;
  }

  // The map is the child's whole environment, so scripts find `seq`, `head` or `touch` through the
  // PATH given here. The default maximum is 1,048,576 bytes.
  static LocalProcessInvocation invocation(const std::string& executable, std::int64_t maximum = 1 << 20,
                                           std::vector<std::string> arguments = {}) {
    LocalProcessInvocation invocation;
    invocation.executableURL = FileURL::file(executable);
    invocation.arguments = std::move(arguments);
    invocation.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
    invocation.maximumStandardOutputByteCount = maximum;
    return invocation;
  }

  // Blocks the test's thread until the run is over and lets its failure out as an exception. The
  // coroutine holds its own copy of the invocation.
  LocalProcessResult run(const LocalProcessInvocation& invocation) {
    return blockingWait([this, invocation]() -> Task<LocalProcessResult> {
      Task<LocalProcessResult> running = runner_.run(invocation);
      LocalProcessResult result = co_await std::move(running);
      co_return result;
    });
  }

  // The task refers to `runner` without owning it: await the handle before the runner goes out of
  // scope.
  TaskHandle<LocalProcessResult> start(const LocalProcessInvocation& invocation, LocalProcessRunner& runner) {
    return spawnDetached(TaskPriority::medium, [&runner, invocation]() -> Task<LocalProcessResult> {
      Task<LocalProcessResult> running = runner.run(invocation);
      LocalProcessResult result = co_await std::move(running);
      co_return result;
    });
  }

  static LocalProcessResult await(const TaskHandle<LocalProcessResult>& handle) {
    return blockingWait([handle]() -> Task<LocalProcessResult> {
      LocalProcessResult result = co_await handle.value();
      co_return result;
    });
  }

  // Empty when `work` succeeds. An exception of another type passes through and fails the test, so
  // a cancellation is not mistaken for a runner error.
  static std::optional<LocalProcessRunnerError> runnerError(const std::function<void()>& work) {
    try {
      work();
    } catch (const LocalProcessRunnerError& error) {
      return error;
    }
    return std::nullopt;
  }

  static bool cancelled(const std::function<void()>& work) {
    try {
      work();
    } catch (const CancellationError&) {
      return true;
    }
    return false;
  }

  // Declared before the runner, so it is destroyed after it.
  PrivateScratchDirectory directory_;
  LocalProcessRunner runner_{systemClock()};
};

TEST_F(LocalProcessRunnerTest, ReturnsStatusAndBothOutputsWithinTheirBounds) {
  std::string numbers;
  for (int i = 1; numbers.size() < 300'000; ++i) numbers += std::to_string(i) + "\n";
  numbers.resize(300'000);
  struct Case {
    std::string name;
    std::string body;
    std::int64_t maximum;
    int status;
    std::string output;
    std::string diagnostics;
  };
  // The maximum is inclusive: 70,000 bytes pass at 70,000. In `stderrTail` a maximum of 10 does no
  // harm, because standard error does not count towards it.
  const std::vector<Case> cases = {
      {"silent", "exit 0", 100, 0, "", ""},
      {"status3", "printf out; printf err >&2; exit 3", 100, 3, "out", "err"},
      {"exactMaximum", "head -c 70000 /dev/zero | tr '\\0' x", 70'000, 0, std::string(70'000, 'x'), ""},
      {"limitZero", "exit 0", 0, 0, "", ""},
      {"stderrTail", "seq 1 100000 | head -c 300000 >&2", 10, 0, "",
       numbers.substr(300'000 - LocalProcessRunner::kMaximumDiagnosticByteCount)},
      // Standard output closed at once; standard error is still read to the end.
      {"stdoutClosedEarly", "exec 1>&-; for i in $(seq 1 3000); do echo line$i >&2; done", 10, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalProcessResult result = run(invocation(script(c.name, c.body), c.maximum));
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardOutput, c.output);
    // The 3000 lines come to 25,893 bytes, well below the tail's bound, so the first line must
    // still be there.
    if (c.name == "stdoutClosedEarly") {
      EXPECT_THAT(result.diagnosticTail, ::testing::StartsWith("line1\nline2\n"));
      EXPECT_THAT(result.diagnosticTail, ::testing::EndsWith("line2999\nline3000\n"));
    } else {
      EXPECT_EQ(result.diagnosticTail, c.diagnostics);
    }
  }
  EXPECT_EQ(runner_.maximumDiagnosticByteCount(), 262'144);
}

TEST_F(LocalProcessRunnerTest, OutputBeyondTheMaximumFailsOnlyAfterTheChildEnded) {
  struct Case {
    std::string name;
    std::string output;  // shell producing the output
    std::int64_t maximum;
  };
  const std::vector<Case> cases = {
      {"onePastMaximum", "head -c 70001 /dev/zero", 70'000},
      {"anyByteAtZero", "printf x", 0},
      // Far more than a pipe holds: the excess is read and dropped, so the
      // child is never blocked on a full pipe.
      {"muchMore", "head -c 3000000 /dev/zero", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script touches this file after its output. A run that failed as soon as the maximum was
    // passed could return before the file exists.
    const std::string marker = path(c.name + ".ended");
    auto error = runnerError([&] { run(invocation(script(c.name, c.output + "; touch '" + marker + "'"), c.maximum)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, LocalProcessRunnerError::standardOutputLimitExceeded(c.maximum));
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "the child ran to its end";
  }
}

TEST_F(LocalProcessRunnerTest, ChildSeesExactlyItsEnvironmentNoInheritedDescriptorAndDefaultSignals) {
  // A descriptor of ours without close-on-exec must still not reach the child.
  UniqueFd leaked(::fcntl(STDERR_FILENO, F_DUPFD, 50));
  ASSERT_TRUE(leaked);
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, so without a reset in the child SIGUSR2 would
  // show as a set bit in its SigIgn mask.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);

  LocalProcessInvocation environment = invocation("/usr/bin/env");
  environment.environment = {{"LANG", "C"}, {"ODD", "a b;$(touch x)"}, {"PATH", "/usr/bin:/bin"}};
  // The map iterates in key order, which is the order `env` prints. The `$(touch x)` must come
  // back as plain text.
  EXPECT_EQ(run(environment).standardOutput, "LANG=C\nODD=a b;$(touch x)\nPATH=/usr/bin:/bin\n");

  // 0, 1 and 2 are the standard streams; 3 is the directory `ls` itself has open while listing.
  EXPECT_EQ(run(invocation("/bin/ls", 1000, {"/proc/self/fd"})).standardOutput, "0\n1\n2\n3\n");
  EXPECT_EQ(run(invocation("/bin/readlink", 1000, {"/proc/self/fd/0"})).standardOutput, "/dev/null\n");
  EXPECT_EQ(run(invocation("/bin/grep", 1000, {"-E", "^Sig(Blk|Ign)", "/proc/self/status"})).standardOutput,
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  ::sigaction(SIGUSR2, &previous, nullptr);

  // Arguments arrive one by one as given; nothing is read by a shell.
  const std::vector<std::string> arguments = {"a b", "$(touch x)", "'\"", "-n", ""};
  // `printf` repeats its format for each argument, so five arguments give five brackets and the
  // empty one shows as `[]`.
  LocalProcessInvocation printing = invocation("/usr/bin/printf", 1000, {"[%s]"});
  printing.arguments.insert(printing.arguments.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(run(printing).standardOutput, "[a b][$(touch x)]['\"][-n][]");
  EXPECT_NE(::access(path("x").c_str(), F_OK), 0);

  LocalProcessInvocation working = invocation("/bin/pwd");
  working.currentDirectoryURL = FileURL::directory(directory_.path());
  EXPECT_EQ(run(working).standardOutput, directory_.path() + "\n");
}

TEST_F(LocalProcessRunnerTest, ChildThatCannotStartFailsWithLaunchFailedAndLeavesNoDescriptor) {
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer a descriptor stays open for a moment after a
  // spawn whose exec fails, and is gone by the next case; not yet explained.
  // The count is checked in the other builds.
  GTEST_SKIP() << "descriptor count is unreliable under the thread sanitizer";
#endif
  const std::string notExecutable = path("plain");
  { UniqueFd fd = openFile(notExecutable, O_WRONLY | O_CREAT, 0644); }
  LocalProcessInvocation missingDirectory = invocation("/bin/true");
  missingDirectory.currentDirectoryURL = FileURL::directory(path("absent"));
  LocalProcessInvocation unnamedVariable = invocation("/bin/true");
  unnamedVariable.environment.emplace("", "x");
  const std::vector<std::pair<std::string, LocalProcessInvocation>> cases = {
      {"missing", invocation(path("missing"))},
      {"directory", invocation(directory_.path())},
      {"notExecutable", invocation(notExecutable)},
      {"missingWorkingDirectory", missingDirectory},
      {"unnamedVariable", unnamedVariable},
      {"negativeMaximum", invocation("/bin/true", -1)},
  };
  // Once through first: descriptors the runtime (or a sanitizer) opens on
  // first use exist before the count.
  run(invocation("/bin/true"));
  for (const auto& [name, failing] : cases) EXPECT_TRUE(runnerError([&] { run(failing); }).has_value()) << name;
  const std::set<std::string> before = openDescriptors();
  for (const auto& [name, failing] : cases) {
    SCOPED_TRACE(name);
    auto error = runnerError([&] { run(failing); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, LocalProcessRunnerError::launchFailed());
    // Compared with the one set taken before the loop, so a descriptor left by one case also fails
    // the cases after it.
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(LocalProcessRunnerTest, DescendantHoldingThePipesDoesNotHoldTheRun) {
  const std::string pidFile = path("descendant.pid");
  // The background `sleep` inherits the write ends of both pipes, so end of file would not come
  // for 30 seconds.
  LocalProcessResult result =
      run(invocation(script("descendant", "sleep 30 & echo $! > '" + pidFile + "'; echo done; echo warn >&2")));
  EXPECT_EQ(result.standardOutput, "done\n");
  EXPECT_EQ(result.diagnosticTail, "warn\n");
  const pid_t descendant = std::stoi(readFileContents(pidFile));
  // Signal 0 only asks whether the process exists. Had the run waited for the pipes to close, the
  // sleeper would be gone.
  EXPECT_EQ(::kill(descendant, 0), 0) << "the descendant still runs";
  ::kill(descendant, SIGKILL);
}

TEST_F(LocalProcessRunnerTest, CancelledBeforeTheLaunchStartsNothing) {
  const std::string marker = path("started");
  const LocalProcessInvocation touching = invocation(script("touching", "touch '" + marker + "'"));
  Event release;
  LocalProcessRunner& runner = runner_;
  TaskHandle<LocalProcessResult> handle =
      spawnDetached(TaskPriority::medium, [&runner, &release, touching]() -> Task<LocalProcessResult> {
        // Holds the task short of `run` until the cancel has been made, on the blocking pool so
        // that no thread of the shared pool is tied up.
        co_await runBlocking([&release] { release.wait(); });
        Task<LocalProcessResult> running = runner.run(touching);
        LocalProcessResult result = co_await std::move(running);
        co_return result;
      });
  handle.cancel();
  release.set();
  EXPECT_TRUE(cancelled([&] { await(handle); }));
  // The run ended without a child; one started later would still be found.
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  // The same command, now allowed to run, does create the marker, which gives its absence above a
  // meaning.
  run(invocation(script("after", "touch '" + marker + "'")));
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
}

TEST_F(LocalProcessRunnerTest, ChildIgnoringTerminationIsKilledAboutTwoSecondsAfterTheCancel) {
  const std::string ready = fifo("ready");
  // An ignored SIGTERM stays ignored across `exec`, so the sleeper ignores it too, and `exec`
  // keeps the process number already reported. The report follows the `trap`, so the cancel cannot
  // come too early.
  const LocalProcessInvocation stubborn =
      invocation(script("stubborn", "trap '' TERM; echo $$ > '" + ready + "'; exec sleep 30"));
  TaskHandle<LocalProcessResult> handle = start(stubborn, runner_);
  const std::string pid = readFifoLine(ready);
  ASSERT_FALSE(pid.empty());
  const auto cancelledAt = steady_clock::now();
  handle.cancel();
  EXPECT_TRUE(cancelled([&] { await(handle); }));
  const auto elapsed = steady_clock::now() - cancelledAt;
  // The lower bound leaves 100 ms of slack under the two-second delay; the upper one is far below
  // the 30 seconds the child would sleep.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
  // A child that ended but was not reaped would still answer signal 0, so this also shows that it
  // was waited for.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the child is gone";
}

TEST_F(LocalProcessRunnerTest, ChildEndingOnTerminationGetsNoLaterKill) {
  // On a clock that only the test moves, a pending force-kill would stay
  // asleep on it; finishing the run must have called it off.
  static auto* clock = new ManualClock;  // outlives the run's force-kill task
  LocalProcessRunner runner(*clock);
  const std::string ready = fifo("ready");
  // `exec` puts the sleeper in the shell's place, so SIGTERM reaches it directly and ends it by
  // default.
  TaskHandle<LocalProcessResult> handle =
      start(invocation(script("obedient", "echo $$ > '" + ready + "'; exec sleep 30")), runner);
  ASSERT_FALSE(readFifoLine(ready).empty());
  handle.cancel();
  EXPECT_TRUE(cancelled([&] { await(handle); }));
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(LocalProcessRunnerTest, CancelAfterTheChildEndedStillFailsWithCancellation) {
  const std::string ready = fifo("ready");
  const std::string go = fifo("go");
  TaskHandle<LocalProcessResult> handle =
      start(invocation(script("quick", "echo $$ > '" + ready + "'; read x < '" + go + "'; echo result")), runner_);
  // The child must be running before the executor is occupied below, since the launch needs that
  // executor too.
  const std::string pid = readFifoLine(ready);
  ASSERT_FALSE(pid.empty());
  // Hold the runner's executor so that the run cannot resume between the
  // child's end and the cancel.
  Event occupied;
  Event release;
  runner_.executor().enqueue(
      [&] {
        occupied.set();
        release.wait();
      },
      TaskPriority::medium);
  ASSERT_TRUE(occupied.wait());
  {
    // Opening a FIFO for writing blocks until the script opens it for reading; the newline then
    // completes its `read`.
    UniqueFd writer = openFile(go, O_WRONLY);
    writeAll(writer.get(), "\n", go);
  }
  ASSERT_TRUE(waitForExit(std::stoi(pid)));
  // The child has ended but the run cannot have resumed, so once released it finds both the end
  // and the cancel.
  handle.cancel();
  release.set();
  EXPECT_TRUE(cancelled([&] { await(handle); }));
}

TEST_F(LocalProcessRunnerTest, TwoRunsAtOnceKeepTheirOutputsApart) {
  // The two children meet at a FIFO, so both are running at the same time.
  const std::string meeting = fifo("meeting");
  // Opening the FIFO blocks each script until the other arrives, so runs made one after the other
  // would hang here. Each output is larger than a default pipe (65,536 bytes), so both must be
  // read meanwhile. The four letters tell runs and streams apart.
  TaskHandle<LocalProcessResult> first = start(
      invocation(script("first", "head -c 200000 /dev/zero | tr '\\0' a; head -c 100000 /dev/zero | tr '\\0' A >&2; "
                                 "read x < '" + meeting + "'")),
      runner_);
  TaskHandle<LocalProcessResult> second = start(
      invocation(script("second", "head -c 200000 /dev/zero | tr '\\0' b; head -c 100000 /dev/zero | tr '\\0' B >&2; "
                                  "echo > '" + meeting + "'")),
      runner_);
  LocalProcessResult a = await(first);
  LocalProcessResult b = await(second);
  EXPECT_EQ(a.standardOutput, std::string(200'000, 'a'));
  EXPECT_EQ(a.diagnosticTail, std::string(100'000, 'A'));
  EXPECT_EQ(b.standardOutput, std::string(200'000, 'b'));
  EXPECT_EQ(b.diagnosticTail, std::string(100'000, 'B'));
}

// Equality takes in the case and the byte count but not the message; `code()` is the number of the
// case.
TEST(LocalProcessRunnerErrorTest, ComparesCaseAndCount) {
  EXPECT_EQ(LocalProcessRunnerError::standardOutputLimitExceeded(4), LocalProcessRunnerError::standardOutputLimitExceeded(4));
  EXPECT_NE(LocalProcessRunnerError::standardOutputLimitExceeded(4), LocalProcessRunnerError::standardOutputLimitExceeded(5));
  EXPECT_NE(LocalProcessRunnerError::launchFailed(), LocalProcessRunnerError::terminationUnavailable());
  EXPECT_EQ(LocalProcessRunnerError::terminationUnavailable().code(), 2);
}

}  // namespace
}  // namespace korvello

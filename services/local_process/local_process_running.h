// Running one helper executable (ffprobe, ffmpeg, the Codex command-line
// tool) to its end: the invocation, its result, the runner's error and the
// interface callers hold.
//
//   LocalProcessInvocation probe{"/usr/bin/ffprobe", {"-v", "error", path}, environment, 4 << 20};
//   LocalProcessResult result = co_await runner.run(probe);
//   if (result.exitStatus != 0) ...        // the caller judges the status
//
// A run fails with `LocalProcessRunnerError`, or with `CancellationError`
// when the calling task is cancelled (the child is then stopped).
//
// Thread rule: `run` may be awaited from any task, and several runs may be in
// progress at once. Ownership rule: invocations and results are plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

struct LocalProcessInvocation {
  FileURL executableURL;
  // Passed after the executable, one argument each, never through a shell.
  std::vector<std::string> arguments;
  // The child's complete environment; nothing of ours is added.
  std::map<std::string, std::string> environment;
  // The most bytes of standard output accepted: at least 0 and below the
  // largest 64-bit value.
  std::int64_t maximumStandardOutputByteCount = 0;
  // The child's working directory; absent keeps ours.
  std::optional<FileURL> currentDirectoryURL;

  friend bool operator==(const LocalProcessInvocation&, const LocalProcessInvocation&) = default;
};

struct LocalProcessResult {
  // The exit code, or the number of the signal that ended the child. A
  // non-zero status is no error of the runner.
  std::int32_t exitStatus = 0;
  // All of standard output (at most the invocation's maximum).
  std::string standardOutput;
  // The last bytes of standard error, at most 262,144, in order.
  std::string diagnosticTail;

  friend bool operator==(const LocalProcessResult&, const LocalProcessResult&) = default;
};

class LocalProcessRunnerError : public Error {
public:
  enum class Case { standardOutputLimitExceeded = 0, launchFailed = 1, terminationUnavailable = 2 };

  // Carries the invocation's maximum.
  static LocalProcessRunnerError standardOutputLimitExceeded(std::int64_t maximumByteCount);
  // The child could not be set up or started.
  static LocalProcessRunnerError launchFailed();
  // The child's end was not observed.
  static LocalProcessRunnerError terminationUnavailable();

  Case errorCase() const { return case_; }
  // The maximum of `standardOutputLimitExceeded`, 0 otherwise.
  std::int64_t byteCount() const { return byteCount_; }

  friend bool operator==(const LocalProcessRunnerError& a, const LocalProcessRunnerError& b) {
    return a.case_ == b.case_ && a.byteCount_ == b.byteCount_;
  }

private:
  LocalProcessRunnerError(Case errorCase, std::int64_t byteCount, std::string message);
  Case case_;
  std::int64_t byteCount_;
};

class LocalProcessRunning {
public:
  virtual ~LocalProcessRunning() = default;
  // Starts the executable, waits for its end and collects its output.
  virtual Task<LocalProcessResult> run(LocalProcessInvocation invocation) = 0;
};

}  // namespace korvello

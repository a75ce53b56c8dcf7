// The retry rule of hub transfers (`RetryPolicy::run`) and the merged
// progress of several files in flight (`ConcurrentProgress`).
//
//   auto bytes = co_await RetryPolicy::run<std::string>("vocab.json", 4, 1.0, logger,
//                                                      [&](int attempt) { return fetchOnce(attempt); });
//
// A transient failure (`ModelHub::isTransientNetworkError`) is tried again
// after minBackoff × 2^(attempt − 1) seconds, or the server's Retry-After
// hint (capped at 30 s) when that is longer; the last failure, or one that is
// not transient, is thrown unwrapped. Pauses sleep on `ModelHub::clock()`, so
// cancelling the task ends them. `maxAttempts` below 1 counts as 1; a pause
// is capped at one day. `runForFile` adds a file's bounds on slow servers.
//
// Thread rule: `run` runs on the calling task. `ConcurrentProgress` may be
// fed from any thread; it calls the handler under its lock, so the handler
// must be quick and must not call back into it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/concurrency/sleep.h"
#include "core/concurrency/task.h"
#include "core/concurrency/unfair_lock.h"
#include "core/error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// A failure with the pause the server asked for; never leaves `run`.
class RetryAfterHint : public korvello::Error {
public:
  RetryAfterHint(std::exception_ptr underlying, double retryAfter);
  const std::exception_ptr& underlying() const { return underlying_; }
  double retryAfter() const { return retryAfter_; }

private:
  std::exception_ptr underlying_;
  double retryAfter_;
};

namespace RetryPolicy {

// The pause before the next attempt, or nothing when `error` ends the rule;
// `failure` receives the error unwrapped from a hint. Logs the warning when
// there is a pause.
std::optional<double> pauseAfterFailure(const std::exception_ptr& error, int attempt, int maxAttempts,
                                        double minBackoff, const std::string& description, const AppLogger& logger,
                                        std::exception_ptr& failure);

template <class T>
korvello::Task<T> run(std::string description, int maxAttempts, double minBackoff, const AppLogger& logger,
                      std::function<korvello::Task<T>(int)> operation) {
  const int attempts = maxAttempts < 1 ? 1 : maxAttempts;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr error;
    try {
      korvello::Task<T> step = operation(attempt);
      if constexpr (std::is_void_v<T>) {
        co_await std::move(step);
        co_return;
      } else {
        co_return co_await std::move(step);
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::exception_ptr failure;
    std::optional<double> pause =
        pauseAfterFailure(error, attempt, attempts, minBackoff, description, logger, failure);
    if (!pause) std::rethrow_exception(failure);
    korvello::MonotonicClock& clock = ModelHub::clock();
    co_await korvello::sleepFor(clock, std::chrono::duration_cast<korvello::MonotonicClock::duration>(
                                           std::chrono::duration<double>(*pause)));
  }
}

// A failure that says the server is too slow: the request's minimum rate,
// idle limit or total limit (`HubTransportError::timedOut`), or the stall
// watchdog (`DownloadError::stalled`).
bool isSlowTransfer(const std::exception_ptr& error);

// The deadline of one file on `ModelHub::clock()`: from now, the time
// `sizeBound` bytes take at `hubLimits().minimumBytesPerSecond`, plus
// `fileDeadlineAllowanceSeconds`.
korvello::MonotonicClock::time_point fileDeadline(std::int64_t sizeBound);

// `run` for one file, with two more bounds: a second failure for slowness
// is not tried again (each can hold a whole rate window), and no attempt
// starts at or past `deadline`. `operation` receives the attempt and the
// time left, which it gives its request as a total limit.
template <class T>
korvello::Task<T> runForFile(std::string description, int maxAttempts, double minBackoff, const AppLogger& logger,
                             korvello::MonotonicClock::time_point deadline,
                             std::function<korvello::Task<T>(int, std::chrono::milliseconds)> operation) {
  const int attempts = maxAttempts < 1 ? 1 : maxAttempts;
  korvello::MonotonicClock& clock = ModelHub::clock();
  bool retriedSlow = false;
  std::exception_ptr previous;
  for (int attempt = 1;; ++attempt) {
    // A pause that outlasted the deadline leaves the failure before it as
    // the file's, not a request given no time at all.
    if (previous && clock.now() >= deadline) {
      logger.warning("Not retrying " + description + ": its deadline has passed");
      std::rethrow_exception(previous);
    }
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()),
                               std::chrono::milliseconds(1));
    std::exception_ptr error;
    try {
      korvello::Task<T> step = operation(attempt, left);
      co_return co_await std::move(step);
    } catch (...) {
      error = std::current_exception();
    }
    if (isSlowTransfer(error)) {
      if (retriedSlow) std::rethrow_exception(error);
      retriedSlow = true;
    }
    std::exception_ptr failure;
    std::optional<double> pause =
        pauseAfterFailure(error, attempt, attempts, minBackoff, description, logger, failure);
    if (!pause) std::rethrow_exception(failure);
    previous = failure;
    const auto wait = std::chrono::duration_cast<korvello::MonotonicClock::duration>(std::chrono::duration<double>(*pause));
    if (clock.now() + wait >= deadline) {
      logger.warning("Not retrying " + description + ": its deadline passes first");
      std::rethrow_exception(failure);
    }
    co_await korvello::sleepFor(clock, wait);
  }
}

}  // namespace RetryPolicy

// Guarded by `lock_`: the counters and the handler's calls.
class ConcurrentProgress {
public:
  ConcurrentProgress(std::int64_t totalBytes, std::int64_t totalFiles, ProgressHandler handler,
                     double downloadPhaseWeight);

  void updateInFlight(std::int64_t index, std::int64_t bytesWritten);
  // Returns the number of completed files.
  std::int64_t completeFile(std::int64_t index, std::int64_t size);

private:
  void reportLocked();

  const std::int64_t totalBytes_;
  const std::int64_t totalFiles_;
  const ProgressHandler handler_;
  const double weight_;
  korvello::UnfairLock lock_;
  // Guarded by lock_.
  std::map<std::int64_t, std::int64_t> inFlightBytes_;
  std::int64_t completedBytes_ = 0;
  std::int64_t completedFiles_ = 0;
  double maxFraction_ = 0;
};

// a + b, held at the largest value instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace sondrel

/*
 * Decides how long to wait between download attempts and merges the progress of concurrent files
 * into one fraction. The retry loops in the header hand each caught exception to
 * pauseAfterFailure, which returns a pause or, through an empty result, tells the loop to throw
 * the unwrapped failure. fileDeadline and isSlowTransfer supply the extra bounds of the per-file
 * loop. ConcurrentProgress keeps its counts under one lock; updates for an index belong before its
 * completeFile, which moves that file's bytes from in flight to completed.
 */
#include "libs/sondrel/hub/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/model_hub.h"

namespace sondrel {

RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : Error("RetryAfterHint", 0, errorDescription(underlying)), underlying_(std::move(underlying)),
      retryAfter_(retryAfter) {}

namespace RetryPolicy {

std::optional<double> pauseAfterFailure(const std::exception_ptr& error, int attempt, int maxAttempts,
                                        double minBackoff, const std::string& description, const AppLogger& logger,
                                        std::exception_ptr& failure) {
  // Set before the rethrow so that an error without a hint still reaches the caller, which throws
  // `failure` when no pause is returned.
  failure = error;
  double hint = 0;
  try {
    std::rethrow_exception(error);
  } catch (const RetryAfterHint& wrapped) {
    failure = wrapped.underlying();
    hint = wrapped.retryAfter();
  } catch (...) {
  }
  // Transience is judged on the unwrapped error, so a hint alone does not earn another attempt.
  if (attempt >= maxAttempts || !ModelHub::isTransientNetworkError(failure)) return std::nullopt;
  constexpr double kLongestPause = 86'400;
  double backoff = minBackoff * std::pow(2.0, attempt - 1);
  if (!(backoff >= 0)) backoff = 0;  // NaN or negative from an odd caller
  // A high attempt number can push the power to infinity; the cap brings it back to a finite
  // sleep.
  backoff = std::min(backoff, kLongestPause);
  // std::clamp would pass NaN through, hence the separate test. With minBackoff 1 and attempt 3
  // the backoff is 4 s: a hint of 10 gives a 10 s pause, a hint of 100 gives 30 s.
  const double cappedHint = std::isnan(hint) ? 0 : std::clamp(hint, 0.0, 30.0);
  const double pause = std::max(backoff, cappedHint);
  logger.warning(fmt::format("Download attempt {} for {} failed: {}. Retrying in {:.1f}s{}.", attempt, description,
                             errorDescription(failure), pause, backoff < cappedHint ? " (server Retry-After)" : ""));
  return pause;
}

bool isSlowTransfer(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HubTransportError& e) {
    return e.transportCode() == HubTransportError::Code::timedOut;
  } catch (const DownloadError& e) {
    return e.errorCase() == DownloadError::Case::stalled;
  } catch (...) {
    return false;
  }
}

korvello::MonotonicClock::time_point fileDeadline(std::int64_t sizeBound) {
  const HubLimits limits = hubLimits();
  // At least 1, so the division below cannot be by zero.
  const double rate = static_cast<double>(std::max<std::int64_t>(limits.minimumBytesPerSecond, 1));
  // For example, 3,000,000 bytes at 100,000 bytes per second with a 60 s allowance give 90 s. A
  // negative bound counts as zero bytes, and the one-year cap bounds the value before it is
  // converted to clock ticks.
  const double seconds = std::min(static_cast<double>(std::max<std::int64_t>(sizeBound, 0)) / rate +
                                      std::max(limits.fileDeadlineAllowanceSeconds, 0.0),
                                  86'400.0 * 365);
  return ModelHub::clock().now() + std::chrono::duration_cast<korvello::MonotonicClock::duration>(
                                       std::chrono::duration<double>(seconds));
}

}  // namespace RetryPolicy

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Addition overflows only when both operands share a sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

ConcurrentProgress::ConcurrentProgress(std::int64_t totalBytes, std::int64_t totalFiles, ProgressHandler handler,
                                       double downloadPhaseWeight)
    : totalBytes_(totalBytes), totalFiles_(totalFiles), handler_(std::move(handler)), weight_(downloadPhaseWeight) {}

void ConcurrentProgress::updateInFlight(std::int64_t index, std::int64_t bytesWritten) {
  // Without a byte total the fraction comes from file counts, which in-flight bytes cannot change.
  if (totalBytes_ <= 0) return;
  std::lock_guard lock(lock_);
  // Replaces the earlier value, so bytesWritten is the file's running total, not an increment.
  inFlightBytes_[index] = bytesWritten;
  reportLocked();
}

std::int64_t ConcurrentProgress::completeFile(std::int64_t index, std::int64_t size) {
  std::lock_guard lock(lock_);
  // Dropped before the final size is added, or the file's bytes would count twice in the report.
  inFlightBytes_.erase(index);
  completedBytes_ = saturatingAdd(completedBytes_, std::max<std::int64_t>(size, 0));
  ++completedFiles_;
  reportLocked();
  return completedFiles_;
}

void ConcurrentProgress::reportLocked() {
  std::int64_t inFlight = 0;
  for (const auto& [index, bytes] : inFlightBytes_) inFlight = saturatingAdd(inFlight, bytes);
  double fraction = 1.0;
  if (totalFiles_ >= 1) {
    // With 1000 total bytes, 400 completed and 200 in flight this is 0.6; a weight of 0.5 then
    // reports 0.3.
    fraction = totalBytes_ < 1 ? static_cast<double>(completedFiles_) / static_cast<double>(totalFiles_)
                               : static_cast<double>(saturatingAdd(completedBytes_, inFlight)) /
                                     static_cast<double>(totalBytes_);
    fraction = std::min(fraction, 1.0);
  }
  // A file that starts over lowers the byte sum; keeping the maximum stops the reported fraction
  // from going backwards.
  maxFraction_ = std::max(maxFraction_, weight_ * fraction);
  // The handler runs under the lock so reports keep the order of the counts.
  if (handler_) {
    handler_(DownloadProgress{maxFraction_, DownloadPhase{DownloadPhase::Downloading{completedFiles_, totalFiles_}}});
  }
}

}  // namespace sondrel

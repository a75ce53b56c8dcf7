/*
 * Streams an HTTP answer into a file while a repeating timer checks that enough bytes keep
 * arriving. `streamDownload` builds the shared state and two handlers: the response handler checks
 * the announced size and opens the file, and the data handler writes each chunk and counts it. The
 * watchdog compares that count between windows and cancels the transfer when it grows too little.
 * When the transfer ends, the state is closed under its lock before any error is thrown, so a late
 * watchdog check finds nothing to do.
 */
#include "libs/sondrel/hub/streaming_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/unfair_lock.h"
#include "core/file_error.h"
#include "core/unique_fd.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_request.h"

namespace sondrel {

namespace {

// Takes the errno as a value, so the formatting here can't overwrite it before it is used.
HubFileError fileError(int errnoValue, const std::filesystem::path& file, std::string_view step) {
  return HubFileError(errnoValue, file.string(),
                      fmt::format("Cannot {} {}: {}", step, file.string(), korvello::errnoText(errnoValue)));
}

// Converting a double that doesn't fit the integer is undefined in C++, so NaN and infinities give
// 0 and huge values the nearest limit. The bound 9.2e18 lies just below 2^63. Fractions are cut
// off: 2.9 gives 2.
std::int64_t transferWholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

// The final size a 2xx answer announces: the Content-Range total, else the
// starting count plus the Content-Length; -1 when neither tells.
std::int64_t announcedTotal(const korvello::HttpResponseHead& head, std::int64_t start) {
  if (std::optional<std::string> range = head.header("Content-Range")) {
    std::string_view text = *range;
    std::size_t slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    while (last.empty() && slash != std::string_view::npos && slash > 0) {  // "…/" drops the empty piece
      text = text.substr(0, slash);
      slash = text.rfind('/');
      last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    }
    std::int64_t total = 0;
    bool digits = !last.empty();
    for (char c : last) {
      // A sign, a space or an overflow rejects the whole number instead of keeping the digits read
      // so far.
      if (c < '0' || c > '9' || __builtin_mul_overflow(total, 10, &total) || __builtin_add_overflow(total, c - '0', &total)) {
        digits = false;
        break;
      }
    }
    if (digits) return total;
  }
  if (std::optional<std::string> length = head.header("Content-Length")) {
    std::int64_t value = 0;
    bool digits = !length->empty();
    for (char c : *length) {
      if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
        digits = false;
        break;
      }
    }
    if (digits) return start + value;
  }
  return -1;
}

// The state one transfer shares between the transfer's thread, the watchdog
// queue and the cancelling thread. Guarded by `lock`.
struct TransferState {
  korvello::UnfairLock lock;
  // Set just before the watchdog is armed and cleared at the end; a check that finds it null stops
  // the chain of timers.
  std::shared_ptr<korvello::HttpTransfer> transfer;
  // Empty until a 2xx head has opened the file.
  korvello::UniqueFd handle;
  std::int64_t bytesWritten = 0;
  std::int64_t expectedTotal = -1;
  bool finished = false;
  // The timer now pending, if there is one.
  std::optional<korvello::MonotonicClock::TimerId> watchdog;
  std::int64_t bytesAtWindowStart = 0;
  // Tells a watchdog cancel apart from one by the caller, as both end the transfer early.
  bool stalled = false;
  bool cancelled = false;
};

// Never changes once built, so the threads read it without the lock. `path` serves the messages,
// while `destination` is the file written. An `expectedSize` below 1 means the size is not known.
struct TransferSettings {
  std::filesystem::path destination;
  std::int64_t resumeOffset;
  std::string path;
  std::int64_t minStallBytes;
  double stallWindow;
  std::int64_t expectedSize;
};

// Declared early because arming and checking call each other, once per window.
void armWatchdog(const std::shared_ptr<TransferState>& state, const std::shared_ptr<const TransferSettings>& settings);

void checkForStall(const std::shared_ptr<TransferState>& state, const std::shared_ptr<const TransferSettings>& settings) {
  // Copied out so that logging and cancelling happen after the lock is released, with the transfer
  // kept alive meanwhile.
  std::shared_ptr<korvello::HttpTransfer> toCancel;
  {
    std::lock_guard lock(state->lock);
    // This timer has already fired; dropping its id keeps completion from cancelling a spent
    // timer.
    state->watchdog.reset();
    if (state->finished || state->stalled || !state->transfer) return;
    // With a minimum of 1000 bytes, a count going from 5000 to 5600 in one window is progress 600
    // and counts as a stall; at 6000 the next window starts from there.
    std::int64_t progress = state->bytesWritten - state->bytesAtWindowStart;
    state->bytesAtWindowStart = state->bytesWritten;
    if (progress < settings->minStallBytes) {
      // Set before the cancel, so `streamDownload` finds the flag when the cancelled transfer
      // returns.
      state->stalled = true;
      toCancel = state->transfer;
    }
  }
  if (toCancel) {
    downloadLogger().warning(fmt::format("Download of {} stalled (<{} bytes in {}s); cancelling for retry.",
                                         settings->path, settings->minStallBytes, transferWholeSeconds(settings->stallWindow)));
    toCancel->cancel();
    return;
  }
  // Called after the locked block because `armWatchdog` takes the same lock.
  armWatchdog(state, settings);
}

void armWatchdog(const std::shared_ptr<TransferState>& state, const std::shared_ptr<const TransferSettings>& settings) {
  korvello::MonotonicClock& clock = ModelHub::clock();
  // The window is capped at one day, so a very large value can't overflow the clock's duration
  // type.
  auto window = std::chrono::duration_cast<korvello::MonotonicClock::duration>(
      std::chrono::duration<double>(std::min(settings->stallWindow, 86'400.0)));
  // A pending timer holds no ownership, so it doesn't prolong the state's life.
  std::weak_ptr<TransferState> weak = state;
  // The lock is held across `addTimer` so that completion, which cancels
  // the stored timer under the same lock, never misses one being added; a
  // timer never fires inside `addTimer`.
  std::lock_guard lock(state->lock);
  if (state->finished) return;
  // The timer callback just posts to the serial queue; the check, with its locking and logging,
  // runs there and not on the clock.
  state->watchdog = clock.addTimer(clock.now() + window, [weak, settings] {
    stallWatchdogQueue().enqueue(
        [weak, settings] {
          if (auto alive = weak.lock()) checkForStall(alive, settings);
        },
        korvello::TaskPriority::medium);
  });
}

}  // namespace

const AppLogger& downloadLogger() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit. The queue below follows the same pattern.
  static const AppLogger* log = new AppLogger("DownloadUtils");
  return *log;
}

korvello::SerialQueue& stallWatchdogQueue() {
  static korvello::SerialQueue* queue = new korvello::SerialQueue("com.sondrel.download.stall-watchdog");
  return *queue;
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments while
// suspended.
korvello::Task<korvello::HttpResponseHead> streamDownload(korvello::HttpRequest request,
                                                          std::filesystem::path destination,
                                                          std::int64_t resumeOffset, std::string path,
                                                          std::int64_t minStallBytes, double stallWindow,
                                                          std::int64_t expectedSize,
                                                          TransferProgressHandler onProgress,
                                                          TransferResponseHandler onResponse) {
  // `destination` and `path` are moved from here on; later code has to read them through
  // `settings`.
  auto settings = std::make_shared<const TransferSettings>(
      TransferSettings{std::move(destination), resumeOffset, std::move(path), minStallBytes, stallWindow, expectedSize});
  auto state = std::make_shared<TransferState>();
  // The transport's minimum rate stays on beside the watchdog: a caller's
  // looser stall bound never lets a trickle below the hub's floor go on.
  const bool watched = minStallBytes >= 1 && stallWindow > 0;
  const std::int64_t unknownSizeCap = hubLimits().maxUnknownSizeFileBytes;
  // Shared because the handler fills it during the transfer and the coroutine reads it after the
  // end.
  auto response = std::make_shared<std::optional<korvello::HttpResponseHead>>();

  korvello::HttpTransferHandlers handlers;
  handlers.onResponse = [state, settings, response, onResponse, unknownSizeCap](const korvello::HttpResponseHead& head) {
    *response = head;
    // Runs before the status check and before the file is touched, so the caller also sees the
    // head of a refusal.
    if (onResponse) onResponse(head);
    // Only the status of a refusal matters: its body, however long, is not read.
    if (head.status < 200 || head.status > 299) throw HubRefusalHead();
    const std::filesystem::path& file = settings->destination;
    const bool resumed = head.status == 206;
    // A server that ignores the range request answers 200 with the whole file, so counting
    // restarts at 0.
    const std::int64_t start = resumed ? settings->resumeOffset : 0;
    const std::int64_t total = announcedTotal(head, start);
    // A total of -1 passes both size checks here; the data handler then enforces the limits as
    // bytes arrive.
    if (settings->expectedSize >= 1 && total >= 0 && total != settings->expectedSize) {
      throw DownloadError::invalidArtifact(
          settings->path, fmt::format("size mismatch (expected {} bytes, got {})", settings->expectedSize, total));
    }
    if (settings->expectedSize < 1 && total > unknownSizeCap) {
      throw HubTransportError(HubTransportError::Code::badServerResponse,
                              fmt::format("{} announces {} bytes, more than {}", settings->path, total, unknownSizeCap));
    }
    // Opened without `O_TRUNC`, because a 206 answer must keep the bytes already there; the
    // truncation below is for the other successes.
    korvello::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) throw fileError(errno, file, "open");
    if (resumed) {
      // Writing goes on at the end of the file while counting goes on from `resumeOffset`, so the
      // caller has to pass the file's present length.
      if (::lseek(fd.get(), 0, SEEK_END) < 0) throw fileError(errno, file, "seek in");
    } else if (::ftruncate(fd.get(), 0) != 0) {
      throw fileError(errno, file, "truncate");
    }
    // The file is opened without the lock; storing the handle here is what lets `onData` write.
    std::lock_guard lock(state->lock);
    state->handle = std::move(fd);
    state->bytesWritten = start;
    state->expectedTotal = total;
  };
  handlers.onData = [state, settings, onProgress, unknownSizeCap](std::string_view chunk) {
    std::int64_t written = 0;
    std::int64_t expected = -1;
    {
      // The write happens under the lock so a watchdog tick never sees a
      // half-counted chunk.
      std::lock_guard lock(state->lock);
      if (!state->handle) return;  // a non-2xx body is received, not written
      // Checked before writing: with 1000 bytes expected and 900 written, a chunk of 200 is
      // refused whole and the file stays at 900.
      const std::int64_t after = state->bytesWritten + static_cast<std::int64_t>(chunk.size());
      if (settings->expectedSize >= 1 && after > settings->expectedSize) {
        throw DownloadError::invalidArtifact(
            settings->path, fmt::format("size mismatch (expected {} bytes, got {})", settings->expectedSize, after));
      }
      if (settings->expectedSize < 1 && after > unknownSizeCap) {
        throw HubTransportError(HubTransportError::Code::badServerResponse,
                                fmt::format("{} grew past {} bytes", settings->path, unknownSizeCap));
      }
      const char* data = chunk.data();
      std::size_t left = chunk.size();
      // `write` may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
      // with the remainder.
      while (left > 0) {
        ssize_t n = ::write(state->handle.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(errno, settings->destination, "write");
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      // Counted once the whole chunk is written; a failed write leaves the earlier count.
      state->bytesWritten = after;
      written = after;
      expected = state->expectedTotal;
    }
    // Called outside the lock with copied numbers, so a slow handler doesn't hold up the watchdog.
    if (onProgress) onProgress(written, expected);
  };
  auto transfer = std::make_shared<korvello::HttpTransfer>(std::move(request), std::move(handlers));

  // Comes before the transfer is stored and the timer armed, so a task already cancelled leaves
  // nothing to clean up.
  korvello::checkCancellation();
  {
    std::lock_guard lock(state->lock);
    // Must come before arming, since a check without a transfer ends the watchdog.
    state->transfer = transfer;
  }
  if (watched) armWatchdog(state, settings);

  std::exception_ptr error;
  korvello::HttpTransfer::Outcome outcome = korvello::HttpTransfer::Outcome::completed;
  try {
    // The refusal thrown by `onResponse` comes out here and is swallowed, so its head is returned
    // as a normal result. Other errors are held until the cleanup below is done.
    korvello::Task<korvello::HttpTransfer::Outcome> running = runHubTransfer(transfer);
    outcome = co_await std::move(running);
  } catch (const HubRefusalHead&) {
  } catch (...) {
    error = std::current_exception();
  }

  bool stalled = false;
  std::optional<korvello::MonotonicClock::TimerId> timer;
  {
    std::lock_guard lock(state->lock);
    // Once this is set under the lock, `armWatchdog` adds no timer and a check already queued
    // returns at once.
    state->finished = true;
    timer = state->watchdog;
    state->watchdog.reset();
    // Breaks an ownership cycle: the state holds the transfer, whose handlers hold the state.
    state->transfer.reset();
    state->handle = korvello::UniqueFd();
    stalled = state->stalled;
  }
  if (timer) ModelHub::clock().cancelTimer(*timer);
  // Tested first because the watchdog's cancel also surfaces as a cancelled outcome or an error,
  // which would hide the stall from a caller that wants to retry.
  if (stalled) throw DownloadError::stalled(settings->path, settings->stallWindow);
  if (error) std::rethrow_exception(error);
  if (outcome == korvello::HttpTransfer::Outcome::cancelled) {
    throw HubTransportError(HubTransportError::Code::cancelled, "The download was cancelled");
  }
  // The transfer ended without error, yet no head ever arrived.
  if (!*response) throw DownloadError::invalidResponse();
  co_return std::move(**response);
}

}  // namespace sondrel

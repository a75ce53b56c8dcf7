/*
 * Fetches a URL into a partial file, resuming and retrying as needed, then renames the finished
 * file to its destination while listeners hear of each state. `startDownload` takes a new
 * generation number, subscribes the caller and hands a `TransferRun` to a blocking worker. Its
 * `perform` prepares the partial file, lets `stream` fill it, then syncs, checks the hash if one
 * is given and moves it. A run is current while its number equals `generation`; a later start or a
 * cancel outdates it. `runMutex` is taken before `mutex`, and `broadcast` must be called without
 * `mutex` held, since it locks it.
 */
#include "libs/brintholm_core/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"

namespace brintholm {

using korvello::HttpHeader;

DownloadError::DownloadError(Code code, std::string message)
    : Error("DownloadError", static_cast<int>(code), std::move(message)), code_(code) {}

// The detail goes in parentheses after the fixed sentence: "status 500" gives "An unexpected error
// occurred. (status 500)". An empty detail leaves the sentence alone.
DownloadError DownloadError::unexpectedError(std::string detail) {
  std::string message = "An unexpected error occurred.";
  if (!detail.empty()) message += " (" + detail + ")";
  return DownloadError(Code::unexpectedError, std::move(message));
}

// Each of these three factories sets only the fields that belong to its kind and leaves the others
// at their defaults. An empty `speed` means that none has been measured yet.
DownloadState DownloadState::downloading(double progress, std::optional<double> speed) {
  DownloadState state;
  state.kind = Kind::downloading;
  state.progress = progress;
  state.speed = speed;
  return state;
}

DownloadState DownloadState::completed(std::string destination) {
  DownloadState state;
  state.kind = Kind::completed;
  state.destination = std::move(destination);
  return state;
}

// The exception travels as a pointer, so a listener can rethrow it with its original type.
DownloadState DownloadState::failed(std::exception_ptr error) {
  DownloadState state;
  state.kind = Kind::failed;
  state.error = std::move(error);
  return state;
}

// Both paths must lie on the same file system, because rename(2) fails across two of them. Missing
// parent directories of the destination are created first.
void moveDownloadedFile(const std::string& source, const std::string& destination) {
  korvello::createDirectories(korvello::parentPath(destination));
  // rename(2) replaces the destination in one step: a crash leaves the old
  // copy or the new one, and a reader never finds the path missing.
  if (::rename(source.c_str(), destination.c_str()) != 0) korvello::throwFileError("rename", source, errno);
}

namespace {

using Channel = korvello::AsyncStream<DownloadState>;

// "https://host:port" of a URL, lower-cased, without user information; the
// default port made explicit so that "host" and "host:443" compare equal.
std::string origin(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  std::string scheme(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last "@"; without this cut, "user@host" and "host" would count as
  // two origins.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string result = scheme + "://" + std::string(authority);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A bracketed IPv6 literal has colons of its own, so a colon alone proves no port: with a
  // leading "[", only "]:" does.
  bool hasPort = !authority.empty() && authority.back() != ']' && authority.find(':') != std::string_view::npos &&
                 (authority.front() != '[' || authority.find("]:") != std::string_view::npos);
  if (!hasPort) result += scheme == "https" ? ":443" : ":80";
  return result;
}

// "bytes <first>-<last>/<total>": the first byte offered.
std::optional<std::int64_t> contentRangeStart(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::int64_t first = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc() || end == value.data() || end == value.data() + value.size() || *end != '-') {
    return std::nullopt;
  }
  return first;
}

std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  // A missing path, or one that is no regular file, counts as 0 bytes, which the caller treats as
  // a download from the start.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

}  // namespace

// The listeners and the transfer's shared state.
struct Downloader::Impl : std::enable_shared_from_this<Downloader::Impl> {
  Options options;

  std::mutex mutex;
  std::optional<DownloadState> latest;          // guarded by mutex
  std::map<std::uint64_t, Channel::Continuation> listeners;  // guarded by mutex
  // Numbers are not reused, so a late termination callback cannot remove another listener.
  std::uint64_t nextListener = 0;              // guarded by mutex
  // Points at a local object inside `stream`, which clears it under the mutex before that object
  // dies. Call `cancel` through it only with the mutex held.
  korvello::HttpTransfer* transfer = nullptr;  // guarded by mutex: the running one
  // Each run remembers the value it was started with. If run 1 is cancelled, this becomes 2, and
  // run 1 sees the difference at its next check.
  std::uint64_t generation = 0;                // guarded by mutex: bumped by start and cancel
  std::condition_variable pauseEnded;          // with mutex: a cancel ends a retry pause

  // One transfer at a time writes the partial file.
  std::mutex runMutex;

  // Storing the state and sending it under one lock gives all listeners the same order and keeps
  // `latest` in step with what they have heard.
  void broadcast(const DownloadState& state) {
    std::lock_guard lock(mutex);
    latest = state;
    for (auto& [id, continuation] : listeners) continuation.yield(state);
  }

  Channel subscribe() {
    auto [stream, continuation] = Channel::makeStream(korvello::AsyncStreamBuffering::unbounded());
    std::lock_guard lock(mutex);
    std::uint64_t id = nextListener++;
    // Registered and primed in one step, so no state published meanwhile
    // can arrive before the one given here.
    continuation.yield(latest.value_or(DownloadState{}));
    listeners.emplace(id, continuation);
    // The callback holds the state weakly: `listeners` keeps the continuation, so a strong pointer
    // in its callback could form a cycle that keeps `Impl` alive.
    std::weak_ptr<Impl> weak = weak_from_this();
    continuation.onTermination([weak, id](korvello::AsyncStreamTermination) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        self->listeners.erase(id);
      }
    });
    return std::move(stream);
  }

  bool cancelled(std::uint64_t run) {
    std::lock_guard lock(mutex);
    return generation != run;
  }
};

// `Impl` has to be created through a shared pointer, because `subscribe` calls `weak_from_this` on
// it.
Downloader::Downloader(std::string destination, std::string incompleteDestination, Options options)
    : destination_(std::move(destination)),
      incompleteDestination_(std::move(incompleteDestination)),
      impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

// Does not stop a running transfer: the run shares ownership of `Impl` and holds copies of the
// paths, so it can go on without this object.
Downloader::~Downloader() = default;

std::shared_ptr<Downloader> Downloader::make(std::string destination, std::string incompleteDestination,
                                             bool /*useBackgroundSession*/, Options options) {
  return std::shared_ptr<Downloader>(
      new Downloader(std::move(destination), std::move(incompleteDestination), std::move(options)));
}

korvello::AsyncStream<DownloadState> Downloader::subscribe() { return impl_->subscribe(); }

void Downloader::cancelDownload() {
  {
    std::lock_guard lock(impl_->mutex);
    // The number changes before the transfer is cancelled, so a run that sees its transfer end
    // already finds itself outdated and publishes no failure of its own.
    ++impl_->generation;
    if (impl_->transfer != nullptr) impl_->transfer->cancel();
    impl_->pauseEnded.notify_all();
  }
  // Outside the block above, because `broadcast` locks the same mutex, which is not recursive.
  impl_->broadcast(DownloadState::failed(std::make_exception_ptr(korvello::CancellationError())));
}

namespace {

// Everything one run needs, copied at the start, so the worker never touches the `Downloader`. The
// mutable fields belong to the thread inside `perform`; only what is reached through `impl` is
// shared with others.
struct TransferRun {
  std::shared_ptr<Downloader::Impl> impl;
  std::string destination;
  std::string partial;
  std::string url;
  std::optional<std::string> token;
  std::vector<HttpHeader> headers;
  std::optional<std::int64_t> expectedSize;
  std::chrono::milliseconds timeout;
  int retryCount;
  std::uint64_t run;

  // Bytes of the partial file that count as written. It must match the descriptor's write
  // position, since it also decides where the next request resumes.
  std::int64_t downloadedSize = 0;
  // The file's deadline, with an expected size.
  std::optional<std::chrono::steady_clock::time_point> deadline{};

  double fraction(std::int64_t size) const {
    // Without a size, or with one below 1, there is nothing to divide by and the progress stays 0.
    // With 200 expected, 50 bytes give 0.25.
    if (!expectedSize || *expectedSize < 1) return 0;
    return static_cast<double>(size) / static_cast<double>(*expectedSize);
  }

  korvello::HttpRequest request(const std::string& target, bool withAuthorization) const {
    korvello::HttpRequest request;
    request.url = target;
    request.caFile = impl->options.caFile;
    request.connectTimeout = timeout;
    request.idleLimit = timeout;
    request.minimumRate = impl->options.minimumRate;
    if (deadline) {
      // Each attempt gets only the time left until the deadline. Once that has passed the
      // difference is zero or negative, so at least one millisecond is asked for.
      request.totalLimit = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        *deadline - std::chrono::steady_clock::now()),
                                    std::chrono::milliseconds(1));
    }
    request.headers = headers;
    if (token && withAuthorization) request.headers.push_back({"Authorization", "Bearer " + *token});
    // With 100 bytes on disk this sends "bytes=100-", everything from the 101st byte on. An empty
    // partial file sends no range and expects a plain answer.
    if (downloadedSize > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(downloadedSize) + "-"});
    return request;
  }

  // Pauses before a retry; a cancel ends the pause early.
  void pause() {
    std::unique_lock lock(impl->mutex);
    // The wait releases the mutex, so a cancel or a new start can change `generation` and wake it.
    // The predicate keeps a spurious wakeup from ending the pause early.
    impl->pauseEnded.wait_for(lock, impl->options.retryPause, [&] { return impl->generation != run; });
    if (impl->generation != run) throw korvello::CancellationError();
  }

  void writeChunk(int fd, std::string& chunk) {
    std::size_t at = 0;
    // write(2) may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (at < chunk.size()) {
      ssize_t written = ::write(fd, chunk.data() + at, chunk.size() - at);
      if (written < 0) {
        if (errno == EINTR) continue;
        korvello::throwFileError("write", partial, errno);
      }
      at += static_cast<std::size_t>(written);
    }
    // Counted only once the whole chunk is written, so `downloadedSize` never runs ahead of the
    // file.
    downloadedSize += static_cast<std::int64_t>(chunk.size());
    chunk.clear();
  }

  void restartFromZero(int fd) {
    if (::ftruncate(fd, 0) != 0) korvello::throwFileError("ftruncate", partial, errno);
    // Truncating does not move the write position; without this step the next write would land at
    // the old offset and leave a gap of zeros before it.
    if (::lseek(fd, 0, SEEK_SET) < 0) korvello::throwFileError("lseek", partial, errno);
    downloadedSize = 0;
  }

  // Streams the body into `fd` from `downloadedSize` on, following redirects
  // and retrying broken bodies. True when the file is already whole (416).
  bool stream(int fd) {
    const std::size_t chunkSize = std::max<std::size_t>(1, impl->options.chunkSize);
    int retriesLeft = retryCount;
    bool retriedSlow = false;
    // Changes with each redirect and is kept across retries, so a retry goes straight to the last
    // address instead of walking the chain again.
    std::string target = url;
    std::string firstOrigin = origin(url);
    int redirects = 0;
    for (;;) {
      std::string chunk;
      chunk.reserve(std::min<std::size_t>(chunkSize, 16 * 1024 * 1024));
      bool answered = false;
      bool redirected = false;
      bool rangeNotSatisfiable = false;
      std::string redirectTarget;
      auto lastUpdate = std::chrono::steady_clock::now();
      std::int64_t lastUpdateSize = downloadedSize;
      // What this request asked to resume from. It stays fixed while `downloadedSize` grows, so
      // the answer is judged against the range that was really sent.
      std::int64_t offset = downloadedSize;
      std::int64_t answerStart = offset;  // where this answer's bytes begin in the file

      korvello::HttpTransferHandlers handlers;
      handlers.onRedirect = [&](const korvello::HttpResponseHead&, const std::string& to) {
        redirectTarget = to;
        // Declined so that the loop below follows the redirect itself, with a fresh request whose
        // authorization is decided again for the new target.
        return korvello::HttpRedirectDecision::decline;
      };
      handlers.onResponse = [&](const korvello::HttpResponseHead& head) {
        answered = true;
        if (head.status >= 300 && head.status < 400 && !redirectTarget.empty()) {
          redirected = true;
          return;
        }
        // Only an answer to a range request can mean "nothing left to send". A 416 to a request
        // from byte 0 falls through to the status error below.
        if (offset > 0 && head.status == 416) {
          rangeNotSatisfiable = true;
          return;
        }
        if (head.status < 200 || head.status > 299) {
          throw DownloadError::unexpectedError("status " + std::to_string(head.status));
        }
        if (offset > 0) {
          if (head.status == 200) {
            // The whole file again: appending it would corrupt the copy.
            restartFromZero(fd);
            lastUpdateSize = 0;
            answerStart = 0;
          } else {
            // A partial answer must start at the very byte asked for, or its bytes would land in
            // the wrong place. A missing or unreadable Content-Range is refused as well.
            std::optional<std::string> range = head.header("Content-Range");
            if (head.status != 206 || !range || contentRangeStart(*range) != offset) {
              throw DownloadError::unexpectedError("the answer does not continue at byte " + std::to_string(offset));
            }
          }
        }
      };
      handlers.onData = [&](std::string_view data) {
        // The body of a redirect or of a 416 is an error page or a note, not part of the file, and
        // must not reach the disk.
        if (redirected || rangeNotSatisfiable) return;
        const auto received = static_cast<std::int64_t>(chunk.size() + data.size());
        // Bytes still waiting in `chunk` count too: with 100 expected, 90 written, 4 waiting and 8
        // arriving, the sum is 102 and the answer is refused. Cutting back to `answerStart` keeps
        // what earlier answers wrote.
        if (expectedSize && downloadedSize + received > *expectedSize) {
          // An answer longer than the file it claims to be is no copy of it:
          // its bytes go, and the transfer stops instead of filling the disk.
          if (::ftruncate(fd, answerStart) != 0) korvello::throwFileError("ftruncate", partial, errno);
          downloadedSize = answerStart;
          chunk.clear();
          throw DownloadError::unexpectedError("the answer runs past the expected " + std::to_string(*expectedSize) +
                                               " bytes");
        }
        // Cuts the data into full chunks: with a chunk size of 10, 25 bytes cause two writes and
        // leave 5 waiting for the next call or for the flush after the transfer.
        while (!data.empty()) {
          std::size_t take = std::min(data.size(), chunkSize - chunk.size());
          chunk.append(data.substr(0, take));
          data.remove_prefix(take);
          if (chunk.size() < chunkSize) continue;
          writeChunk(fd, chunk);
          // Each full chunk written sets the retries left to five, whatever `retryCount` was, so a
          // long download that keeps advancing is not ended by the sum of its breaks.
          retriesLeft = 5;
          if (expectedSize) {
            auto now = std::chrono::steady_clock::now();
            double elapsed = std::chrono::duration<double>(now - lastUpdate).count();
            std::optional<double> speed;
            // Bytes per second since the previous chunk, not since the start: 4,000,000 bytes in 2
            // seconds give 2,000,000. Left empty when the clock has not moved.
            if (elapsed > 0) speed = static_cast<double>(downloadedSize - lastUpdateSize) / elapsed;
            impl->broadcast(DownloadState::downloading(*expectedSize == 0 ? 0.0 : fraction(downloadedSize), speed));
            lastUpdate = now;
            lastUpdateSize = downloadedSize;
          }
        }
      };

      // The token goes only to the origin of the first URL. Comparing with the first one, not the
      // previous hop, lets a chain that returns there carry the token again.
      bool withAuthorization = origin(target) == firstOrigin;
      korvello::HttpTransfer transfer(request(target, withAuthorization), std::move(handlers));
      {
        std::lock_guard lock(impl->mutex);
        // Checking the number and publishing the pointer under one lock leaves no gap: a cancel
        // comes either before, and is seen here, or after, and finds the transfer to stop.
        if (impl->generation != run) throw korvello::CancellationError();
        impl->transfer = &transfer;
      }
      korvello::HttpTransfer::Outcome outcome{};
      std::exception_ptr failure;
      try {
        outcome = transfer.perform();
      } catch (...) {
        // Kept instead of passed on, so that the shared pointer is cleared before `transfer` goes
        // out of scope.
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(impl->mutex);
        impl->transfer = nullptr;
      }
      // Checked before the failure, so that an error caused by the cancel itself is neither
      // reported as a network fault nor retried.
      if (outcome == korvello::HttpTransfer::Outcome::cancelled || cancelled()) throw korvello::CancellationError();
      if (failure) {
        bool transport = false;
        bool slow = false;
        try {
          // Rethrown only to learn its type. Anything but a transport error leaves `transport`
          // false and is passed on below without a retry.
          std::rethrow_exception(failure);
        } catch (const korvello::HttpTransportError& error) {
          transport = true;
          slow = error.transportCode() == korvello::HttpTransportCode::timedOut;
        } catch (...) {
        }
        // A failure before the answer's head is the request's: not retried.
        if (!transport || !answered || redirected || retriesLeft <= 0) std::rethrow_exception(failure);
        // Slow once may be a bad moment; slow twice is the server, and each
        // such request can hold a whole rate window.
        if (slow && retriedSlow) std::rethrow_exception(failure);
        // If the pause alone would reach the deadline, the real error is reported now instead of a
        // timeout later.
        if (deadline && std::chrono::steady_clock::now() + impl->options.retryPause >= *deadline) {
          std::rethrow_exception(failure);
        }
        retriedSlow = retriedSlow || slow;
        --retriesLeft;
        pause();
        continue;  // from the last written chunk; the unwritten bytes are dropped
      }
      if (!answered) throw DownloadError::unexpectedError("no answer");
      if (redirected) {
        // Counts over the whole call, retries included, so a redirect loop ends at the 17th hop.
        if (++redirects > 16) throw DownloadError::unexpectedError("too many redirects");
        target = redirectTarget;
        continue;
      }
      if (rangeNotSatisfiable) {
        // A partial file that already has all 200 of 200 bytes asks for "bytes=200-" and gets a
        // 416, which here means done. Without an expected size this cannot be told apart from a
        // real error.
        if (expectedSize && fileSize(partial) == *expectedSize) return true;
        throw DownloadError::unexpectedError("range not satisfiable");
      }
      // The last bytes rarely fill a chunk, so they are written here. No progress is published for
      // them; the final state follows soon after.
      if (!chunk.empty()) writeChunk(fd, chunk);
      // Asks the file itself for its length rather than trusting the counter, so an answer that
      // ended early is caught before the file is moved.
      off_t end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) korvello::throwFileError("lseek", partial, errno);
      if (expectedSize && *expectedSize != end) {
        throw DownloadError::unexpectedError("received " + std::to_string(end) + " of " +
                                             std::to_string(*expectedSize) + " bytes");
      }
      return false;
    }
  }

  bool cancelled() { return impl->cancelled(run); }

  void perform() {
    // A new run waits here until the one it replaced has left the partial file. If it was itself
    // outdated while waiting, the next line ends it without publishing anything.
    std::lock_guard serial(impl->runMutex);
    if (cancelled()) return;
    std::int64_t resumeSize = fileSize(partial);
    // A partial file longer than the file cannot be a prefix of it.
    if (expectedSize && resumeSize > *expectedSize) resumeSize = -1;
    downloadedSize = std::max<std::int64_t>(resumeSize, 0);
    if (expectedSize) {
      const double rate = static_cast<double>(std::max<std::int64_t>(impl->options.minimumRate.bytesPerSecond, 1));
      // The time the file takes at the lowest accepted rate, plus an allowance: 1,000,000 bytes at
      // 1,000 per second give 1,000 seconds and the allowance. The rate is at least 1 to avoid
      // dividing by zero, and the sum is capped at 365 days.
      const double seconds = std::min(static_cast<double>(std::max<std::int64_t>(*expectedSize, 0)) / rate +
                                          std::chrono::duration<double>(impl->options.deadlineAllowance).count(),
                                      86'400.0 * 365);
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    impl->broadcast(DownloadState::downloading(resumeSize <= 0 ? 0.0 : fraction(resumeSize), std::nullopt));

    // Opened without O_CREAT, so the caller must have created the partial file; if it is missing,
    // the run fails here. Without O_TRUNC the bytes to resume from are kept.
    korvello::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
      impl->broadcast(DownloadState::failed(
          std::make_exception_ptr(korvello::FileError(korvello::FileError::kindForErrno(errno), "open", partial, errno))));
      return;
    }
    try {
      if (resumeSize < 0 && ::ftruncate(fd.get(), 0) != 0) korvello::throwFileError("ftruncate", partial, errno);
      if (::lseek(fd.get(), downloadedSize, SEEK_SET) < 0) korvello::throwFileError("lseek", partial, errno);
      // The result is not needed: a file that was already whole goes through the same sync, hash
      // check and move as one just received.
      stream(fd.get());
      if (cancelled()) throw korvello::CancellationError();
      // Synced before the rename, so that a crash cannot leave the destination name pointing at
      // data that never reached the disk.
      if (::fsync(fd.get()) != 0) korvello::throwFileError("fsync", partial, errno);
      // `release` gives up ownership first, so the descriptor is not closed a second time, and an
      // error from close(2) is still reported.
      if (::close(fd.release()) != 0) korvello::throwFileError("close", partial, errno);
      if (impl->options.expectedSha256) {
        std::string digest = HubApi::fileSHA256Hex(partial);
        // Compared as plain text, so the expected hash must be written just as `fileSHA256Hex`
        // writes it. This comes before the move, so a mismatch never replaces an existing
        // destination.
        if (digest != *impl->options.expectedSha256) {
          // The bytes are not the file's: resuming them would fail forever.
          if (::truncate(partial.c_str(), 0) != 0) korvello::throwFileError("truncate", partial, errno);
          throw EnvironmentError::fileIntegrityError("Hash mismatch for " + korvello::lastPathComponent(destination));
        }
      }
      moveDownloadedFile(partial, destination);
    } catch (...) {
      // A cancel has already published its own failure.
      if (!cancelled()) impl->broadcast(DownloadState::failed(std::current_exception()));
      return;
    }
    impl->broadcast(DownloadState::completed(destination));
  }
};

}  // namespace

Channel Downloader::startDownload(std::string url, std::optional<std::string> token, std::vector<HttpHeader> headers,
                                  std::optional<std::int64_t> expectedSize, double timeoutSeconds, int retryCount) {
  std::uint64_t run = 0;
  {
    std::lock_guard lock(impl_->mutex);
    run = ++impl_->generation;
    impl_->latest.reset();  // a new listener hears this run, not the last one's end
    // The old transfer is stopped here because the new run has to wait for it on `runMutex`.
    if (impl_->transfer != nullptr) impl_->transfer->cancel();
    impl_->pauseEnded.notify_all();
  }
  // Whole milliseconds, so 1.5 seconds become 1500; a negative timeout counts as 0.
  auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, timeoutSeconds) * 1000));
  auto transfer = std::make_shared<TransferRun>(TransferRun{impl_, destination_, incompleteDestination_, std::move(url),
                                                            std::move(token), std::move(headers), expectedSize, timeout,
                                                            retryCount, run});
  // Subscribed before the worker starts, so the caller misses no state of this run. With `latest`
  // just cleared, the first value is normally the default state.
  Channel states = impl_->subscribe();
  korvello::spawnDetached(korvello::TaskPriority::utility, [transfer]() -> korvello::Task<void> {
    // Coroutine rule: named await (here, an awaited temporary that captures
    // only a pointer). `transfer` keeps the run alive.
    TransferRun* performing = transfer.get();
    // `perform` blocks on the network, the disk and the retry pause, so it is moved off the
    // threads that run coroutines.
    co_await korvello::runBlocking([performing] { performing->perform(); });
  });
  return states;
}

}  // namespace brintholm

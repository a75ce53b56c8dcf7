/*
 * Downloads one https resource to a destination that must not exist yet. `download` starts a
 * `DownloadOperation`, which performs an `HttpTransfer` on a blocking thread. The transfer's
 * handlers write the body into a `StagedBody`, and `run` publishes that under the destination's
 * name once the transfer has ended well. The outcome returns through a continuation that `finish`
 * resumes, while `cancel` may arrive from another thread. `lock_` guards what both sides touch;
 * the response and the staged body belong to the transfer's thread.
 */
#include "services/model_resources/http_model_resource_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "platform/http/http_transfer.h"
#include "services/model_resources/model_resource_file_system.h"

namespace korvello {

namespace {

using DownloadError = ModelResourceDownloadError;

ssize_t systemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int systemLink(const char* source, const char* destination) {
  // The source may be a link under /proc/self/fd. Without AT_SYMLINK_FOLLOW `linkat` would try to
  // link that symbolic link itself instead of the open file behind it.
  return ::linkat(AT_FDCWD, source, AT_FDCWD, destination, AT_SYMLINK_FOLLOW);
}

// The body on its way to the destination: an unnamed file in the
// destination's directory (or, where the file system has none, a hidden
// named one there), so the destination only ever appears complete.
class StagedBody {
public:
  StagedBody(const FileURL& destination, const HttpModelResourceDownloader::Options& options)
      : destination_(destination.path),
        directory_(parentPath(destination.path)),
        write_(options.write ? options.write : systemWrite),
        link_(options.link ? options.link : systemLink) {
    // The staging file lies in the destination's directory because a hard link cannot cross file
    // systems. O_EXCL must stay out: together with O_TMPFILE it would forbid giving the file a
    // name later.
    int fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      return;
    }
    int error = errno;
    // These three errors are taken to mean that unnamed files are not available here. Another one,
    // such as ENOENT for a missing directory, is reported at once, since a named file would fail
    // as well.
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) throwFileError("open", directory_, error);
    // The random name together with O_EXCL keeps two downloads into one directory from sharing a
    // staging file.
    namedPath_ = joinPath(directory_, ".download-" + Uuid::random().lowercaseString() + ".tmp");
    fd_ = openFile(*namedPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }

  // An unnamed file disappears with its last descriptor; a named one has to be unlinked. After a
  // successful link this removes only the staging name, and the destination keeps the data.
  ~StagedBody() {
    fd_.reset();
    if (namedPath_) ::unlink(namedPath_->c_str());
  }

  StagedBody(const StagedBody&) = delete;
  StagedBody& operator=(const StagedBody&) = delete;

  std::int64_t size() const { return size_; }

  void append(std::string_view chunk) {
    while (!chunk.empty()) {
      ssize_t written = write_(fd_.get(), chunk.data(), chunk.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throwFileError("write", destination_, errno);
      }
      // A write may accept only part of the chunk. Of 10 bytes with 4 written, 6 remain for the
      // next round and `size_` grows by 4, so it counts what was really written.
      chunk.remove_prefix(static_cast<std::size_t>(written));
      size_ += written;
    }
  }

  // Gives the body the destination's name; throws `destinationAlreadyExists`
  // when anything is there, including a dangling link.
  void publish() {
    if (pathExists(destination_)) throw DownloadError::destinationAlreadyExists();
    // A link fails with EEXIST instead of replacing: an object that appears
    // between the check above and this call is left alone too.
    std::string source = namedPath_ ? *namedPath_ : fmt::format("/proc/self/fd/{}", fd_.get());
    // An unnamed file has no path of its own, so it is linked through its descriptor's entry under
    // /proc.
    if (link_(source.c_str(), destination_.c_str()) == 0) return;
    int error = errno;
    if (error == EEXIST) throw DownloadError::destinationAlreadyExists();
    // With these errors a copy may still succeed, for instance ENOENT when /proc is not mounted or
    // EXDEV across mounts. Others, such as ENOSPC, end the download here.
    if (error != ENOENT && error != EPERM && error != EXDEV && error != EOPNOTSUPP && error != EMLINK) {
      throwFileError("link", destination_, error);
    }
    copyToNewFile();
  }

private:
  // Where no link can be made: create the destination exclusively and copy.
  void copyToNewFile() {
    UniqueFd target;
    // Kept apart from the copying below: until this open succeeds the destination may be somebody
    // else's file, and the clean-up that unlinks it must not run.
    try {
      target = openFile(destination_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    } catch (const FileError& error) {
      if (error.errnoValue() == EEXIST) throw DownloadError::destinationAlreadyExists();
      throw;
    }
    try {
      // Appending left the offset at the end of the staged file. Without the rewind the first read
      // would return 0 and the copy would be empty.
      if (::lseek(fd_.get(), 0, SEEK_SET) != 0) throwFileError("lseek", destination_, errno);
      char buffer[1 << 16];
      for (;;) {
        ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
        if (count < 0) {
          if (errno == EINTR) continue;
          throwFileError("read", destination_, errno);
        }
        if (count == 0) break;
        for (ssize_t done = 0; done < count;) {
          // Continues after a short write: with 65536 bytes read and 40000 written, the next call
          // offers the remaining 25536 from offset 40000.
          ssize_t written = write_(target.get(), buffer + done, static_cast<std::size_t>(count - done));
          if (written < 0) {
            if (errno == EINTR) continue;
            throwFileError("write", destination_, errno);
          }
          done += written;
        }
      }
      // Closed inside the try block, so that an exception from closing also removes the copy.
      target.close(destination_);
    } catch (...) {
      // What this copy made goes again; nothing half-written stays.
      target.reset();
      ::unlink(destination_.c_str());
      throw;
    }
  }

  std::string destination_;
  std::string directory_;
  std::function<ssize_t(int, const void*, std::size_t)> write_;
  std::function<int(const char*, const char*)> link_;
  UniqueFd fd_;
  std::optional<std::string> namedPath_;
  std::int64_t size_ = 0;
};

// One download: started once, ended once. Its continuation is resumed
// exactly once, by whichever of the transfer's end and an early
// cancellation comes first.
class DownloadOperation : public std::enable_shared_from_this<DownloadOperation> {
public:
  DownloadOperation(std::string sourceURL, FileURL destination, ModelResourceDownloading::Progress progress,
                    const HttpModelResourceDownloader::Options& options)
      : sourceURL_(std::move(sourceURL)),
        destination_(std::move(destination)),
        progress_(std::move(progress)),
        options_(options) {}

  Task<void> start() {
    std::shared_ptr<DownloadOperation> self = shared_from_this();
    auto waiting = withCheckedThrowingContinuation<void>([self](CheckedContinuation<void> continuation) {
      self->begin(std::move(continuation));
    });
    co_await waiting;
  }

  // Any thread.
  void cancel() {
    std::shared_ptr<HttpTransfer> transfer;
    {
      std::lock_guard guard(lock_);
      cancelled_ = true;
      // Empty before `begin` and after `finish`. In the first case `cancelled_` alone carries the
      // request, and `begin` then creates no transfer. The transfer is cancelled after the lock is
      // released, so nothing it calls can meet a mutex that this thread already holds.
      transfer = transfer_;
    }
    if (transfer) transfer->cancel();
  }

private:
  void begin(CheckedContinuation<void> continuation) {
    std::shared_ptr<HttpTransfer> transfer;
    {
      std::lock_guard guard(lock_);
      // The cancellation handler can run before the continuation exists. The waiting caller is
      // then resumed from here, and no transfer is created.
      if (completed_ || cancelled_) {
        completed_ = true;
        continuation.resumeThrowing(std::make_exception_ptr(CancellationError()));
        return;
      }
      continuation_ = std::move(continuation);
      // Stored under the same lock as the check above, so no cancellation slips between them: it
      // is either seen there or finds this transfer.
      transfer_ = std::make_shared<HttpTransfer>(request(), handlers());
      transfer = transfer_;
    }
    // The detached task and its blocking closure keep the operation alive until `run` returns,
    // even if the caller lets go of it earlier.
    auto self = shared_from_this();
    (void)spawnDetached(TaskPriority::utility, [self, transfer]() -> Task<void> {
      auto running = runBlocking([self, transfer] { self->run(*transfer); });
      co_await running;
    });
  }

  HttpRequest request() const {
    HttpRequest request;
    request.url = sourceURL_;
    request.allowedSchemes = {"https"};
    request.caFile = options_.caFile;
    request.connectTimeout = options_.connectTimeout;
    request.idleLimit = options_.idleLimit;
    return request;
  }

  // The handlers run on the transfer's thread, one at a time.
  HttpTransferHandlers handlers() {
    // The handlers capture a bare `this`, which stays valid because the closure that performs the
    // transfer owns the operation. A shared pointer would close a cycle from the operation through
    // `transfer_` and its handlers back to the operation.
    HttpTransferHandlers handlers;
    handlers.onRedirect = [this](const HttpResponseHead&, const std::string& target) {
      if (urlScheme(target) == "https") return HttpRedirectDecision::follow;
      std::lock_guard guard(lock_);
      // Only noted here; `run` turns it into the outcome once the transfer has ended.
      redirectError_ = DownloadError::insecureRedirect();
      return HttpRedirectDecision::decline;
    };
    handlers.onResponse = [this](const HttpResponseHead& head) {
      response_ = head;
      bool refused;
      {
        std::lock_guard guard(lock_);
        refused = redirectError_.has_value();
      }
      // Only the body of an accepted answer is kept.
      if (!refused && !HttpModelResourceDownloader::errorForStatus(head.status)) {
        staged_ = std::make_unique<StagedBody>(destination_, options_);
      }
    };
    handlers.onData = [this](std::string_view chunk) {
      // Without a staged body the answer was refused, and its data is dropped.
      if (!staged_) return;
      staged_->append(chunk);
      auto now = std::chrono::steady_clock::now();
      // Limits reports to one per 50 ms: after a report, a chunk 30 ms later is silent and one at
      // 60 ms reports the size so far. `run` reports the final size itself, so a skipped last
      // chunk is made good.
      if (progress_ && now - lastReport_ >= std::chrono::milliseconds(50)) {
        lastReport_ = now;
        progress_(staged_->size());
      }
    };
    return handlers;
  }

  // On a blocking thread: the transfer, then the one outcome.
  void run(HttpTransfer& transfer) {
    std::exception_ptr outcome;
    try {
      HttpTransfer::Outcome ended = HttpTransfer::Outcome::completed;
      std::optional<HttpTransportError> transportError;
      std::exception_ptr writeError;
      try {
        ended = transfer.perform();
      } catch (const HttpTransportError& error) {
        transportError = error;
      } catch (...) {
        writeError = std::current_exception();
      }
      std::optional<DownloadError> redirectError;
      {
        std::lock_guard guard(lock_);
        redirectError = redirectError_;
      }
      // The order decides which cause the caller sees. A declined redirect can also show up as a
      // failed transfer or a 3xx status, so it is asked first; cancellation then goes before
      // transport, write and status errors.
      if (redirectError) throw *redirectError;
      if (ended == HttpTransfer::Outcome::cancelled) throw CancellationError();
      if (transportError) throw DownloadError::transport(static_cast<int>(transportError->transportCode()));
      if (writeError) std::rethrow_exception(writeError);
      if (!response_) throw DownloadError::invalidHTTPResponse();
      if (auto refused = HttpModelResourceDownloader::errorForStatus(response_->status)) throw *refused;
      if (!staged_) throw DownloadError::invalidHTTPResponse();
      // Publishing comes before the closing report, so a destination that turns out to be taken
      // yields an error without that report.
      staged_->publish();
      if (progress_) progress_(staged_->size());
    } catch (const DownloadError&) {
      outcome = std::current_exception();
    } catch (const CancellationError&) {
      outcome = std::current_exception();
    } catch (const std::exception& error) {
      // A full disk gets its own error; other standard exceptions keep only their text.
      outcome = ModelResourceFileSystem::isOutOfSpace(error)
                    ? std::make_exception_ptr(ModelResourceFileSystemError::outOfSpace())
                    : std::make_exception_ptr(DownloadError::fileSystem(error.what()));
    } catch (...) {
      outcome = std::make_exception_ptr(DownloadError::transport(-1));
    }
    // Dropped before the caller is resumed, so no staging file is left by the time the caller
    // continues, whatever the outcome.
    staged_.reset();
    finish(outcome);
  }

  void finish(std::exception_ptr outcome) {
    std::optional<CheckedContinuation<void>> continuation;
    {
      std::lock_guard guard(lock_);
      // A second call finds `completed_` set and returns, which keeps the continuation from being
      // resumed twice.
      if (completed_) return;
      completed_ = true;
      continuation = std::move(continuation_);
      continuation_.reset();
      // A cancellation from now on finds no transfer and has no effect.
      transfer_.reset();
    }
    if (!continuation) return;
    // Resumed from a local copy after the lock is released, because resuming may run the caller's
    // code.
    if (outcome) {
      continuation->resumeThrowing(outcome);
    } else {
      continuation->resume();
    }
  }

  const std::string sourceURL_;
  const FileURL destination_;
  const ModelResourceDownloading::Progress progress_;
  const HttpModelResourceDownloader::Options options_;

  std::mutex lock_;
  // Guarded by lock_.
  std::optional<CheckedContinuation<void>> continuation_;
  std::shared_ptr<HttpTransfer> transfer_;
  std::optional<DownloadError> redirectError_;
  bool completed_ = false;
  bool cancelled_ = false;

  // The transfer's thread only.
  std::optional<HttpResponseHead> response_;
  std::unique_ptr<StagedBody> staged_;
  std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace

HttpModelResourceDownloader::HttpModelResourceDownloader() : HttpModelResourceDownloader(Options{}) {}

HttpModelResourceDownloader::HttpModelResourceDownloader(Options options) : options_(std::move(options)) {}

std::optional<ModelResourceDownloadError> HttpModelResourceDownloader::errorForStatus(int status) {
  // 200 and 299 give no error, 304 and 404 do. `onResponse` and `run` both ask this function, so
  // they agree on which bodies are staged and which answers are refused.
  if (status >= 200 && status <= 299) return std::nullopt;
  return DownloadError::httpStatus(status);
}

Task<void> HttpModelResourceDownloader::download(std::string sourceURL, FileURL destination, Progress progress) {
  // Refused before an operation or a file exists; redirect targets meet the same https rule in
  // `onRedirect`.
  if (urlScheme(sourceURL) != "https") throw DownloadError::invalidSourceURL();
  auto operation =
      std::make_shared<DownloadOperation>(std::move(sourceURL), std::move(destination), std::move(progress), options_);
  // Both closures share the operation, so the cancellation handler can still call it whichever of
  // the two is released first.
  Task<void> started =
      withCancellationHandler([operation] { operation->cancel(); }, [operation] { return operation->start(); });
  co_await std::move(started);
}

}  // namespace korvello

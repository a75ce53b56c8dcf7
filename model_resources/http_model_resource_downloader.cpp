#include "model_resources/http_model_resource_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "model_resources/model_resource_file_system.h"
#include "platform/http/http_transfer.h"

namespace korvello {

namespace {

using DownloadError = ModelResourceDownloadError;

ssize_t systemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int systemLink(const char* source, const char* destination) {
  return ::linkat(AT_FDCWD, source, AT_FDCWD, destination, AT_SYMLINK_FOLLOW);
}

// The body on its way to the destination: an unnamed file in the
// destination's directory (or, where the file system has none, a hidden
// named one there), so the destination only ever appears complete.
class StagedBody {
public:
  StagedBody(const FileURL& destination, const HttpModelResourceDownloader::Options& options)
      : destination_(destination.fileSystemPath()),
        directory_(destination.deletingLastPathComponent().fileSystemPath()),
        write_(options.write ? options.write : systemWrite),
        link_(options.link ? options.link : systemLink) {
    int fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      return;
    }
    int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) throwFileError("open", directory_, error);
    namedPath_ = destination.deletingLastPathComponent()
                     .appending(".download-" + Uuid::random().lowercaseString() + ".tmp", false)
                     .fileSystemPath();
    fd_ = openFile(*namedPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }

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
    if (link_(source.c_str(), destination_.c_str()) == 0) return;
    int error = errno;
    if (error == EEXIST) throw DownloadError::destinationAlreadyExists();
    if (error != ENOENT && error != EPERM && error != EXDEV && error != EOPNOTSUPP && error != EMLINK) {
      throwFileError("link", destination_, error);
    }
    copyToNewFile();
  }

private:
  // Where no link can be made: create the destination exclusively and copy.
  void copyToNewFile() {
    UniqueFd target;
    try {
      target = openFile(destination_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    } catch (const FileError& error) {
      if (error.errnoValue() == EEXIST) throw DownloadError::destinationAlreadyExists();
      throw;
    }
    try {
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
          ssize_t written = write_(target.get(), buffer + done, static_cast<std::size_t>(count - done));
          if (written < 0) {
            if (errno == EINTR) continue;
            throwFileError("write", destination_, errno);
          }
          done += written;
        }
      }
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

// One download, owned by the frame of the task that awaits it: the
// transfer runs on a blocking thread while that task waits, and everything
// of the download ends before the task goes on, cancelled or not.
class DownloadOperation {
public:
  DownloadOperation(std::string sourceURL, FileURL destination, std::int64_t size,
                    ModelResourceDownloading::Progress progress, const HttpModelResourceDownloader::Options& options)
      : sourceURL_(std::move(sourceURL)),
        destination_(std::move(destination)),
        size_(size),
        progress_(std::move(progress)),
        options_(options) {}

  Task<void> perform() {
    HttpTransfer transfer(request(), handlers());
    {
      std::lock_guard guard(lock_);
      if (cancelled_) throw CancellationError();
      transfer_ = &transfer;
    }
    std::exception_ptr outcome;
    // References only: the blocking thread keeps nothing of the download
    // once it has run.
    auto running = runBlocking([this, &transfer, &outcome] { outcome = run(transfer); });
    co_await running;
    {
      std::lock_guard guard(lock_);
      transfer_ = nullptr;
    }
    if (outcome) std::rethrow_exception(outcome);
  }

  // Any thread.
  void cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    // Under the lock, so that the transfer cannot end and go meanwhile.
    if (transfer_ != nullptr) transfer_->cancel();
  }

private:
  HttpRequest request() const {
    HttpRequest request;
    request.url = sourceURL_;
    request.allowedSchemes = {"https"};
    request.caFile = options_.caFile;
    request.connectTimeout = options_.connectTimeout;
    request.idleLimit = options_.idleLimit;
    request.minimumRate = {.bytesPerSecond = options_.minimumBytesPerSecond, .window = options_.minimumRateWindow};
    return request;
  }

  // The handlers run on the transfer's thread, one at a time.
  HttpTransferHandlers handlers() {
    HttpTransferHandlers handlers;
    handlers.onRedirect = [this](const HttpResponseHead&, const std::string& target) {
      if (urlScheme(target) == "https") return HttpRedirectDecision::follow;
      std::lock_guard guard(lock_);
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
      // Only the body of an accepted answer is kept, and only when it
      // announces no length other than the catalog's.
      if (refused || HttpModelResourceDownloader::errorForStatus(head.status)) return;
      if (std::optional<std::string> length = head.header("Content-Length"); length && !isDecimal(*length, size_)) {
        throw DownloadError::invalidHTTPResponse();
      }
      staged_ = std::make_unique<StagedBody>(destination_, options_);
    };
    handlers.onData = [this](std::string_view chunk) {
      if (!staged_) return;
      // Checked before writing: a body longer than the catalog says never
      // reaches the disk beyond that size.
      if (static_cast<std::int64_t>(chunk.size()) > size_ - staged_->size()) {
        throw DownloadError::invalidHTTPResponse();
      }
      staged_->append(chunk);
      auto now = std::chrono::steady_clock::now();
      if (progress_ && now - lastReport_ >= std::chrono::milliseconds(50)) {
        lastReport_ = now;
        progress_(staged_->size());
      }
    };
    return handlers;
  }

  static bool isDecimal(std::string_view text, std::int64_t value) {
    std::int64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return error == std::errc() && end == text.data() + text.size() && parsed == value;
  }

  // On a blocking thread: the transfer, then the one outcome (null for a
  // published file).
  std::exception_ptr run(HttpTransfer& transfer) {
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
      if (redirectError) throw *redirectError;
      if (ended == HttpTransfer::Outcome::cancelled) throw CancellationError();
      if (transportError) throw DownloadError::transport(static_cast<int>(transportError->transportCode()));
      if (writeError) std::rethrow_exception(writeError);
      if (!response_) throw DownloadError::invalidHTTPResponse();
      if (auto refused = HttpModelResourceDownloader::errorForStatus(response_->status)) throw *refused;
      if (!staged_) throw DownloadError::invalidHTTPResponse();
      staged_->publish();
      if (progress_) progress_(staged_->size());
    } catch (const DownloadError&) {
      outcome = std::current_exception();
    } catch (const CancellationError&) {
      outcome = std::current_exception();
    } catch (const std::exception& error) {
      outcome = ModelResourceFileSystem::isOutOfSpace(error)
                    ? std::make_exception_ptr(ModelResourceFileSystemError::outOfSpace())
                    : std::make_exception_ptr(DownloadError::fileSystem(error.what()));
    } catch (...) {
      outcome = std::make_exception_ptr(DownloadError::transport(-1));
    }
    staged_.reset();
    return outcome;
  }

  const std::string sourceURL_;
  const FileURL destination_;
  const std::int64_t size_;
  const ModelResourceDownloading::Progress progress_;
  const HttpModelResourceDownloader::Options options_;

  std::mutex lock_;
  // Guarded by lock_.
  HttpTransfer* transfer_ = nullptr;  // while it runs
  std::optional<DownloadError> redirectError_;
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
  if (status >= 200 && status <= 299) return std::nullopt;
  return DownloadError::httpStatus(status);
}

Task<void> HttpModelResourceDownloader::download(std::string sourceURL, FileURL destination, std::int64_t size,
                                                  Progress progress) {
  if (urlScheme(sourceURL) != "https") throw DownloadError::invalidSourceURL();
  DownloadOperation operation(std::move(sourceURL), std::move(destination), size, std::move(progress), options_);
  Task<void> performing =
      withCancellationHandler([&operation] { operation.cancel(); }, [&operation] { return operation.perform(); });
  co_await std::move(performing);
}

}  // namespace korvello

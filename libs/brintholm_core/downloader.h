// `Downloader`: one remote file into a partial file and, once whole and
// checked, renamed over its destination, so a reader of the destination
// always finds the old file or the new one, never a half.
//
//   auto downloader = Downloader::make(destination, partial, false, {});
//   AsyncStream<DownloadState> states = downloader->startDownload(url, token, {}, size, 10, 5);
//   while (auto state = co_await states.next()) { ... stop at completed or failed ... }
//
// It resumes from the bytes already in the partial file with a Range
// request and accepts only a 206 whose Content-Range starts at that offset;
// a 200 means the server sent the whole file, so the partial file is emptied
// and the body written from its start. A partial file that is already whole
// (416 to the Range) is checked and finished. The body is written in chunks
// of `chunkSize`; a transport failure after the answer's head is retried
// from the last written chunk after `retryPause` (the budget refills to 5
// after each chunk), but a second one for slowness (below the minimum rate,
// or silent past the timeout) is not. With an expected size the file has
// one deadline (see `Options::deadlineAllowance`): each request is limited
// to what is left of it, and no retry starts past it. With an expected size, progress is published after
// each chunk and a different final size fails; an answer that runs past
// that size fails at once, before a byte beyond it is written, and leaves
// none of its own bytes in the partial file; with an expected SHA-256 a
// different digest fails and empties the partial file. Redirects are
// followed over HTTPS only, and one to another origin drops Authorization.
//
// States go to any number of listeners; a late listener first receives the
// latest state (or `notStarted`). A failed transfer keeps its partial file.
// The use-background-session flag changes nothing here.
//
// Thread rule: the transfer runs on the blocking pool; every member may be
// called from any thread. A new start cancels the running transfer and
// begins once it has stopped. Ownership rule: the transfer keeps the
// downloader alive until it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/error.h"
#include "platform/http/http_transfer.h"

namespace brintholm {

class DownloadError : public korvello::Error {
public:
  enum class Code { invalidDownloadLocation = 0, unexpectedError = 1, tempFileNotFound = 2 };
  static DownloadError unexpectedError(std::string detail = {});
  Code errorCode() const noexcept { return code_; }

private:
  DownloadError(Code code, std::string message);
  Code code_;
};

struct DownloadState {
  enum class Kind { downloading, completed, failed, notStarted };
  Kind kind = Kind::notStarted;
  double progress = 0;               // downloading
  std::optional<double> speed;       // downloading, bytes per second
  std::string destination;           // completed
  std::exception_ptr error;          // failed

  static DownloadState downloading(double progress, std::optional<double> speed);
  static DownloadState completed(std::string destination);
  static DownloadState failed(std::exception_ptr error);
};

class Downloader : public std::enable_shared_from_this<Downloader> {
public:
  struct Options {
    std::size_t chunkSize = 10 * 1024 * 1024;
    std::chrono::milliseconds retryPause = std::chrono::seconds(1);
    std::optional<std::string> caFile{};
    // 64 lower-case hexadecimal digits the whole file must hash to.
    std::optional<std::string> expectedSha256{};
    // The rate each request must keep over every window.
    korvello::HttpMinimumRate minimumRate{};
    // With an expected size, the file's deadline over all its requests: the
    // time that size takes at the minimum rate, plus this.
    std::chrono::milliseconds deadlineAllowance = std::chrono::seconds(120);
  };

  static std::shared_ptr<Downloader> make(std::string destination, std::string incompleteDestination,
                                          bool useBackgroundSession, Options options);
  ~Downloader();

  korvello::AsyncStream<DownloadState> startDownload(std::string url, std::optional<std::string> token,
                                                      std::vector<korvello::HttpHeader> headers,
                                                      std::optional<std::int64_t> expectedSize, double timeoutSeconds,
                                                      int retryCount);
  // Stops the transfer (the partial file stays) and publishes `failed` with
  // a `CancellationError`.
  void cancelDownload();
  korvello::AsyncStream<DownloadState> subscribe();

  const std::string& destination() const { return destination_; }
  const std::string& incompleteDestination() const { return incompleteDestination_; }

  struct Impl;  // the listeners and the transfer's state

private:
  Downloader(std::string destination, std::string incompleteDestination, Options options);
  std::string destination_;
  std::string incompleteDestination_;
  std::shared_ptr<Impl> impl_;
};

// Renames `source` over `destination` (creating its parent folders), so the
// destination is never missing. Throws `korvello::FileError`-like errors.
void moveDownloadedFile(const std::string& source, const std::string& destination);

}  // namespace brintholm

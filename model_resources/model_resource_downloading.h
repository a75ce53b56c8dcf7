// `ModelResourceDownloading`: how the model installer fetches one catalog
// file, and `ModelResourceDownloadError`, why a fetch failed.
//
// A download ends in exactly one way: the file is at the destination, or it
// throws `ModelResourceDownloadError`, the file-system error `outOfSpace`
// (`ModelResourceFileSystemError`) or `CancellationError` (the calling task
// was cancelled). It never replaces an existing destination, and a failed
// download leaves nothing there. It writes no more bytes than the size the
// catalog gives, and refuses an answer that announces or sends more; the
// rest of integrity is not its concern: the installer verifies size and
// digest afterwards.
//
// Thread rule: `download` may be awaited from any task; `progress` is called
// on a thread of the downloader, never concurrently with itself, with the
// bytes of this file received so far (a count that only grows). Ownership
// rule: holders share the downloader; it must outlive every download.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

class ModelResourceDownloadError : public Error {
public:
  enum class Case {
    httpStatus = 0,
    transport = 1,
    fileSystem = 2,
    invalidSourceURL = 3,
    insecureRedirect = 4,
    invalidHTTPResponse = 5,
    destinationAlreadyExists = 6,
  };

  // The final status was outside 200...299.
  static ModelResourceDownloadError httpStatus(int status);
  // The transfer failed: the raw value of an `HttpTransportCode`, or -1 for
  // a failure that was not the transport's.
  static ModelResourceDownloadError transport(int code);
  // Writing the downloaded bytes to the destination failed.
  static ModelResourceDownloadError fileSystem(std::string description);
  static ModelResourceDownloadError invalidSourceURL();
  static ModelResourceDownloadError insecureRedirect();
  static ModelResourceDownloadError invalidHTTPResponse();
  static ModelResourceDownloadError destinationAlreadyExists();

  Case errorCase() const { return case_; }
  // The status of `httpStatus`, the code of `transport`, 0 otherwise.
  int value() const { return value_; }
  // The description of `fileSystem`, empty otherwise.
  const std::string& description() const { return description_; }

  friend bool operator==(const ModelResourceDownloadError& a, const ModelResourceDownloadError& b) {
    return a.case_ == b.case_ && a.value_ == b.value_ && a.description_ == b.description_;
  }

private:
  ModelResourceDownloadError(Case c, int value, std::string description);
  Case case_;
  int value_;
  std::string description_;
};

class ModelResourceDownloading {
public:
  using Progress = std::function<void(std::int64_t receivedBytes)>;

  virtual ~ModelResourceDownloading() = default;

  // Fetches `sourceURL` (only "https" is accepted) into the new file
  // `destination`, which is to hold `size` bytes.
  virtual Task<void> download(std::string sourceURL, FileURL destination, std::int64_t size, Progress progress) = 0;
};

}  // namespace korvello

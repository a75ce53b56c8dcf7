// The download vocabulary shared by the model hub and its callers: transfer
// tuning (`DownloadConfig`), progress values (`DownloadProgress` with its
// `DownloadPhase`) and the one error type of downloads, listings and the
// model cache (`DownloadError`). Immutable values; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"

namespace sondrel {

struct DownloadConfig {
  double timeout;                  // seconds per request
  std::int64_t minStallBytes;      // fewest bytes per stall window; below 1 the watchdog is off
  double stallWindow;              // seconds; 0 or less turns the watchdog off
  std::int64_t maxConcurrentFiles;  // files in flight in a sub-folder download

  // 1800 s, 1 MiB, 120 s, 4.
  static const DownloadConfig& defaultConfig();

  friend bool operator==(const DownloadConfig&, const DownloadConfig&) = default;
};

struct DownloadPhase {
  struct Downloading {
    std::int64_t completedFiles = 0;
    std::int64_t totalFiles = 0;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Compiling {
    std::string modelName;
    friend bool operator==(const Compiling&, const Compiling&) = default;
  };
  struct Listing {
    friend bool operator==(const Listing&, const Listing&) = default;
  };
  std::variant<Downloading, Compiling, Listing> value;

  friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

struct DownloadProgress {
  double fractionCompleted = 0;
  DownloadPhase phase;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Called with each progress value, from any thread; empty when the caller wants none.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

// The description an error shows: `what()` of a standard exception,
// "Unknown error" for anything else or nothing.
std::string errorDescription(const std::exception_ptr& error);

class DownloadError : public korvello::Error {
public:
  enum class Case {
    rateLimited = 0,
    downloadFailed = 1,
    modelNotFound = 2,
    htmlErrorResponse = 3,
    invalidArtifact = 4,
    stalled = 5,
    networkDisabled = 6,
    modelMissing = 7,
    invalidResponse = 8,
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();

  Case errorCase() const { return case_; }
  // The payload of the cases that carry them; empty otherwise.
  int statusCode() const { return statusCode_; }
  const std::string& path() const { return path_; }
  const std::exception_ptr& underlying() const { return underlying_; }
  double window() const { return window_; }
  const std::string& operation() const { return operation_; }
  const std::string& repo() const { return repo_; }
  const std::vector<std::string>& missing() const { return missing_; }

private:
  DownloadError(Case c, std::string description);

  Case case_;
  int statusCode_ = 0;
  std::string path_;
  std::exception_ptr underlying_;
  double window_ = 0;
  std::string operation_;
  std::string repo_;
  std::vector<std::string> missing_;
};

}  // namespace sondrel

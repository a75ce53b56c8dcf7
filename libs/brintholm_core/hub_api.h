// `HubApi`: the model-hub client of BrintholmCore. It lists a repository's
// files, reads a file's metadata, brings a local snapshot of a repository up
// to date (resuming interrupted transfers) and, offline, accepts a local
// snapshot from its per-file metadata records.
//
//   HubApi hub(base, std::nullopt, "https://hub.example");
//   std::string folder = co_await hub.snapshot({"owner/name"}, "main", {"*.json"}, nullptr);
//
// The local repository folder R is downloadBase/kind/owner/name. Its hidden
// folder R/.cache/modelhub/download holds a "<path>.metadata" record per file
// ("commit LF tag LF seconds LF") and the partial files of transfers, named by
// the SHA-256 of the file's entity tag so that no tag reaches the file
// system. Every name of a listing must pass the relative-path rule before
// anything is written, so no name escapes R.
//
// Requests are HTTPS only, redirects included; the CA file is the
// library-wide `HubSettings` value. The offline verdict comes from one
// process-wide network monitor (`platform/netmonitor`).
//
// Thread rule: a `HubApi` is a value; copies may be used from any task at
// once (they share their monitor). Its asynchronous members run in the
// awaiting task; the value must outlive the await. A snapshot fetches its
// files one after another and calls its progress handler in its own task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/progress.h"
#include "platform/http/http_exchange.h"

namespace brintholm {

// The errors of local hub state.
class EnvironmentError : public korvello::Error {
public:
  enum class Code { invalidMetadataError = 0, offlineModeError = 1, fileIntegrityError = 2, fileWriteError = 3 };

  static EnvironmentError invalidMetadataError(std::string text);
  static EnvironmentError offlineModeError(std::string text);
  static EnvironmentError fileIntegrityError(std::string text);
  static EnvironmentError fileWriteError(std::string text);

  Code errorCode() const noexcept { return code_; }
  const std::string& text() const noexcept { return text_; }
  const std::string& localizedDescription() const noexcept { return message(); }

private:
  EnvironmentError(Code code, std::string prefix, std::string text);
  Code code_;
  std::string text_;
};

// Library-wide settings of the hub client.
class HubSettings {
public:
  // A PEM file of the only certificates to trust; absent: the system store.
  static void setCertificateAuthorityFile(std::optional<std::string> path);
  static std::optional<std::string> certificateAuthorityFile();
  // The public hub's base URL, fixed at build time; empty when the build
  // names none (operations then fail with `unexpectedError`).
  static std::string publicBaseURL();
};

// The offline verdict's state, fed by a platform monitor.
class NetworkStateActor {
public:
  bool isConnected() const;
  bool isExpensive() const;
  bool isConstrained() const;
  void update(bool connected, bool expensive, bool constrained);
  // False when CI_DISABLE_NETWORK_MONITOR is exactly "1", else !isConnected.
  bool shouldUseOfflineMode() const;

private:
  mutable std::mutex mutex_;
  bool connected_ = true;     // guarded by mutex_
  bool expensive_ = false;    // guarded by mutex_
  bool constrained_ = false;  // guarded by mutex_
};

class NetworkMonitor {
public:
  NetworkMonitor();  // starts monitoring at once
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  NetworkStateActor& state() { return *state_; }
  // A new platform monitor (from the current factory) replaces the old one.
  void restart();
  // Made on first use; lives for the process.
  static NetworkMonitor& shared();

private:
  struct Impl;
  std::shared_ptr<NetworkStateActor> state_;
  std::unique_ptr<Impl> impl_;
};

class HubApi {
public:
  enum class RepoType { models, datasets, spaces };
  static std::string_view rawValue(RepoType type);
  static std::optional<RepoType> repoType(std::string_view rawValue);

  struct Repo {
    std::string id;
    RepoType type = RepoType::models;
    friend bool operator==(const Repo&, const Repo&) = default;
  };

  struct LocalDownloadFileMetadata {
    std::string commitHash;
    std::string etag;
    std::string filename;
    double timestamp = 0;  // seconds since 1970
  };

  struct FileMetadata {
    std::optional<std::string> commitHash;
    std::optional<std::string> etag;
    std::string location;
    std::optional<std::int64_t> size;
  };

  // Receives the snapshot's overall progress.
  using ProgressHandler = std::function<void(const std::shared_ptr<korvello::Progress>&)>;

  // Transfer parameters a snapshot gives its downloaders.
  struct TransferOptions {
    std::size_t chunkSize = 10 * 1024 * 1024;
    std::chrono::milliseconds retryPause = std::chrono::seconds(1);
  };

  // Absent arguments: the environment's token, endpoint and the Documents
  // folder plus "modelhub". Never fails.
  explicit HubApi(std::optional<std::string> downloadBase = std::nullopt, std::optional<std::string> hubToken = std::nullopt,
                  std::optional<std::string> endpoint = std::nullopt, bool useBackgroundSession = false,
                  std::optional<bool> useOfflineMode = std::nullopt);

  std::string downloadBase;
  std::optional<std::string> hubToken;
  std::string endpoint;
  bool useBackgroundSession = false;
  std::optional<bool> useOfflineMode;
  std::shared_ptr<NetworkMonitor> networkMonitor;
  std::string sha256Pattern = "^[0-9a-f]{64}$";
  std::string commitHashPattern = "^[0-9a-f]{40}$";
  TransferOptions transferOptions;

  // The first non-empty of MODEL_HUB_TOKEN, MODEL_HUB_ACCESS_TOKEN, the file
  // MODEL_HUB_TOKEN_PATH names, MODEL_HUB_HOME/token, ~/.cache/modelhub/token
  // and ~/.modelhub/token. A file's trailing white space is trimmed; a
  // candidate that still holds a CR or LF is skipped (logged without it).
  static std::optional<std::string> tokenFromEnvironment();
  // MODEL_HUB_ENDPOINT when set (also empty), else the public base URL.
  static std::string endpointFromEnvironment();

  // Repository-relative file names; with patterns, each name once, in no
  // particular order. Throws `HubClientError`: `parseError` for a listing
  // of more than 100,000 files (refused while it is read, before anything
  // is fetched), `parse` for one that is not an object whose "siblings" are
  // objects with a text "rfilename"; broken or too deeply nested JSON throws
  // `korvello::JsonError`.
  korvello::Task<std::vector<std::string>> listFiles(Repo repo, std::string revision,
                                                    std::vector<std::string> globs) const;
  // Throws `HubClientError` (transport errors as `downloadError`).
  korvello::Task<korvello::HttpResponse> sendGetRequest(std::string url) const;
  // 200 to 399 answer; a relative redirect is followed on the same origin,
  // an absolute one is the answer. Throws `HubClientError` for statuses and
  // `HttpTransportError` unchanged.
  korvello::Task<korvello::HttpResponse> sendHeadRequest(std::string url) const;

  // Regular, non-hidden files below `folder` at every depth, not following
  // links to folders; empty when the folder cannot be listed.
  static std::vector<std::string> localFiles(const std::string& folder);
  std::string localRepoLocation(const Repo& repo) const;

  // ---- Local metadata records and hashing.
  static std::optional<LocalDownloadFileMetadata> loadLocalMetadata(const std::string& path);
  static void storeLocalMetadata(const std::string& commitHash, const std::string& etag, const std::string& path);
  // Throws `HubClientError::fileNotFound` when the file cannot be opened and
  // `fileSystemError` when reading it fails.
  static std::string fileSHA256Hex(const std::string& path);
  static bool matchesPattern(std::string_view text, std::string_view pattern);
  static void createEmptyFileIfMissing(const std::string& path);
  // The shortest text that reads back to `seconds`, always with a fraction.
  static std::string formatSeconds(double seconds);

  // ---- Snapshots.
  korvello::Task<std::string> snapshot(Repo repo, std::string revision, std::vector<std::string> globs,
                                       ProgressHandler progressHandler) const;
  korvello::Task<FileMetadata> fetchFileMetadata(std::string url) const;
  static std::optional<std::string> cleanedEtag(std::optional<std::string> etag);

  // One file of a snapshot.
  class HubFileDownloader {
  public:
    const HubApi* hub = nullptr;  // must outlive `fetch`
    Repo repo;
    std::string revision;
    std::string repoDestination;
    std::string repoMetadataDestination;
    std::string relativeFilename;
    std::optional<std::string> hubToken;
    std::optional<std::string> endpoint;
    bool backgroundSession = false;

    // Throws `unexpectedError` when the base URL is none or not a URL.
    std::string resolveURL() const;
    std::string localFileURL() const;
    std::string metadataFileURL() const;

    using OnProgress = std::function<void(double fraction, std::optional<double> bytesPerSecond)>;
    korvello::Task<std::string> fetch(OnProgress onProgress) const;
  };

private:
  void checkOfflineCopy(const std::string& repoFolder, const std::string& metadataFolder,
                        const std::vector<std::string>& globs) const;
};

// A path component for a URL: "/" and every byte outside the unreserved and
// sub-delimiter characters, ":" and "@" percent-encoded.
std::string percentEncodedPathComponent(std::string_view text);

}  // namespace brintholm

// The snapshot of a repository: online through the hub, offline from the
// local records.
#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/concurrency/cancellation.h"
#include "core/file_system.h"
#include "core/relative_path.h"
#include "core/sha256.h"
#include "libs/brintholm_core/downloader.h"
#include "libs/brintholm_core/extensions.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/hub_client_error.h"

namespace brintholm {

namespace fs = std::filesystem;
using korvello::HttpResponse;
using korvello::Task;

namespace {

// Reads a whole signed decimal, or nothing. The sign is taken off by hand because from_chars
// accepts no plus sign. "+12" gives 12, while "12a", "-" and "--5" give no value.
std::optional<std::int64_t> parseSize(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Reaching the end is part of the test: from_chars alone would accept "12a" as 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    // The negative side reaches one further than the positive, so a magnitude of 2^63 is still
    // allowed here and becomes INT64_MIN.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Negated while unsigned, where wrapping is defined: for 5 this gives 2^64 - 5, which converts
    // to -5.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool fileExists(const std::string& path) {
  std::error_code error;
  // The error_code form reports an unreadable path as absent where the other form would throw.
  return fs::exists(path, error);
}

// The path with its links resolved, and "/" at its end for a folder prefix test.
std::string resolvedFolder(const std::string& path) {
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist yet, as is normal before a first
  // download.
  std::string resolved = fs::weakly_canonical(path, error).string();
  if (error) resolved = path;
  // Without the slash, "/b/o/name-2" would pass as lying inside "/b/o/name".
  if (!resolved.ends_with('/')) resolved += '/';
  return resolved;
}

// The local copy must land inside the repository folder even when a folder
// on its way is a link.
void requireInside(const std::string& repoFolder, const std::string& file) {
  std::string root = resolvedFolder(repoFolder);
  // Only the parent is resolved, so a file directly in the repository folder compares equal to the
  // root and passes.
  std::string parent = resolvedFolder(korvello::parentPath(file));
  if (!parent.starts_with(root)) {
    throw EnvironmentError::invalidMetadataError("File path leaves the repository folder: " + file);
  }
}

}  // namespace

// Brings a tag to its bare text, so W/"abc" and "abc" both become abc and can be compared with
// stored records and digests. A tag of quotes alone becomes an empty string, not a missing value.
std::optional<std::string> HubApi::cleanedEtag(std::optional<std::string> etag) {
  if (!etag) return std::nullopt;
  std::string_view text = *etag;
  if (text.starts_with("W/")) text.remove_prefix(2);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

Task<HubApi::FileMetadata> HubApi::fetchFileMetadata(std::string url) const {
  Task<HttpResponse> asking = sendHeadRequest(url);
  HttpResponse response = co_await std::move(asking);
  FileMetadata metadata;
  std::optional<std::string> location;
  // Only a 302 takes its Location; for any other status, or an empty header, the requested address
  // stands.
  if (response.status == 302) location = response.header("Location");
  metadata.location = location && !location->empty() ? *location : url;
  metadata.commitHash = response.header("X-Repo-Commit");
  std::optional<std::string> linkedEtag = response.header("X-Linked-Etag");
  // The linked tag and size win over the plain headers when present. The choice is made before
  // parsing, so a malformed X-Linked-Size yields no size even when Content-Length is good.
  metadata.etag = cleanedEtag(linkedEtag ? linkedEtag : response.header("Etag"));
  std::optional<std::string> linkedSize = response.header("X-Linked-Size");
  metadata.size = parseSize(linkedSize ? linkedSize : response.header("Content-Length"));
  co_return metadata;
}

// ---- One file.

std::string HubApi::HubFileDownloader::resolveURL() const {
  std::string base = endpoint ? *endpoint : HubSettings::publicBaseURL();
  std::size_t schemeEnd = base.find("://");
  if (base.empty() || schemeEnd == std::string::npos || schemeEnd == 0) throw HubClientError::unexpectedError();
  while (base.size() > schemeEnd + 3 && base.back() == '/') base.pop_back();
  std::string url = base;
  if (repo.type == RepoType::datasets) url += "/datasets";
  if (repo.type == RepoType::spaces) url += "/spaces";
  // Encodes piece by piece, so the slashes inside an id or file name remain separators. A datasets
  // file a/b.json of owner/name at main ends in /datasets/owner/name/resolve/main/a/b.json; models
  // get no type segment.
  auto appendPath = [&url](std::string_view path) {
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = path.find('/', start);
      url += "/" + percentEncodedPathComponent(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
      if (slash == std::string_view::npos) return;
      start = slash + 1;
    }
  };
  appendPath(repo.id);
  // The revision goes through the encoder in one piece, not split at its slashes as ids and names
  // are.
  url += "/resolve/" + percentEncodedPathComponent(revision);
  appendPath(relativeFilename);
  return url;
}

std::string HubApi::HubFileDownloader::localFileURL() const {
  return (fs::path(repoDestination) / relativeFilename).string();
}

std::string HubApi::HubFileDownloader::metadataFileURL() const {
  return (fs::path(repoMetadataDestination) / (relativeFilename + ".metadata")).string();
}

// Brings one file up to date by the cheapest proof available: same commit, then same etag, then
// same digest, and only then a download. Each way that learns something new rewrites the record,
// so a later call can stop sooner.
Task<std::string> HubApi::HubFileDownloader::fetch(OnProgress onProgress) const {
  std::string localFile = localFileURL();
  std::string metadataFile = metadataFileURL();
  // The listing check sees names only; links on the disk show up here, before any request or write
  // for this file.
  requireInside(repoDestination, localFile);
  requireInside(repoMetadataDestination, metadataFile);

  std::optional<LocalDownloadFileMetadata> record = loadLocalMetadata(metadataFile);
  Task<FileMetadata> reading = hub->fetchFileMetadata(resolveURL());
  FileMetadata remote = co_await std::move(reading);
  std::string localCommit = record ? record->commitHash : std::string();
  std::string remoteCommit = remote.commitHash.value_or("");

  // The record is written only after a file is complete, so an equal commit together with an
  // existing file ends the work without comparing tags.
  if (matchesPattern(remoteCommit, hub->commitHashPattern) && fileExists(localFile) && record &&
      localCommit == remoteCommit) {
    co_return localFile;
  }
  // Everything below dereferences these values, so a reply lacking one of them stops here, even if
  // a local copy exists.
  if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty()) {
    throw EnvironmentError::invalidMetadataError("File metadata must have been retrieved from server");
  }
  const std::string& remoteEtag = *remote.etag;
  bool contentHash = matchesPattern(remoteEtag, hub->sha256Pattern);

  if (fileExists(localFile)) {
    // The repository moved to another commit but this file did not change; refreshing the record
    // lets the commit check succeed next time.
    if (record && record->etag == remoteEtag) {
      storeLocalMetadata(remoteCommit, remoteEtag, metadataFile);
      co_return localFile;
    }
    // Covers a file whose record is missing or outdated. The pattern test comes first, so the file
    // is read through only if the tag can be a digest.
    if (contentHash && fileSHA256Hex(localFile) == remoteEtag) {
      storeLocalMetadata(remoteCommit, remoteEtag, metadataFile);
      co_return localFile;
    }
  }

  // The tag is the hub's text: named by its digest, it cannot leave the folder.
  std::string partial = metadataFile.substr(0, metadataFile.size() - std::string_view(".metadata").size()) + "." +
                        korvello::sha256Hex(remoteEtag) + ".incomplete";
  // Bytes from an earlier attempt are kept. As the name contains the digest of the tag, a new
  // version of the file starts its own partial file and never continues the old one.
  createEmptyFileIfMissing(partial);
  Downloader::Options options;
  options.chunkSize = hub->transferOptions.chunkSize;
  options.retryPause = hub->transferOptions.retryPause;
  options.caFile = HubSettings::certificateAuthorityFile();
  // Other tags say nothing about the content, so those downloads get no expected digest.
  if (contentHash) options.expectedSha256 = remoteEtag;
  std::shared_ptr<Downloader> downloader = Downloader::make(localFile, partial, backgroundSession, options);

  // The nested task leaves its outcome in these two variables, and it is turned into an exception
  // once that task has ended.
  std::exception_ptr failure;
  bool cancelled = false;
  {
    // The cancel callback owns a share of the downloader, while the body borrows this frame's
    // locals; that holds because the task is awaited before they go out of scope.
    korvello::Task<void> consuming = korvello::withCancellationHandler(
        [downloader] { downloader->cancelDownload(); },
        [&]() -> Task<void> {
          korvello::AsyncStream<DownloadState> states =
              downloader->startDownload(resolveURL(), hubToken, {}, remote.size, 10, 5);
          while (std::optional<DownloadState> state = co_await states.next()) {
            if (state->kind == DownloadState::Kind::downloading) {
              onProgress(state->progress, state->speed);
            } else if (state->kind == DownloadState::Kind::completed) {
              co_return;
            } else if (state->kind == DownloadState::Kind::failed) {
              failure = state->error;
              co_return;
            }
          }
          // The stream ends early only when this task was cancelled.
          cancelled = korvello::isTaskCancelled();
        });
    co_await std::move(consuming);
  }
  if (failure) std::rethrow_exception(failure);
  if (cancelled) throw korvello::CancellationError();
  // Comes last on purpose: after a failure or cancellation no new record vouches for the file, and
  // the next call checks it again.
  storeLocalMetadata(remoteCommit, remoteEtag, metadataFile);
  co_return localFile;
}

// ---- The snapshot.

Task<std::string> HubApi::snapshot(Repo repo, std::string revision, std::vector<std::string> globs,
                                   ProgressHandler progressHandler) const {
  std::string repoFolder = localRepoLocation(repo);
  std::string metadataFolder = (fs::path(repoFolder) / ".cache" / "modelhub" / "download").string();
  bool verdict = NetworkMonitor::shared().state().shouldUseOfflineMode();
  // An explicit setting wins in either direction; the monitor's verdict counts only when none was
  // given.
  bool offline = useOfflineMode.value_or(verdict);
  if (offline) {
    checkOfflineCopy(repoFolder, metadataFolder, globs);
    co_return repoFolder;
  }

  Task<std::vector<std::string>> listing = listFiles(repo, revision, globs);
  std::vector<std::string> names = co_await std::move(listing);
  // Names are the hub's text: one that would leave the folder refuses the
  // whole listing before anything is written.
  for (const std::string& name : names) {
    if (!korvello::isValidModelResourceRelativePath(name)) {
      throw EnvironmentError::invalidMetadataError("Invalid file name in the repository listing: " + name);
    }
  }
  // One unit per file, whatever its size. Each child counts to 100 and fills one unit of the
  // whole.
  std::shared_ptr<korvello::Progress> overall = korvello::Progress::make(static_cast<std::int64_t>(names.size()));
  for (const std::string& name : names) {
    std::shared_ptr<korvello::Progress> child = korvello::Progress::make(100);
    overall->addChild(child, 1);
    HubFileDownloader file{this, repo, revision, repoFolder, metadataFolder, name, hubToken, endpoint, useBackgroundSession};
    // Captures the loop's locals by reference, which is sound because the fetch is awaited within
    // the same pass.
    HubFileDownloader::OnProgress onProgress = [&](double fraction, std::optional<double> speed) {
      // A fraction of 0.256 becomes 25 units and 1.2 is held at 100. NaN and infinity become 0,
      // since converting them to an integer is undefined.
      double units = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100 : 0;
      child->setCompletedUnitCount(static_cast<std::int64_t>(units));
      if (speed) {
        child->setThroughput(*speed);
        overall->setThroughput(*speed);
      }
      if (progressHandler) progressHandler(overall);
    };
    Task<std::string> fetching = file.fetch(onProgress);
    co_await std::move(fetching);
    // A cancellation noticed here returns the folder normally with the later files not fetched;
    // one that interrupts a download leaves as an exception from fetch.
    if (korvello::isTaskCancelled()) co_return repoFolder;
    // A file that was already current reports no progress of its own, so its share is completed
    // here.
    child->setCompletedUnitCount(100);
  }
  // Also reached with an empty listing, so the handler is called at least once on a full run.
  if (progressHandler) progressHandler(overall);
  co_return repoFolder;
}

// Vets the copy on disk when the hub cannot be asked: some file must be selected, and each
// selected one needs a readable record. It judges only the files present, having no listing to
// compare them with.
void HubApi::checkOfflineCopy(const std::string& repoFolder, const std::string& metadataFolder,
                              const std::vector<std::string>& globs) const {
  if (!fileExists(repoFolder)) throw EnvironmentError::offlineModeError("Repository not available locally");
  std::string repoPath = resolvedFolder(repoFolder);
  std::vector<std::string> files = localFiles(repoFolder);
  if (files.empty()) throw EnvironmentError::offlineModeError("No files available locally for this repository");
  if (!globs.empty()) {
    std::vector<std::string> kept;
    for (const std::string& file : files) {
      std::error_code error;
      std::string resolved = fs::weakly_canonical(file, error).string();
      // While filtering, a file that cannot be resolved or that links outside is passed over; in
      // the loop below the same finding is an error.
      if (error || !resolved.starts_with(repoPath)) continue;
      // Globs are matched against the path within the repository: "/b/models/o/n/a/x.json" under
      // "/b/models/o/n/" is tested as "a/x.json".
      std::vector<std::string> relative{resolved.substr(repoPath.size())};
      for (const std::string& glob : globs) {
        if (!matching(relative, glob).empty()) {
          kept.push_back(file);
          // Stops at the first hit, so a file matching two globs is kept once.
          break;
        }
      }
    }
    if (kept.empty()) {
      throw EnvironmentError::offlineModeError("No files matching the requested patterns are available locally");
    }
    files = std::move(kept);
  }
  for (const std::string& file : files) {
    std::string name = korvello::lastPathComponent(file);
    std::error_code error;
    std::string resolved = fs::weakly_canonical(file, error).string();
    if (error || !resolved.starts_with(repoPath)) {
      throw EnvironmentError::offlineModeError("Metadata not available for " + name);
    }
    // Must give the same layout as metadataFileURL(): "a/x.json" has its record at
    // "a/x.json.metadata" in the metadata folder.
    std::string relative = resolved.substr(repoPath.size());
    std::optional<LocalDownloadFileMetadata> record =
        loadLocalMetadata((fs::path(metadataFolder) / (relative + ".metadata")).string());
    // A corrupt record ends up here as well, because loading deletes it and returns nothing.
    if (!record) throw EnvironmentError::offlineModeError("Metadata not available for " + name);
    // Only a tag shaped like a SHA-256 can be checked against the content, at the cost of reading
    // the whole file; for other tags the record's presence is enough.
    if (matchesPattern(record->etag, sha256Pattern) && fileSHA256Hex(file) != record->etag) {
      throw EnvironmentError::fileIntegrityError("Hash mismatch for " + name);
    }
  }
}

}  // namespace brintholm

// Single files of model repositories, fetched with resume.
//
// `downloadFile` brings one repository file to its destination D through
// "D.partial" and its validator "D.partial.etag" (the ETag, unless weak, else
// Last-Modified): each attempt resumes with "Range" and "If-Range" when it
// can, validates what arrived (its size, and its SHA-256 when the listing
// publishes one), and only a complete, valid file is moved onto D, in one
// rename, so D is never a partial file; a wrong body discards the pair.
// Otherwise the pair stays on disk after a failed call for the next one to
// resume. `fetchFileAttempt` is one in-memory fetch of a small file, checked
// the same way.
//
// Thread rule: calls for different destinations may run at once; two for one
// destination are not coordinated. `onProgress` runs on the transfer's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/streaming_transfer.h"
#include "platform/http/http_transfer.h"

namespace sondrel {

enum class DownloadOutcome { alreadyPresent = 0, createdEmpty = 1, downloaded = 2 };

// `expectedSize`: the listed size; 0 an empty file; below 0 unknown.
// `configuration`: the session's when absent. `expectedSha256`: the
// published digest (lower-case hexadecimal) the file must hash to.
korvello::Task<DownloadOutcome> downloadFile(std::string path, std::int64_t expectedSize, std::string repoPath,
                                             std::filesystem::path destination, DownloadConfig config,
                                             std::optional<HubSessionConfiguration> configuration,
                                             TransferProgressHandler onProgress,
                                             std::optional<std::string> expectedSha256 = std::nullopt);

// The attempts of one file into `partialFile`; returns it complete and
// validated. Retries as `RetryPolicy::runForFile` (four attempts, a second
// slow failure not tried again), with the file's deadline for the listed
// size (an unknown one: `maxUnknownSizeFileBytes`); each attempt's request
// is limited to what is left of it. Retries are logged to `logger`.
korvello::Task<std::filesystem::path> downloadWithRetries(std::string path, korvello::HttpRequest request,
                                                          std::filesystem::path partialFile,
                                                          std::int64_t expectedSize,
                                                          std::optional<std::string> expectedSha256,
                                                          DownloadConfig config, TransferProgressHandler onProgress,
                                                          const AppLogger& logger);

// One try; returns the complete, validated partial file.
korvello::Task<std::filesystem::path> resumableDownloadAttempt(int attempt, std::string path,
                                                               korvello::HttpRequest request,
                                                               std::filesystem::path partialFile,
                                                               std::filesystem::path validatorFile,
                                                               std::int64_t expectedSize, DownloadConfig config,
                                                               TransferProgressHandler onProgress,
                                                               std::optional<std::string> expectedSha256 = std::nullopt);

// One in-memory fetch of `request`; returns the body.
korvello::Task<std::string> fetchFileAttempt(std::string description, korvello::HttpRequest request);

// Throws `DownloadError::invalidArtifact` for an HTML content type, an empty
// file, a body starting with HTML markup, a size other than `expectedSize`
// (when that is at least 1), or a SHA-256 other than `expectedSha256`.
void validateDownloadedArtifact(const std::filesystem::path& file, const korvello::HttpResponseHead* response,
                                const std::string& path, std::int64_t expectedSize,
                                const std::optional<std::string>& expectedSha256 = std::nullopt);

std::int64_t fileSize(const std::filesystem::path& file);  // 0 when missing or unreadable
void discardPartialDownload(const std::filesystem::path& partialFile);
std::optional<std::string> resumeValidator(const korvello::HttpResponseHead& response);
void storeResumeValidator(const korvello::HttpResponseHead& response, const std::filesystem::path& validatorFile);

std::filesystem::path partialFileFor(const std::filesystem::path& destination);
std::filesystem::path validatorFileFor(const std::filesystem::path& partialFile);
// Every byte outside the characters a URL path allows, as %XX.
std::string percentEncodedPath(std::string_view path);
// The status errors of a fetch or download: rate limits (wrapped in a
// `RetryAfterHint` when the header reads) and other non-2xx statuses.
std::exception_ptr statusError(const korvello::HttpResponseHead& response, std::string_view verb,
                               const std::string& path);

}  // namespace sondrel

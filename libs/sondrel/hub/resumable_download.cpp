/*
 * Fetches one repository file into a partial file next to its destination, checks it and renames
 * it into place, and also fetches small bodies straight into memory. `downloadFile` settles the
 * cases that need no request, then hands over to `downloadWithRetries`, which runs
 * `resumableDownloadAttempt` under one deadline for the whole file. The attempts share no memory:
 * what one leaves for the next is the pair on disk, the partial bytes and the validator naming the
 * version they came from. An attempt resumes only when both halves are usable, and a body that
 * fails validation removes both, so the next attempt starts from byte 0.
 */
#include "libs/sondrel/hub/resumable_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/retry_policy.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// `std::tolower` is undefined for negative values, so the bytes pass through `unsigned char`
// first.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Checks the shape of each sequence: the lead byte gives the length, and the bytes after it must
// have the top bits 10. For example E2 82 AC has a lead of three bytes and two continuations and
// passes, while a lone 82 gets length 0 and fails.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked against the end of the text here, so the loop below cannot read past
    // it when a sequence is cut short.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

// Tells two states apart: nullopt when there is no usable validator (missing, unreadable, over 64
// KiB or not UTF-8), and an empty string when the file holds nothing but white space. The trim
// drops a trailing newline, so the value can go into a header as it is.
std::optional<std::string> readValidator(const fs::path& file) {
  korvello::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 64 * 1024) return std::nullopt;  // no validator is this long
  }
  if (!validUtf8(text)) return std::nullopt;
  return trimmed(text);
}

void removeQuietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Lower-case hexadecimal SHA-256 of the file; nullopt when it cannot be read.
std::optional<std::string> fileSha256Hex(const fs::path& file) {
  korvello::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  korvello::Sha256 hasher;
  // The file is hashed in pieces of 1 MiB, so memory use does not grow with the size of the model.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return korvello::toHex(hasher.finish());
}

}  // namespace

// Both names are made by appending, not by replacing an extension: "m/model.bin" gives
// "m/model.bin.partial" and then "m/model.bin.partial.etag". The partial therefore lies in the
// destination's own directory, which keeps the final rename within one directory.
fs::path partialFileFor(const fs::path& destination) { return fs::path(destination.string() + ".partial"); }
fs::path validatorFileFor(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

// Works byte by byte, so "a b%.bin" becomes "a%20b%25.bin". "/" stays as it is and keeps
// separating components. A path that is already encoded would be encoded again, because "%" is not
// among the allowed characters.
std::string percentEncodedPath(std::string_view path) {
  // RFC 3986 pchar plus "/": unreserved, sub-delims, ":" and "@".
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || kAllowed.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// An error counts as size 0, which the attempt reads as having nothing to resume.
std::int64_t fileSize(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

// If only one of the two removals takes effect, the remaining half cannot start a resume: a
// partial without a validator is discarded, and a validator without a partial leads to a request
// from byte 0.
void discardPartialDownload(const fs::path& partialFile) {
  removeQuietly(partialFile);
  removeQuietly(validatorFileFor(partialFile));
}

std::optional<std::string> resumeValidator(const korvello::HttpResponseHead& response) {
  std::optional<std::string> etag = response.header("ETag");
  // A weak tag does not promise identical bytes, and If-Range needs that promise before two pieces
  // may be joined. Such a tag is passed over in favour of Last-Modified.
  if (etag && !etag->starts_with("W/")) return etag;
  return response.header("Last-Modified");
}

void storeResumeValidator(const korvello::HttpResponseHead& response, const fs::path& validatorFile) {
  // A 206 continues the bytes already on disk, so the stored validator still describes them. Error
  // answers say nothing about the file's version and leave it alone too.
  if (response.status == 206 || response.status < 200 || response.status > 299) return;
  if (std::optional<std::string> validator = resumeValidator(response)) {
    try {
      korvello::writeDataAtomically(*validator, validatorFile.string());
    } catch (...) {
      // Without it the next attempt starts over; the download itself goes on.
    }
  } else {
    // This answer starts a new body without a usable validator. An older one left in place would
    // be paired with bytes it does not describe.
    removeQuietly(validatorFile);
  }
}

// The checks run from cheap to costly, and the HTML checks come before the size so that an error
// page is reported as one and not as a size mismatch. `response` is null when a partial file from
// an earlier call is checked without a request; the content type is then skipped.
void validateDownloadedArtifact(const fs::path& file, const korvello::HttpResponseHead* response,
                                const std::string& path, std::int64_t expectedSize,
                                const std::optional<std::string>& expectedSha256) {
  if (response != nullptr) {
    if (std::optional<std::string> type = response->header("Content-Type")) {
      std::string lower = lowercased(*type);
      if (lower.find("text/html") != std::string::npos) {
        throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
      }
    }
  }
  std::error_code ec;
  std::uintmax_t rawSize = fs::file_size(file, ec);
  if (ec || rawSize == 0) throw DownloadError::invalidArtifact(path, "empty file");
  const auto size = static_cast<std::int64_t>(rawSize);
  korvello::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) {
    char head[512];
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until 512 bytes or the end
    // of the file.
    while (got < sizeof head) {
      ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (looksLikeHTML(std::string_view(head, got))) {
      throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
  }
  if (expectedSize >= 1 && expectedSize != size) {
    throw DownloadError::invalidArtifact(path,
                                         fmt::format("size mismatch (expected {} bytes, got {})", expectedSize, size));
  }
  if (expectedSha256) {
    std::optional<std::string> digest = fileSha256Hex(file);
    if (!digest) throw DownloadError::invalidArtifact(path, "unreadable after download");
    if (*digest != *expectedSha256) {
      throw DownloadError::invalidArtifact(path, fmt::format("SHA-256 mismatch (expected {}, got {})",
                                                             *expectedSha256, *digest));
    }
  }
}

// Builds the error without throwing it, so the caller decides when to rethrow. A 429 or 503
// becomes a rate limit, wrapped with the server's requested wait when that can be parsed. Other
// statuses keep their number in a nested "HTTP" error, which lets the retry policy tell a 404 from
// a passing failure.
std::exception_ptr statusError(const korvello::HttpResponseHead& response, std::string_view verb,
                               const std::string& path) {
  const int status = response.status;
  if (status == 429 || status == 503) {
    auto limited = std::make_exception_ptr(DownloadError::rateLimited(
        status, fmt::format("Rate limited while {} {} (HTTP {})", verb, path, status)));
    if (std::optional<double> seconds = parseRetryAfter(response)) {
      return std::make_exception_ptr(RetryAfterHint(limited, *seconds));
    }
    return limited;
  }
  return std::make_exception_ptr(DownloadError::downloadFailed(
      path, std::make_exception_ptr(korvello::Error("HTTP", status, fmt::format("HTTP error {}", status)))));
}

korvello::Task<fs::path> resumableDownloadAttempt(int attempt, std::string path, korvello::HttpRequest request,
                                                  fs::path partialFile, fs::path validatorFile,
                                                  std::int64_t expectedSize, DownloadConfig config,
                                                  TransferProgressHandler onProgress,
                                                  std::optional<std::string> expectedSha256) {
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
  const std::int64_t have = fileSize(partialFile);
  std::optional<std::string> validator = readValidator(validatorFile);
  std::int64_t offset = 0;
  // From here the pair decides between four ways: start over, accept the partial without a
  // request, discard it, or resume. `offset` stays 0 in all but the last.
  if (!validator) {
    if (have > 0) discardPartialDownload(partialFile);
  } else if (have == 0) {
  } else if (validator->empty()) {
    // Without a value for If-Range a changed remote file could not be noticed, so the bytes are
    // given up.
    discardPartialDownload(partialFile);
  } else if (expectedSize >= 1 && have >= expectedSize) {
    // The listed size is already reached, so there is nothing left to ask for. With 100 bytes
    // listed and 100 on disk the checks run locally and nothing is sent; with 102 on disk the size
    // check fails, the pair goes, and the same attempt continues with a full request.
    try {
      validateDownloadedArtifact(partialFile, nullptr, path, expectedSize, expectedSha256);
      removeQuietly(validatorFile);
      co_return partialFile;
    } catch (const DownloadError&) {
      discardPartialDownload(partialFile);
    }
  } else {
    // With 40 bytes on disk this sends "bytes=40-", everything from the 41st byte on.
    request.headers.push_back({"Range", fmt::format("bytes={}-", have)});
    // If-Range makes the range conditional: when the remote file no longer matches the validator,
    // the server answers with the whole body instead of a tail that would not fit.
    request.headers.push_back({"If-Range", *validator});
    downloadLogger().info(fmt::format("Resuming {} from byte {} (attempt {})", path, have, attempt));
    offset = have;
  }

  korvello::HttpResponseHead response;
  try {
    // The validator is stored from the response head, not after the transfer, so a connection that
    // drops midway still leaves a pair to resume from. The callback holds its own copy of the
    // path.
    korvello::Task<korvello::HttpResponseHead> transfer = streamDownload(
        std::move(request), partialFile, offset, path, config.minStallBytes, config.stallWindow, expectedSize,
        std::move(onProgress),
        [validatorFile](const korvello::HttpResponseHead& head) { storeResumeValidator(head, validatorFile); });
    response = co_await std::move(transfer);
  } catch (const DownloadError& error) {
    // A body that broke the listed size is no start to resume from.
    if (error.errorCase() == DownloadError::Case::invalidArtifact) discardPartialDownload(partialFile);
    throw;
  }
  const int status = response.status;
  if (status == 416) {
    // The server cannot serve the requested range, so keeping the partial would repeat the same
    // refusal. Once it is gone the next attempt sends no Range.
    discardPartialDownload(partialFile);
    throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
  }
  // The pair is not discarded here: a 503 says nothing against the bytes already received.
  if (status < 200 || status > 299) std::rethrow_exception(statusError(response, "downloading", path));
  try {
    validateDownloadedArtifact(partialFile, &response, path, expectedSize, expectedSha256);
  } catch (...) {
    discardPartialDownload(partialFile);
    throw;
  }
  // The validator goes last, once the file has passed. The partial stays for the caller to rename.
  removeQuietly(validatorFile);
  co_return partialFile;
}

korvello::Task<fs::path> downloadWithRetries(std::string path, korvello::HttpRequest request, fs::path partialFile,
                                             std::int64_t expectedSize, std::optional<std::string> expectedSha256,
                                             DownloadConfig config, TransferProgressHandler onProgress,
                                             const AppLogger& logger) {
  const fs::path validatorFile = validatorFileFor(partialFile);
  // An unknown size may grow to its cap.
  const auto deadline =
      RetryPolicy::fileDeadline(expectedSize >= 1 ? expectedSize : hubLimits().maxUnknownSizeFileBytes);
  korvello::Task<fs::path> fetching = RetryPolicy::runForFile<fs::path>(
      path, 4, 1.0, logger, deadline, [&](int attempt, std::chrono::milliseconds left) {
        // Each attempt gets its own copy, since it appends Range and If-Range headers that must
        // not pile up over the retries. `left` shrinks with each attempt, so together they stay
        // within the file's one deadline.
        korvello::HttpRequest bounded = request;
        bounded.totalLimit = left;
        return resumableDownloadAttempt(attempt, path, std::move(bounded), partialFile, validatorFile, expectedSize,
                                        config, onProgress, expectedSha256);
      });
  co_return co_await std::move(fetching);
}

korvello::Task<DownloadOutcome> downloadFile(std::string path, std::int64_t expectedSize, std::string repoPath,
                                             fs::path destination, DownloadConfig config,
                                             std::optional<HubSessionConfiguration> configuration,
                                             TransferProgressHandler onProgress,
                                             std::optional<std::string> expectedSha256) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling symlink also counts as present and is
  // not replaced.
  if (fs::exists(fs::symlink_status(destination, ec))) co_return DownloadOutcome::alreadyPresent;
  fs::create_directories(destination.parent_path());
  // An empty file is made locally: there is nothing to transfer, and validation would reject an
  // empty body.
  if (expectedSize == 0) {
    korvello::UniqueFd created(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    co_return DownloadOutcome::createdEmpty;
  }
  const std::string url = ModelRegistry::resolveModel(repoPath, percentEncodedPath(path));
  const HubSessionConfiguration session = configuration ? *configuration : ModelHub::session().configuration();
  korvello::Task<fs::path> fetching = downloadWithRetries(path, makeHubRequest(url, config.timeout, session),
                                                          partialFileFor(destination), expectedSize,
                                                          std::move(expectedSha256), config, std::move(onProgress),
                                                          downloadLogger());
  fs::path complete = co_await std::move(fetching);
  // One rename replaces whatever stands at the destination: it is never
  // missing or half-written in between.
  korvello::renameItemPOSIX(complete.string(), destination.string());
  co_return DownloadOutcome::downloaded;
}

// Holds the body in memory and keeps nothing between attempts, so a retry fetches it from the
// start. There is no listed size or digest to compare with; status, content type, emptiness and
// HTML markup are what it can check.
korvello::Task<std::string> fetchFileAttempt(std::string description, korvello::HttpRequest request) {
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
  korvello::Task<HubBody> fetching = performHubDataRequest(std::move(request));
  HubBody answer = co_await std::move(fetching);
  const int status = answer.response.status;
  if (status < 200 || status > 299) std::rethrow_exception(statusError(answer.response, "fetching", description));
  if (std::optional<std::string> type = answer.response.header("Content-Type")) {
    std::string lower = lowercased(*type);
    if (lower.find("text/html") != std::string::npos) {
      throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
    }
  }
  if (answer.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
  if (looksLikeHTML(answer.body)) throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
  co_return std::move(answer.body);
}

}  // namespace sondrel

/*
 * Builds download errors whose text is complete at construction: a factory formats the
 * description, then stores the payload that its case keeps for callers to read. The constructor
 * hands the case's number to the base as the error code, so renumbering the enum changes what
 * callers see. `errorDescription` supplies the text of a wrapped exception, and `wholeSeconds`
 * that of a stall window.
 */
#include "libs/sondrel/hub/download_types.h"

#include <cmath>

#include <fmt/format.h>

namespace sondrel {
namespace {

// Whole seconds, truncated; a window no integer can hold is shown as it is.
std::string wholeSeconds(double window) {
  // The range check keeps the cast defined: 120.9 gives "120", while infinity, NaN or 1e19 skips
  // the cast and is formatted as a double. The bound 9.2e18 lies just below the largest long long,
  // about 9.22e18.
  const double truncated = std::trunc(window);
  if (std::isfinite(truncated) && truncated >= -9.2e18 && truncated <= 9.2e18) {
    return std::to_string(static_cast<long long>(truncated));
  }
  return fmt::format("{}", window);
}

}  // namespace

const DownloadConfig& DownloadConfig::defaultConfig() {
  static const DownloadConfig config{1800, 1048576, 120, 4};
  return config;
}

std::string errorDescription(const std::exception_ptr& error) {
  if (!error) return "Unknown error";
  try {
    // An exception_ptr cannot be inspected directly, so it is thrown again and caught by type.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

DownloadError::DownloadError(Case c, std::string description)
    : Error("DownloadError", static_cast<int>(c), std::move(description)), case_(c) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError e(Case::rateLimited, "ModelHub rate limit encountered: " + message);
  e.statusCode_ = statusCode;
  return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  // The text is built while `path` and `underlying` still hold their values; moving them into the
  // error first would leave the message without them. The other factories with a payload keep this
  // order too.
  DownloadError e(Case::downloadFailed, "Failed to download " + path + ": " + errorDescription(underlying));
  e.path_ = std::move(path);
  e.underlying_ = std::move(underlying);
  return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError e(Case::modelNotFound, "Model file not found: " + path);
  e.path_ = std::move(path);
  return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError e(Case::htmlErrorResponse,
                  "ModelHub returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet);
  e.path_ = std::move(path);
  return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError e(Case::invalidArtifact,
                  "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
  e.path_ = std::move(path);
  return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  DownloadError e(Case::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                     wholeSeconds(window) + "s); cancelled for retry.");
  e.path_ = std::move(path);
  e.window_ = window;
  return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError e(Case::networkDisabled, "Sondrel offline mode: " + operation + " blocked");
  e.operation_ = std::move(operation);
  return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  DownloadError e(Case::modelMissing, "Sondrel offline mode: required models missing for " + repo + ": " +
                                          fmt::format("{}", fmt::join(missing, ", ")));
  e.repo_ = std::move(repo);
  e.missing_ = std::move(missing);
  return e;
}

DownloadError DownloadError::invalidResponse() {
  return DownloadError(Case::invalidResponse, "Received an invalid response from ModelHub.");
}

}  // namespace sondrel

/*
 * Pins the default transfer settings and the exact text, case, domain and code of each kind of
 * DownloadError. A table pairs factory calls with the expected case and sentence, one loop checks
 * every row, and two payload accessors are checked at the end.
 */
#include "libs/sondrel/hub/download_types.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

// The defaults are compared with literal numbers, so a changed default has to be changed here too;
// 1048576 bytes is 1 MiB.
TEST(DownloadConfig, DefaultValues) {
  const DownloadConfig& config = DownloadConfig::defaultConfig();
  EXPECT_EQ(config.timeout, 1800.0);
  EXPECT_EQ(config.minStallBytes, 1048576);
  EXPECT_EQ(config.stallWindow, 120.0);
  EXPECT_EQ(config.maxConcurrentFiles, 4);
}

TEST(DownloadError, EveryDescription) {
  // Plays the wrapped failure: of this error only the text "HTTP error 404" shows up in the
  // description of downloadFailed.
  const auto http404 = std::make_exception_ptr(korvello::Error("HTTP", 404, "HTTP error 404"));
  struct Case {
    DownloadError error;
    DownloadError::Case expectedCase;
    std::string description;
  };
  // Some rows feed edge values: a null exception reads "Unknown error", an empty list of missing
  // models leaves the sentence ending in a colon and a space, and a window of 120.9 seconds is
  // shown as 120.
  const Case cases[] = {
      {DownloadError::rateLimited(429, "Rate limited while downloading a.bin (HTTP 429)"),
       DownloadError::Case::rateLimited, "ModelHub rate limit encountered: Rate limited while downloading a.bin (HTTP 429)"},
      {DownloadError::rateLimited(503, "slow down"), DownloadError::Case::rateLimited,
       "ModelHub rate limit encountered: slow down"},
      {DownloadError::downloadFailed("Encoder.mlmodelc/weights.bin", http404), DownloadError::Case::downloadFailed,
       "Failed to download Encoder.mlmodelc/weights.bin: HTTP error 404"},
      {DownloadError::downloadFailed("x", nullptr), DownloadError::Case::downloadFailed,
       "Failed to download x: Unknown error"},
      {DownloadError::modelNotFound("vocab.json"), DownloadError::Case::modelNotFound,
       "Model file not found: vocab.json"},
      {DownloadError::htmlErrorResponse("tree/main", "<html>"), DownloadError::Case::htmlErrorResponse,
       "ModelHub returned HTML instead of JSON for tree/main (rate limit or server issue): <html>"},
      {DownloadError::invalidArtifact("a.bin", "empty file"), DownloadError::Case::invalidArtifact,
       "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it."},
      {DownloadError::stalled("a.bin", 120.9), DownloadError::Case::stalled,
       "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {DownloadError::networkDisabled("download(speaker-diarization)"), DownloadError::Case::networkDisabled,
       "Sondrel offline mode: download(speaker-diarization) blocked"},
      {DownloadError::modelMissing("speaker-diarization", {"FBank.mlmodelc", "PldaRho.mlmodelc"}),
       DownloadError::Case::modelMissing,
       "Sondrel offline mode: required models missing for speaker-diarization: FBank.mlmodelc, PldaRho.mlmodelc"},
      {DownloadError::modelMissing("speaker-diarization", {}), DownloadError::Case::modelMissing,
       "Sondrel offline mode: required models missing for speaker-diarization: "},
      {DownloadError::invalidResponse(), DownloadError::Case::invalidResponse,
       "Received an invalid response from ModelHub."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorCase(), c.expectedCase);
    // The std::string on the right makes this a comparison of contents, not of pointers.
    EXPECT_EQ(c.error.what(), c.description);
    EXPECT_EQ(c.error.domain(), "DownloadError");
    EXPECT_EQ(c.error.code(), static_cast<int>(c.expectedCase));
  }
  EXPECT_EQ(DownloadError::rateLimited(503, "m").statusCode(), 503);
  // The message cuts the window to whole seconds, but the accessor must still return the fraction
  // it was given.
  EXPECT_EQ(DownloadError::stalled("p", 120.9).window(), 120.9);
}

}  // namespace
}  // namespace sondrel

/*
 * Builds the feed's errors through one factory per case, each handing the private constructor a
 * payload and a ready-made description for people, and turns a case into a short cause string for
 * diagnostics. The payload takes part in equality, so it is kept apart from the description.
 */
#include "transcription/audio/progressive_audio_feed_error.h"

namespace korvello {

// `c` also goes to the base as an integer, while `code` stays in `code_`: for
// `fileOperationFailed("open", 17)` the base gets 1 and `code_` holds 17.
ProgressiveAudioFeedError::ProgressiveAudioFeedError(Case c, std::string text, std::int32_t code, std::string description)
    : Error("ProgressiveAudioFeedError", static_cast<int>(c), std::move(description)),
      case_(c),
      text_(std::move(text)),
      code_(code) {}

ProgressiveAudioFeedError ProgressiveAudioFeedError::conversionFailed(std::string message) {
  // Built first, because the next line moves from `message`.
  std::string description = "Progressive audio conversion failed: " + message;
  return ProgressiveAudioFeedError(Case::conversionFailed, std::move(message), 0, std::move(description));
}

ProgressiveAudioFeedError ProgressiveAudioFeedError::fileOperationFailed(std::string operation, std::int32_t code) {
  std::string description =
      "Progressive audio feed file operation " + operation + " failed (code " + std::to_string(code) + ")";
  return ProgressiveAudioFeedError(Case::fileOperationFailed, std::move(operation), code, std::move(description));
}

ProgressiveAudioFeedError ProgressiveAudioFeedError::invalidInputFormat() {
  return ProgressiveAudioFeedError(Case::invalidInputFormat, "", 0,
                                   "Progressive audio feed expected non-interleaved Float32 stereo PCM at 48 kHz");
}

ProgressiveAudioFeedError ProgressiveAudioFeedError::concurrentReader() {
  return ProgressiveAudioFeedError(Case::concurrentReader, "", 0, "Progressive audio feed supports one reader");
}

ProgressiveAudioFeedError ProgressiveAudioFeedError::detached() {
  return ProgressiveAudioFeedError(Case::detached, "", 0, "Progressive audio feed is detached");
}

std::string ProgressiveAudioFeedError::postRecordingDiagnosticCause() const {
  switch (case_) {
    case Case::conversionFailed: return "feed.conversionFailed";
    // The code is kept: `fileOperationFailed("open", 17)` gives "feed.fileOperationFailed(17)".
    case Case::fileOperationFailed: return "feed.fileOperationFailed(" + std::to_string(code_) + ")";
    case Case::invalidInputFormat: return "feed.invalidInputFormat";
    case Case::concurrentReader: return "feed.concurrentReader";
    case Case::detached: return "feed.detached";
  }
  // Reached only if `case_` holds none of the enumerators.
  return "unknown";
}

}  // namespace korvello

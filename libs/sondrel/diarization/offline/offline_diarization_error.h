// The error of the offline diarizer: every stage throws these cases (besides
// the platform's own errors). Domain "OfflineDiarizationError", code the
// case's position; the description is the case's prefix and the text.
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

class OfflineDiarizationError : public korvello::Error {
public:
  enum class Case {
    modelNotLoaded = 0,
    invalidConfiguration = 1,
    invalidBatchSize = 2,
    processingFailed = 3,
    exportFailed = 4,
    noSpeechDetected = 5,
  };

  // "Model not loaded: <text>"
  static OfflineDiarizationError modelNotLoaded(const std::string& text) {
    return {Case::modelNotLoaded, text, "Model not loaded: " + text};
  }
  // "Invalid configuration: <text>"
  static OfflineDiarizationError invalidConfiguration(const std::string& text) {
    return {Case::invalidConfiguration, text, "Invalid configuration: " + text};
  }
  // "Invalid batch size: <text>"
  static OfflineDiarizationError invalidBatchSize(const std::string& text) {
    return {Case::invalidBatchSize, text, "Invalid batch size: " + text};
  }
  // "Processing failed: <text>"
  static OfflineDiarizationError processingFailed(const std::string& text) {
    return {Case::processingFailed, text, "Processing failed: " + text};
  }
  // "Failed to export data: <text>"
  static OfflineDiarizationError exportFailed(const std::string& text) {
    return {Case::exportFailed, text, "Failed to export data: " + text};
  }
  // "No speech detected in audio"
  static OfflineDiarizationError noSpeechDetected() {
    return {Case::noSpeechDetected, "", "No speech detected in audio"};
  }

  Case errorCase() const { return case_; }
  // The case's text without its prefix; empty for `noSpeechDetected`.
  const std::string& text() const { return text_; }

private:
  OfflineDiarizationError(Case c, std::string text, std::string description)
      : Error("OfflineDiarizationError", static_cast<int>(c), std::move(description)),
        case_(c),
        text_(std::move(text)) {}

  Case case_;
  std::string text_;
};

}  // namespace sondrel

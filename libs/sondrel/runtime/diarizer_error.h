// The error of the library's chunked diarizer, also thrown by the aligned
// buffer helpers that every diarizer uses. Domain "DiarizerError", code the
// case's position; the description is the case's text.
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

// The constructor is private, so a new error comes from one of the static factories, each of which
// pairs a case with its text. The factories share their names with the enumerators; the scoped
// enum keeps Case::notInitialized and DiarizerError::notInitialized() apart.
class DiarizerError : public korvello::Error {
public:
  // The constructor hands these numbers to the base class as the error code, so invalidAudioData
  // is reported as 5. Changing a number changes the code that callers see.
  enum class Case {
    processingFailed = 0,
    notInitialized = 1,
    modelDownloadFailed = 2,
    modelCompilationFailed = 3,
    embeddingExtractionFailed = 4,
    invalidAudioData = 5,
    memoryAllocationFailed = 6,
    invalidArrayBounds = 7,
  };

  // "Processing failed: <text>"
  static DiarizerError processingFailed(const std::string& text) {
    // The caller's text is appended unchanged, so an empty text leaves the prefix alone.
    return DiarizerError(Case::processingFailed, "Processing failed: " + text);
  }
  static DiarizerError notInitialized() {
    return DiarizerError(Case::notInitialized, "Diarization system not initialized. Call initialize() first.");
  }
  static DiarizerError modelDownloadFailed() {
    return DiarizerError(Case::modelDownloadFailed, "Failed to download required models.");
  }
  static DiarizerError modelCompilationFailed() {
    return DiarizerError(Case::modelCompilationFailed, "Failed to compile ML models.");
  }
  static DiarizerError embeddingExtractionFailed() {
    return DiarizerError(Case::embeddingExtractionFailed, "Failed to extract speaker embedding from audio.");
  }
  static DiarizerError invalidAudioData() {
    return DiarizerError(Case::invalidAudioData, "Invalid audio data provided.");
  }
  static DiarizerError memoryAllocationFailed() {
    return DiarizerError(Case::memoryAllocationFailed, "Failed to allocate aligned memory.");
  }
  static DiarizerError invalidArrayBounds() {
    return DiarizerError(Case::invalidArrayBounds, "Array bounds exceeded for zero-copy view.");
  }

  Case errorCase() const { return case_; }

private:
  DiarizerError(Case c, std::string message)
      : Error("DiarizerError", static_cast<int>(c), std::move(message)), case_(c) {}
  // Holds the same case as the base's number, but typed, so errorCase() needs no cast back from an
  // integer.
  Case case_;
};

}  // namespace sondrel

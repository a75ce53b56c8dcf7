// The error of the Sortformer diarizers (streaming and offline) and of their
// model bundles. Domain "SortformerError", code the case's position; the
// description is the case's text.
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

// Builds typed errors through one static factory per case, each pairing its enum value with a
// fixed message and, for most cases, the caller's detail text. The constructor is private, so
// outside code cannot combine a case with another case's wording. The case is kept twice: as an
// integer code in the korvello::Error base and as the enum in the class itself.
class SortformerError : public korvello::Error {
public:
  // The constructor casts these numbers to the base error's code, so renumbering a case changes
  // the code that callers see.
  enum class Case {
    modelLoadFailed = 0,
    preprocessorFailed = 1,
    inferenceFailed = 2,
    invalidState = 3,
    configurationError = 4,
    insufficientChunkLength = 5,
    insufficientPredsLength = 6,
    notInitialized = 7,
    invalidAudioData = 8,
  };

  static SortformerError modelLoadFailed(const std::string& text) {
    return SortformerError(Case::modelLoadFailed, "Failed to load Sortformer model: " + text);
  }
  static SortformerError preprocessorFailed(const std::string& text) {
    return SortformerError(Case::preprocessorFailed, "Preprocessor failed: " + text);
  }
  static SortformerError inferenceFailed(const std::string& text) {
    return SortformerError(Case::inferenceFailed, "Inference failed: " + text);
  }
  static SortformerError invalidState(const std::string& text) {
    return SortformerError(Case::invalidState, "Invalid state: " + text);
  }
  static SortformerError configurationError(const std::string& text) {
    return SortformerError(Case::configurationError, "Configuration error: " + text);
  }
  static SortformerError insufficientChunkLength(const std::string& text) {
    return SortformerError(Case::insufficientChunkLength, "Insufficient chunk length: " + text);
  }
  static SortformerError insufficientPredsLength(const std::string& text) {
    return SortformerError(Case::insufficientPredsLength, "Insufficient preds length: " + text);
  }
  static SortformerError notInitialized() {
    return SortformerError(Case::notInitialized, "Sortformer diarizer not initialized. Call initialize() first.");
  }
  static SortformerError invalidAudioData() {
    return SortformerError(Case::invalidAudioData, "Invalid audio data provided.");
  }

  Case errorCase() const { return case_; }
  // The reference points at text held by the error object, so copy it if it must outlive the
  // error.
  const std::string& errorDescription() const { return message(); }

private:
  SortformerError(Case c, std::string message)
      : Error("SortformerError", static_cast<int>(c), std::move(message)), case_(c) {}
  Case case_;
};

}  // namespace sondrel

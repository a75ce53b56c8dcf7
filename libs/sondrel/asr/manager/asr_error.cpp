/*
 * Factories for the recognition error, one for each case. Each passes the case and its finished
 * description to the private constructor, then fills in whatever extra the case carries: a text
 * payload, a wrapped exception or a file path.
 */
#include "libs/sondrel/asr/manager/asr_error.h"

#include "libs/sondrel/hub/download_types.h"

namespace sondrel {

// The enumerator's number becomes the error code, so reordering the cases changes the codes
// callers see.
ASRError::ASRError(Case c, std::string description)
    : Error("ASRError", static_cast<int>(c), std::move(description)), case_(c) {}

ASRError ASRError::processingFailed(const std::string& message) {
  ASRError error(Case::processingFailed, "ASR processing failed: " + message);
  // The payload keeps the bare message, without the prefix that the description has.
  error.payload_ = message;
  return error;
}

ASRError ASRError::unsupportedPlatform(const std::string& message) {
  ASRError error(Case::unsupportedPlatform, message);
  error.payload_ = message;
  return error;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
  // The description is composed while the pointer is still held; moving it into the error first
  // would leave nothing to describe.
  ASRError error(Case::streamingConversionFailed,
                 "Streaming audio conversion failed: " + errorDescription(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, std::exception_ptr underlying) {
  ASRError error(Case::fileAccessFailed,
                 "Failed to access audio file at " + file.string() + ": " + errorDescription(underlying));
  error.underlying_ = std::move(underlying);
  error.file_ = file;
  return error;
}

ASRError ASRError::encoderInstantiationFailed(const std::string& message) {
  ASRError error(Case::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message);
  error.payload_ = message;
  return error;
}

ASRError ASRError::notInitialized() {
  return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
  return ASRError(Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() { return ASRError(Case::modelLoadFailed, "Failed to load Parakeet models."); }

ASRError ASRError::modelCompilationFailed() {
  return ASRError(Case::modelCompilationFailed, "Model compilation failed after recovery attempts.");
}

}  // namespace sondrel

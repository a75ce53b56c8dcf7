// `WhisperError`: the one error the recognition stages throw. Every case
// carries the message chosen where it is raised; the message is also the
// error's description, and each read of the description logs it at error
// level through BrintholmCore's logger.
//
//   throw WhisperError::loadAudioFailed("Failed to process audio buffer");
//   catch (const WhisperError& error) { show(error.errorDescription()); }  // logged
//
// Immutable value; any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace lomarind {

class WhisperError : public korvello::Error {
public:
  // In this order; `code()` is the position.
  enum class Code {
    tokenizerUnavailable = 0,
    modelsUnavailable,
    audioProcessingFailed,
    decodingLogitsFailed,
    segmentingFailed,
    loadAudioFailed,
    prepareDecoderInputsFailed,
    transcriptionFailed,
    decodingFailed,
    microphoneUnavailable,
    initializationError,
  };

  WhisperError(Code code, std::string message);

  static WhisperError tokenizerUnavailable(std::string message) {
    return {Code::tokenizerUnavailable, std::move(message)};
  }
  static WhisperError modelsUnavailable(std::string message) { return {Code::modelsUnavailable, std::move(message)}; }
  static WhisperError audioProcessingFailed(std::string message) {
    return {Code::audioProcessingFailed, std::move(message)};
  }
  static WhisperError decodingLogitsFailed(std::string message) {
    return {Code::decodingLogitsFailed, std::move(message)};
  }
  static WhisperError segmentingFailed(std::string message) { return {Code::segmentingFailed, std::move(message)}; }
  static WhisperError loadAudioFailed(std::string message) { return {Code::loadAudioFailed, std::move(message)}; }
  static WhisperError prepareDecoderInputsFailed(std::string message) {
    return {Code::prepareDecoderInputsFailed, std::move(message)};
  }
  static WhisperError transcriptionFailed(std::string message) {
    return {Code::transcriptionFailed, std::move(message)};
  }
  static WhisperError decodingFailed(std::string message) { return {Code::decodingFailed, std::move(message)}; }
  static WhisperError microphoneUnavailable(std::string message) {
    return {Code::microphoneUnavailable, std::move(message)};
  }
  static WhisperError initializationError(std::string message) {
    return {Code::initializationError, std::move(message)};
  }

  Code errorCode() const noexcept { return code_; }
  // The message; logs it at error level on every read.
  std::string errorDescription() const;

  // Same case and equal messages.
  friend bool operator==(const WhisperError& a, const WhisperError& b) {
    return a.code_ == b.code_ && a.message() == b.message();
  }

private:
  Code code_;
};

}  // namespace lomarind

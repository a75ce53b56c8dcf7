// The recognition error of the library's Parakeet recognizers: nine cases,
// domain "ASRError", code the case's position (processingFailed 0 …
// modelCompilationFailed 8). The description is the case's message; the two
// cases that wrap an underlying error keep it and print its description.
// Immutable value; any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace sondrel {

class ASRError : public korvello::Error {
public:
  enum class Case {
    processingFailed = 0,
    unsupportedPlatform = 1,
    streamingConversionFailed = 2,
    fileAccessFailed = 3,
    encoderInstantiationFailed = 4,
    notInitialized = 5,
    invalidAudioData = 6,
    modelLoadFailed = 7,
    modelCompilationFailed = 8,
  };

  // "ASR processing failed: <message>".
  static ASRError processingFailed(const std::string& message);
  // The message itself.
  static ASRError unsupportedPlatform(const std::string& message);
  // "Streaming audio conversion failed: <underlying description>".
  static ASRError streamingConversionFailed(std::exception_ptr underlying);
  // "Failed to access audio file at <path>: <underlying description>".
  static ASRError fileAccessFailed(const std::filesystem::path& file, std::exception_ptr underlying);
  // "Encoder ANE program failed to instantiate: <message>".
  static ASRError encoderInstantiationFailed(const std::string& message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  Case errorCase() const { return case_; }
  // The text payload of the three text cases; empty otherwise.
  const std::string& payload() const { return payload_; }
  // The wrapped error of the two wrapping cases; null otherwise.
  const std::exception_ptr& underlying() const { return underlying_; }
  // The file of fileAccessFailed; empty otherwise.
  const std::filesystem::path& file() const { return file_; }

private:
  ASRError(Case c, std::string description);

  Case case_;
  std::string payload_;
  std::exception_ptr underlying_;
  std::filesystem::path file_;
};

}  // namespace sondrel

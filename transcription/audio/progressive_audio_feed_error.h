// The error of the progressive audio feed and of the stereo-to-mono
// converter. Immutable value; equal when case and payload are equal.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/out_of_space.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

class ProgressiveAudioFeedError : public Error, public PostRecordingDiagnosticCause, public OutOfSpaceCause {
public:
  enum class Case { conversionFailed = 0, fileOperationFailed = 1, invalidInputFormat = 2, concurrentReader = 3, detached = 4 };

  static ProgressiveAudioFeedError conversionFailed(std::string message);
  static ProgressiveAudioFeedError fileOperationFailed(std::string operation, std::int32_t code);
  static ProgressiveAudioFeedError invalidInputFormat();
  static ProgressiveAudioFeedError concurrentReader();
  static ProgressiveAudioFeedError detached();

  Case errorCase() const { return case_; }
  // "feed." and the case name; the operation text is left out.
  std::string postRecordingDiagnosticCause() const override;
  // The message of `conversionFailed`, the operation of `fileOperationFailed`.
  const std::string& text() const { return text_; }
  std::int32_t fileOperationCode() const { return code_; }
  // A file operation of the spool that met a full disk.
  bool isOutOfSpace() const noexcept override {
    return case_ == Case::fileOperationFailed && isOutOfSpaceErrno(code_);
  }

  friend bool operator==(const ProgressiveAudioFeedError& a, const ProgressiveAudioFeedError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_ && a.code_ == b.code_;
  }

private:
  ProgressiveAudioFeedError(Case c, std::string text, std::int32_t code, std::string description);
  Case case_;
  std::string text_;
  std::int32_t code_;
};

}  // namespace korvello

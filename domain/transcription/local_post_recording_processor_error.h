// The post-recording processor's error cases. The transcript assembly throws
// `invalidTranscriptTimecodes` for a block with text but no valid time pair;
// a checkpointed job throws `recognitionInterrupted` when a fragment's
// recognition was cut off with the process in both of its attempts.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace korvello {

class LocalPostRecordingProcessorError : public Error {
public:
  enum class Case { stableInputFailed = 0, jobAlreadyActive = 1, invalidTranscriptTimecodes = 2, currentRecordMissing = 3,
                    recognitionInterrupted = 4 };

  static LocalPostRecordingProcessorError stableInputFailed(std::int32_t code) {
    return LocalPostRecordingProcessorError(Case::stableInputFailed, code);
  }
  static LocalPostRecordingProcessorError jobAlreadyActive() { return LocalPostRecordingProcessorError(Case::jobAlreadyActive); }
  static LocalPostRecordingProcessorError invalidTranscriptTimecodes() {
    return LocalPostRecordingProcessorError(Case::invalidTranscriptTimecodes);
  }
  static LocalPostRecordingProcessorError currentRecordMissing() {
    return LocalPostRecordingProcessorError(Case::currentRecordMissing);
  }
  static LocalPostRecordingProcessorError recognitionInterrupted() {
    return LocalPostRecordingProcessorError(Case::recognitionInterrupted);
  }

  Case errorCase() const { return case_; }
  std::int32_t stableInputCode() const { return code_; }  // 0 for other cases

  friend bool operator==(const LocalPostRecordingProcessorError& a, const LocalPostRecordingProcessorError& b) {
    return a.case_ == b.case_ && a.code_ == b.code_;
  }

private:
  explicit LocalPostRecordingProcessorError(Case c, std::int32_t code = 0);
  Case case_;
  std::int32_t code_;
};

}  // namespace korvello

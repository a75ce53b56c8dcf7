// The whisper.cpp engine's own error: whole-file recognition found speech but
// no text. Fragment-failure classification maps it to `emptyTranscription`.
#pragma once

#include "core/error.h"

namespace korvello {

class WhisperCppSondrelFullAudioTranscriptionEngineError : public Error {
public:
  enum class Case { emptyTranscription = 0 };

  explicit WhisperCppSondrelFullAudioTranscriptionEngineError(Case c = Case::emptyTranscription)
      : Error("WhisperCppSondrelFullAudioTranscriptionEngineError", static_cast<int>(c), "emptyTranscription"),
        case_(c) {}

  static WhisperCppSondrelFullAudioTranscriptionEngineError emptyTranscription() {
    return WhisperCppSondrelFullAudioTranscriptionEngineError(Case::emptyTranscription);
  }
  Case errorCase() const { return case_; }
  friend bool operator==(const WhisperCppSondrelFullAudioTranscriptionEngineError& a,
                         const WhisperCppSondrelFullAudioTranscriptionEngineError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

}  // namespace korvello

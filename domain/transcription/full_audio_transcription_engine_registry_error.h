// Why the engine registry could not make an engine for a job's stored
// choices. Reported by the processor as "engineRegistry.failed".
#pragma once

#include "core/error.h"

namespace korvello {

class FullAudioTranscriptionEngineRegistryError : public Error {
public:
  enum class Case { missingLomarindModel = 0, missingWhisperCppModel = 1, inapplicableWhisperCppModel = 2 };

  explicit FullAudioTranscriptionEngineRegistryError(Case c);

  Case errorCase() const { return case_; }
  friend bool operator==(const FullAudioTranscriptionEngineRegistryError& a,
                         const FullAudioTranscriptionEngineRegistryError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

}  // namespace korvello

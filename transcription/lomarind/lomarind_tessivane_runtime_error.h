// `LomarindTessivaneRuntimeError`: the failures of the Lomarind + Tessivane
// engine's runtime. Plain value.
#pragma once

#include <string>

#include "core/error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

class LomarindTessivaneRuntimeError : public Error, public PostRecordingDiagnosticCause {
public:
  // The values index the two name tables in the .cpp and are also passed to `Error`, so they must
  // run from 0 without gaps, and renumbering changes what is reported.
  enum class Case {
    invalidLocalConfiguration = 0, speechRecognitionInitializationFailed = 1, speechRecognitionFailed = 2,
    musicClassificationFailed = 3, invalidTranscriptionTimeRange = 4, speakerInitializationFailed = 5,
    diarizationFailed = 6, mergeFailed = 7,
  };

  explicit LomarindTessivaneRuntimeError(Case c);

  Case errorCase() const { return case_; }
  std::string postRecordingDiagnosticCause() const override;

  // The defaulted comparison covers the base classes as well as `case_`.
  friend bool operator==(const LomarindTessivaneRuntimeError&, const LomarindTessivaneRuntimeError&) = default;

private:
  Case case_;
};

}  // namespace korvello

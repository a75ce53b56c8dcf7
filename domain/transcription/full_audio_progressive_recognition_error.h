// The error of every progressive component of transcription: a state or a
// time range that is not what the operation requires. `invalidState` for
// broken invariants, `invalidTimeRange` for times outside their range;
// `unsupported` is raised by no operation. Immutable value.
#pragma once

#include "core/error.h"

namespace korvello {

class FullAudioProgressiveRecognitionError : public Error {
public:
  enum class Case { unsupported = 0, invalidState = 1, invalidTimeRange = 2 };

  explicit FullAudioProgressiveRecognitionError(Case c);

  static FullAudioProgressiveRecognitionError unsupported() { return FullAudioProgressiveRecognitionError(Case::unsupported); }
  static FullAudioProgressiveRecognitionError invalidState() { return FullAudioProgressiveRecognitionError(Case::invalidState); }
  static FullAudioProgressiveRecognitionError invalidTimeRange() {
    return FullAudioProgressiveRecognitionError(Case::invalidTimeRange);
  }

  Case errorCase() const { return case_; }
  // "progressive.unsupported", "progressive.invalidState", "progressive.invalidTimeRange".
  const char* causeCode() const;

  friend bool operator==(const FullAudioProgressiveRecognitionError& a, const FullAudioProgressiveRecognitionError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

}  // namespace korvello

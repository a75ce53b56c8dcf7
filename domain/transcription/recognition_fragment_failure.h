// Why a fragment has no accepted text. An error value, stored by raw value;
// `interrupted` is the checkpoint's placeholder while an attempt runs.
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace korvello {

class RecognitionFragmentFailure : public Error {
public:
  enum class Case {
    decodingRetriesExhausted = 0,
    decodingCompressionRatioThreshold = 1,
    decodingLogProbabilityThreshold = 2,
    decodingFirstTokenLogProbabilityThreshold = 3,
    emptyTranscription = 4,
    interrupted = 5,
  };

  explicit RecognitionFragmentFailure(Case c);

  // Classifies an error thrown by an engine's `recognizeFragment`: a failure
  // other than `interrupted` gives itself; the whisper.cpp engine's
  // `emptyTranscription` error gives `emptyTranscription`; anything else
  // (cancellation included) gives nothing.
  static std::optional<RecognitionFragmentFailure> fromError(const std::exception_ptr& error);
  // Maps the decoding threshold the Lomarind recognizer names, compared exactly.
  static RecognitionFragmentFailure fromDecodingThreshold(const std::optional<std::string_view>& thresholdName);

  Case errorCase() const { return case_; }
  friend bool operator==(const RecognitionFragmentFailure& a, const RecognitionFragmentFailure& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

std::string_view rawValue(RecognitionFragmentFailure::Case c);
std::optional<RecognitionFragmentFailure::Case> recognitionFragmentFailureFromRawValue(std::string_view text);

}  // namespace korvello

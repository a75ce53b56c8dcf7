/*
 * Turns decoding outcomes and caught errors into fragment failures, and failures into stable text
 * names and back. One name table serves the constructor and both conversions.
 */
#include "domain/transcription/recognition_fragment_failure.h"

#include <array>
#include <string>

#include "domain/transcription/whisper_cpp_sondrel_full_audio_transcription_engine_error.h"

namespace korvello {
namespace {
// Indexed by the number of the `Case`, and a found index is cast back to one, so the order here
// must follow the enumerators.
constexpr std::array<std::string_view, 6> kRaw = {
    "decodingRetriesExhausted",   "decodingCompressionRatioThreshold", "decodingLogProbabilityThreshold",
    "decodingFirstTokenLogProbabilityThreshold", "emptyTranscription", "interrupted"};
}  // namespace

RecognitionFragmentFailure::RecognitionFragmentFailure(Case c)
    : Error("RecognitionFragmentFailure", static_cast<int>(c), std::string(kRaw[static_cast<std::size_t>(c)])),
      case_(c) {}

// Rethrows the stored exception to sort it by type. None means the error does not count as a
// fragment failure, which includes an empty pointer and `interrupted`.
std::optional<RecognitionFragmentFailure> RecognitionFragmentFailure::fromError(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const RecognitionFragmentFailure& failure) {
    if (failure.errorCase() != Case::interrupted) return failure;
    return std::nullopt;
  } catch (const WhisperCppSondrelFullAudioTranscriptionEngineError&) {
    // Matched by type alone; the details of the engine error are not looked at.
    return RecognitionFragmentFailure(Case::emptyTranscription);
  } catch (...) {
    return std::nullopt;
  }
}

RecognitionFragmentFailure RecognitionFragmentFailure::fromDecodingThreshold(
    const std::optional<std::string_view>& thresholdName) {
  // An empty optional equals none of these names, so a missing threshold ends as
  // `decodingRetriesExhausted`, just like an unknown one.
  if (thresholdName == "compressionRatioThreshold") return RecognitionFragmentFailure(Case::decodingCompressionRatioThreshold);
  if (thresholdName == "logProbThreshold") return RecognitionFragmentFailure(Case::decodingLogProbabilityThreshold);
  if (thresholdName == "firstTokenLogProbThreshold") {
    return RecognitionFragmentFailure(Case::decodingFirstTokenLogProbabilityThreshold);
  }
  return RecognitionFragmentFailure(Case::decodingRetriesExhausted);
}

std::string_view rawValue(RecognitionFragmentFailure::Case c) { return kRaw[static_cast<std::size_t>(c)]; }

std::optional<RecognitionFragmentFailure::Case> recognitionFragmentFailureFromRawValue(std::string_view text) {
  // Matches the whole text exactly, so "interrupted" gives a case and "Interrupted" gives none.
  for (std::size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == text) return static_cast<RecognitionFragmentFailure::Case>(i);
  return std::nullopt;
}

}  // namespace korvello

/*
 * Turns one fragment's samples and engine call into a checkpoint outcome, and that outcome into a
 * transcript update. Silence is settled without the engine; otherwise the engine's answer is
 * validated and its failure sorted into cancellation, unresolved or rethrown. The caller resolves
 * its checkpoint with the outcome first and asks for the update afterwards, since the update is
 * read from the resolved checkpoint.
 */
#include "transcription/processor/fragment_recognition.h"

#include <algorithm>
#include <cmath>

#include "core/concurrency/cancellation.h"
#include "domain/transcription/recognition_fragment_failure.h"

namespace korvello {

using Outcome = ProgressiveTranscriptionCheckpoint::Outcome;

bool isZeroPCM(const std::vector<float>& samples) {
  // Negative zero compares equal to 0 and counts as silence; NaN does not.
  return std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; });
}

bool allSamplesFinite(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); });
}

Task<Outcome> recognizeFragmentOutcome(std::shared_ptr<FullAudioTranscriptionEngine> engine,
                                       const std::vector<float>& deliveredSamples, RecognitionAudioFragment prepared,
                                       RecordLanguage language) {
  if (isZeroPCM(deliveredSamples)) co_return Outcome::knownEmpty(RecognitionKnownEmptyReason::zeroPCM);
  std::optional<RecognitionFragmentResult> result;
  std::exception_ptr error;
  try {
    result = co_await engine->recognizeFragment(std::move(prepared), language);
    checkCancellation();
    // Inside the try, so an invalid result is sorted like an engine error.
    result->validate();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (isTaskCancelled()) {
      CancellationError cancelled;
      throw cancelled;
    }
    std::optional<RecognitionFragmentFailure> failure = RecognitionFragmentFailure::fromError(error);
    if (!failure) std::rethrow_exception(error);
    co_return Outcome::unresolved(failure->errorCase());
  }
  // For this engine a result without blocks is still accepted, so it stays among the results later
  // given back to it.
  if (result->engineID == FullAudioTranscriptionEngineID::lomarindTessivane || !result->blocks.empty()) {
    co_return Outcome::accepted(std::move(*result));
  }
  co_return Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech);
}

std::optional<ProgressiveTranscriptUpdate> transcriptUpdateAfterResolve(const ProgressiveTranscriptionCheckpoint& checkpoint,
                                                                        const RecognitionAudioRange& range,
                                                                        const Outcome& outcome, TranscriptFormat format) {
  const RecognitionFragmentResult* result = outcome.acceptedResult();
  if (result == nullptr || result->blocks.empty()) return std::nullopt;
  // With nextOrdinal 5, ordinal 4 is the newest and appends; ordinal 2 lies inside the transcript
  // and needs a reset.
  if (range.ordinal == checkpoint.nextOrdinal - 1) {
    return ProgressiveTranscriptUpdate::append(checkpoint.revision, result->blocks, format);
  }
  return ProgressiveTranscriptUpdate::reset(checkpoint.revision, checkpoint.transcriptBlocks(), format);
}

std::optional<double> clampedFraction(std::optional<double> fraction) {
  // NaN must go here: it would pass the comparison below.
  if (!fraction || !std::isfinite(*fraction)) return std::nullopt;
  if (*fraction <= 0) return 0.0;
  return std::min(*fraction, 1.0);
}

}  // namespace korvello

/*
 * Builds the processing case of an activity, passing stage and progressive data through and
 * normalising only the fraction.
 */
#include "transcription/postrecording/post_recording_processing_activity.h"

#include <cmath>

namespace korvello {

PostRecordingProcessingActivity PostRecordingProcessingActivity::processing(
    PostRecordingProcessingStage stage, std::optional<double> fractionCompleted,
    std::optional<ProgressiveRecordingActivity> progressive) {
  // The finite test precedes the clamp, so infinity yields no fraction rather than 1.
  std::optional<double> fraction;
  if (fractionCompleted && std::isfinite(*fractionCompleted)) {
    // `<= 0` also turns negative zero into positive zero.
    fraction = *fractionCompleted <= 0 ? 0.0 : *fractionCompleted > 1 ? 1.0 : *fractionCompleted;
  }
  return {Processing{stage, fraction, std::move(progressive)}};
}

}  // namespace korvello

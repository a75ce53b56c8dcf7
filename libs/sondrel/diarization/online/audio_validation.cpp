/*
 * Judges sample buffers and embeddings by duration and energy, reporting problems through return
 * values.
 */
#include "libs/sondrel/diarization/online/audio_validation.h"

#include <algorithm>
#include <cmath>

#include "libs/sondrel/diarization/online/embedding_math.h"

namespace sondrel {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
  AudioValidationResult result;
  // The rate is assumed, not given.
  result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
  // The checks are independent and none returns early, so an empty buffer collects all three
  // issues: its duration is 0 and its RMS is defined as 0.
  if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.emplace_back("No audio data");
  if (calculateRMS(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
  result.isValid = result.issues.empty();
  return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
  if (embedding.empty()) return false;
  // Must precede the norm test, since an infinite element would give an infinite norm and pass the
  // threshold.
  if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) return false;
  return std::sqrt(embedding_math::sumOfSquares(embedding)) > 0.1f;
}

float AudioValidation::calculateRMS(std::span<const float> samples) {
  if (samples.empty()) return 0;
  return std::sqrt(embedding_math::sumOfSquares(samples) / static_cast<float>(samples.size()));
}

}  // namespace sondrel

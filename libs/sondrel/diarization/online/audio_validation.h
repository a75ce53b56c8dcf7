// `AudioValidation`: whether a buffer of 16 kHz samples is worth diarizing
// (long enough, not empty, not silent) and whether a speaker embedding is
// usable. Silent checks: the answer is the result. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace sondrel {

struct AudioValidationResult {
  bool isValid = false;  // no issues
  float durationSeconds = 0;
  std::vector<std::string> issues;  // in the order of the checks
  friend bool operator==(const AudioValidationResult&, const AudioValidationResult&) = default;
};

struct AudioValidation {
  // "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent".
  static AudioValidationResult validateAudio(std::span<const float> samples);
  // Not empty, every element finite, Euclidean norm strictly above 0.1.
  static bool validateEmbedding(std::span<const float> embedding);
  // 0 for no samples.
  static float calculateRMS(std::span<const float> samples);
};

}  // namespace sondrel

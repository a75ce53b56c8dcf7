/*
 * Splits audio into frames of fixed length, has each flagged as speech or silence, and converts
 * the flags into sample ranges, sample positions and seconds. The base class obtains flags through
 * the virtual `voiceActivity`, so a subclass need supply only that decision; the energy detector
 * delegates it to `AudioProcessor`. `findLongestSilence` instead works on flags its caller already
 * has, and answers in frames, which the index conversions turn into samples or seconds. The
 * overlap affects only what is measured, not the ranges reported.
 */
#include "libs/lomarind/audio/voice_activity_detector.h"

#include <cmath>
#include <string>

#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"

namespace lomarind {

namespace {

// Signed overflow is undefined behaviour, so the product is tested while it is formed, not
// afterwards.
std::int64_t checkedFrameStart(std::int64_t index, std::int64_t frameLength) {
  std::int64_t start = 0;
  if (__builtin_mul_overflow(index, frameLength, &start)) {
    throw WhisperError::audioProcessingFailed("Frame index " + std::to_string(index) + " is out of range");
  }
  return start;
}

// The range is checked before the cast because converting a float that does not fit an integer is
// undefined. The lower bound is tested with a plain "less than", as -2^63 itself still fits. The
// cast then drops any fraction.
std::int64_t samplesOfSeconds(float seconds, std::int64_t sampleRate, const char* what) {
  const float product = seconds * static_cast<float>(sampleRate);
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (!std::isfinite(product) || product >= 9223372036854775808.0f || product < -9223372036854775808.0f) {
    throw WhisperError::initializationError(std::string("The ") + what + " in samples is out of range");
  }
  return static_cast<std::int64_t>(product);
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples,
                                             std::int64_t frameOverlapSamples)
    : sampleRate(sampleRate), frameLengthSamples(frameLengthSamples), frameOverlapSamples(frameOverlapSamples) {
  // Every frame count divides by it.
  if (frameLengthSamples < 1) {
    throw WhisperError::initializationError("The frame length must be at least one sample");
  }
}

// Runs the subclass's synchronous `voiceActivity` from start to end within the coroutine; a
// subclass with real asynchronous work overrides this.
korvello::Task<std::vector<bool>> VoiceActivityDetector::voiceActivityAsync(std::span<const float> samples) const {
  co_return voiceActivity(samples);
}

std::vector<SampleRange> VoiceActivityDetector::calculateActiveChunks(std::span<const float> samples) const {
  const std::vector<bool> flags = voiceActivity(samples);
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<SampleRange> chunks;
  bool previousWasSpeech = false;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i]) {
      previousWasSpeech = false;
      continue;
    }
    const std::int64_t start = checkedFrameStart(static_cast<std::int64_t>(i), frameLengthSamples);
    // Comparing with `count - frameLengthSamples` avoids forming an end past the audio. With
    // 15,000 samples and frames of 1,600, frame 9 starts at 14,400, beyond 13,400, so its range
    // ends at 15,000.
    const std::int64_t end = start > count - frameLengthSamples ? count : start + frameLengthSamples;
    if (previousWasSpeech && !chunks.empty()) {
      chunks.back().endIndex = end;
    } else {
      chunks.push_back({start, end});
    }
    previousWasSpeech = true;
  }
  return chunks;
}

std::int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(std::int64_t index) const {
  return checkedFrameStart(index, frameLengthSamples);
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(std::int64_t index) const {
  return static_cast<float>(checkedFrameStart(index, frameLengthSamples)) / static_cast<float>(sampleRate);
}

std::optional<SampleRange> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& vadResult) const {
  std::optional<SampleRange> longest;
  std::int64_t runStart = -1;
  const auto count = static_cast<std::int64_t>(vadResult.size());
  // The loop takes one step past the last flag, which counts as not silent and so closes a run
  // that reaches the end. For speech, silence, speech and three silences, the last run is closed
  // at i = 6 as [3, 6).
  for (std::int64_t i = 0; i <= count; ++i) {
    const bool silent = i < count && !vadResult[static_cast<std::size_t>(i)];
    if (silent) {
      if (runStart < 0) runStart = i;
      continue;
    }
    if (runStart >= 0) {
      // Strictly longer only: the earliest of equal runs stays.
      if (!longest || i - runStart > longest->endIndex - longest->startIndex) longest = SampleRange{runStart, i};
      runStart = -1;
    }
  }
  return longest;
}

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold(energyThreshold) {}

EnergyVAD EnergyVAD::withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap,
                                 float energyThreshold) {
  return EnergyVAD(sampleRate, samplesOfSeconds(frameLength, sampleRate, "frame length"),
                   samplesOfSeconds(frameOverlap, sampleRate, "frame overlap"), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const {
  // Rounded up so that leftover samples get a frame of their own: 16,001 samples give 11 frames,
  // and none give 0.
  const auto frames = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(samples.size()) / static_cast<double>(frameLengthSamples)));
  return AudioProcessor::calculateVoiceActivityInChunks(samples, frames, frameLengthSamples, frameOverlapSamples,
                                                        energyThreshold);
}

std::shared_ptr<const VoiceActivityDetector> defaultVoiceActivityDetector() {
  return std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
}

}  // namespace lomarind

// The fixed numbers of the Parakeet recognition models. One encoder frame is
// 160 × 8 = 1280 samples, 0.08 s at 16 kHz; 240000 samples are 15 s.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sondrel::ASRConstants {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t melHopSize = 160;
inline constexpr std::int64_t encoderSubsampling = 8;
inline constexpr std::int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr std::int64_t maxModelSamples = 240000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr std::int64_t encoderHiddenSize = 1024;
inline constexpr std::int64_t decoderHiddenSize = 640;
inline constexpr std::int64_t standardOverlapFrames = 25;
inline constexpr std::int64_t duplicateFrameTolerance = 25;
inline constexpr double highWERThreshold = 0.15;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr std::array<std::int64_t, 3> punctuationTokens = {7883, 7952, 7948};
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";

// Encoder frames for a sample count, rounded up (1281 samples give 2).
std::int64_t calculateEncoderFrames(std::int64_t samples);
// The samples of 0.3 s at the rate, truncated (22050 Hz gives 6615).
std::int64_t minimumRequiredSamples(std::int64_t forSampleRate);

}  // namespace sondrel::ASRConstants

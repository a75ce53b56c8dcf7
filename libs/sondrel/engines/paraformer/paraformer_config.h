// The Paraformer engine's fixed numbers (`ParaformerConfig`), the choice of
// its encoder and decoder precision (`ParaformerPrecision`) and the timed
// segment of a timestamped transcription (`TimestampedSegment`). Constants
// and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel {

namespace ParaformerConfig {

inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t encoderDim = 512;
inline constexpr std::array<std::int64_t, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
inline constexpr std::int64_t decoderEncFrames = 512;  // also the most feature frames of one call
inline constexpr std::int64_t decoderMaxTokens = 128;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int64_t sosId = 1;
inline constexpr std::int64_t eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;

// The first bucket not below the count; the last one for larger counts.
std::int64_t pickEncoderBucket(std::int64_t frames);

}  // namespace ParaformerConfig

enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);
// Exactly "fp16" or "int8"; anything else gives none.
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text);

struct TimestampedSegment {
  double startTime;  // seconds from the start of the audio
  double endTime;
  std::string text;
  friend bool operator==(const TimestampedSegment&, const TimestampedSegment&) = default;
};

}  // namespace sondrel

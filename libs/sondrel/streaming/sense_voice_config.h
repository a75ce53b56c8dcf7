// The SenseVoice recognizer's fixed constants (`SenseVoiceConfig`) and the
// weight precision of its encoder (`SenseVoiceEncoderPrecision`, stored by
// its raw value). Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

namespace SenseVoiceConfig {

inline constexpr std::int64_t featureDim = 560;
// The encoder's input lengths in frames, ascending.
inline constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0F;
inline constexpr std::int64_t maxFrames = 1800;

// The first bucket holding `frames` (128 for any count up to it), else
// `maxFrames`.
std::int64_t pickBucket(std::int64_t frames);

}  // namespace SenseVoiceConfig

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

const std::array<SenseVoiceEncoderPrecision, 3>& allSenseVoiceEncoderPrecisions();
std::string_view rawValue(SenseVoiceEncoderPrecision precision);
// Exactly "fp16", "int8" or "fp32".
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text);
// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32".
std::string_view encoderModelName(SenseVoiceEncoderPrecision precision);
// CPU and Neural Engine, except all units for fp32.
korvello::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);

}  // namespace sondrel

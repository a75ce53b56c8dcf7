// Cloned voices: a short recording, resampled to 24 kHz, run once through
// the Mimi encoder over a fixed ten-second window; the conditioning rows
// that carry audio (optionally mapped through the speaker projection)
// become the voice's audio prompt. Also the cloned-voice file: 1024
// little-endian floats per frame, nothing else.
//
//   PocketTtsVoiceData voice = PocketTtsVoiceCloner::cloneVoice(path, *encoder, projection);
//   PocketTtsVoiceCloner::saveVoice(voice, "/…/me.voice");
//
// Thread rule: stateless apart from the logger; any thread, concurrently.
// Failures are `PocketTTSError::processingFailed`, except model and file
// errors, which pass unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
inline constexpr std::int64_t encoderInputSamples = 240000;  // 10 s
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Two 1024 × 32 matrices, row after row.
struct SpeakerProjection {
  std::vector<float> encoderRecoverPinv;
  std::vector<float> targetProj;
};

PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const korvello::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);
// Mono samples at 24 kHz.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const korvello::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);

// The whole file, mono, at 24 kHz.
std::vector<float> loadAudio(const std::filesystem::path& audioFile);

// Replaces the file durably: a failed write keeps the voice already there.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

// The first `rows` rows of a [1, frames, 1024] conditioning output, dense,
// whatever its strides; half-precision widened, integers converted by value.
std::vector<float> readConditioningRows(const korvello::MLMultiArray& conditioning, std::int64_t rows);

// (C · P) · Tᵀ for `frames` rows of 1024.
std::vector<float> project(std::span<const float> conditioning, std::int64_t frames,
                           const SpeakerProjection& projection);

}  // namespace sondrel::PocketTtsVoiceCloner

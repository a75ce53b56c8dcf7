// Test support: writes 16-bit PCM WAV files of generated audio, so audio
// tests make their own input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace sondrel::testing {

// `sample(frame, channel)` in -1...1 (k / 32768 is stored exactly), for
// `frames` frames of `channels` channels.
void writePcm16Wav(const std::filesystem::path& path, int sampleRate, int channels, std::int64_t frames,
                   const std::function<float(std::int64_t frame, int channel)>& sample);

// Mono 32-bit float samples, stored as they are.
void writeFloat32Wav(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples);

// A sine tone of the frequency on every channel, at half amplitude.
void writeToneWav(const std::filesystem::path& path, int sampleRate, int channels, std::int64_t frames,
                  double frequency);

// The tone's frequency, estimated from rising zero crossings of the middle of the signal.
double estimateFrequency(const float* samples, std::int64_t count, double sampleRate);

}  // namespace sondrel::testing

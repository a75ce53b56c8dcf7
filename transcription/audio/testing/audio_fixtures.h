// Test support: synthetic recordings and small helpers for the audio tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/audio_pcm_buffer.h"

namespace korvello::testing {

// A tone of `amplitude` at `frequency` Hz, silent inside each [start, end) second range.
inline std::vector<float> toneWithPauses(double seconds, int rate, const std::vector<std::pair<double, double>>& pauses,
                                         float amplitude = 0.3f, double frequency = 440) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    bool silent = false;
    for (const auto& [from, to] : pauses) silent = silent || (t >= from && t < to);
    samples[i] = silent ? 0.0f : amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * t));
  }
  return samples;
}

// A 48 kHz non-interleaved float stereo buffer holding `mono` on both channels.
inline AudioPCMBuffer stereoBuffer(const float* mono, std::uint32_t frames) {
  AudioPCMBuffer buffer = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 2), frames));
  buffer.setFrameLength(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    buffer.floatChannelData()[0][i] = mono[i];
    buffer.floatChannelData()[1][i] = mono[i];
  }
  return buffer;
}

// Runs a shell command; true when it exits 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace korvello::testing

/*
 * Builds WAV files in memory, a 44-byte header followed by the samples, and writes each in one go.
 * Both writers lay out their fields with put, and writeToneWav feeds a sine through writePcm16Wav.
 * estimateFrequency works on plain samples and is independent of the files.
 */
#include "libs/sondrel/testing/wav_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace sondrel::testing {
namespace {

// Low byte first, as RIFF requires: 0x1234 in two bytes becomes 0x34, 0x12. `bytes` may be at most
// 4, the width of the value.
void put(std::vector<char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

void writePcm16Wav(const std::filesystem::path& path, int sampleRate, int channels, std::int64_t frames,
                   const std::function<float(std::int64_t, int)>& sample) {
  // RIFF sizes have 32 bits, so the data plus 36 must stay below 4 GiB.
  const auto dataBytes = static_cast<std::uint32_t>(frames * channels * 2);
  std::vector<char> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes, plus the data.
  put(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(channels), 2);
  put(out, static_cast<std::uint32_t>(sampleRate), 4);
  // Bytes per second, then bytes per frame: 16000 Hz stereo gives 64000 and 4.
  put(out, static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
  put(out, static_cast<std::uint32_t>(channels * 2), 2);
  put(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(out, dataBytes, 4);
  for (std::int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // Scaled by 32768 as decoders divide by it, so k / 32768 reads back exactly.
      const long v = std::clamp(std::lround(static_cast<double>(sample(f, c)) * 32768.0), -32768L, 32767L);
      // Full scale 1.0 scales to 32768 and is clamped to 32767, while -1.0 fits as -32768 and is
      // stored as 0x8000.
      put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
    }
  }
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void writeFloat32Wav(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::vector<char> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(out, 16, 4);
  put(out, 3, 2);  // IEEE float
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(sampleRate), 4);
  put(out, static_cast<std::uint32_t>(sampleRate * 4), 4);
  put(out, 4, 2);
  put(out, 32, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(out, dataBytes, 4);
  for (float value : samples) {
    std::uint32_t bits = 0;
    // Copies the bit pattern, so values outside -1 to 1 are neither clamped nor rounded.
    std::memcpy(&bits, &value, sizeof bits);
    put(out, bits, 4);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void writeToneWav(const std::filesystem::path& path, int sampleRate, int channels, std::int64_t frames,
                  double frequency) {
  writePcm16Wav(path, sampleRate, channels, frames, [&](std::int64_t f, int) {
    return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / sampleRate));
  });
}

double estimateFrequency(const float* samples, std::int64_t count, double sampleRate) {
  // Skip the edges, where resampler filters ramp in and out.
  const std::int64_t begin = count / 10;
  const std::int64_t end = count - count / 10;
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t crossings = 0;
  for (std::int64_t i = begin + 1; i < end; ++i) {
    // True once per period. A sample of exactly 0 counts as the arrival and cannot count again as
    // the start of the next step.
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (first < 0) first = i;
      last = i;
      ++crossings;
    }
  }
  // One crossing bounds no period, and `last - first` would be 0.
  if (crossings < 2) return 0;
  // n crossings enclose n - 1 periods: five crossings from index 1000 to 1064 at 16000 Hz give 4 *
  // 16000 / 64 = 1000 Hz.
  return static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
}

}  // namespace sondrel::testing

// `AudioConverter`: turns audio files, PCM buffers, decoded sample buffers
// and sample arrays of any rate, channel count and sample format into mono
// 32-bit float samples at the target rate (16 kHz unless given). One- and
// two-channel sources are mixed to mono (the channels averaged) and
// resampled as one stream; sources of more than two channels take a plain
// channel average and linear interpolation.
//
// `AudioWAV::data` encodes mono float samples as a 16-bit PCM RIFF/WAVE image.
//
// Thread rule: immutable after construction; one converter may serve
// concurrent calls, each owning its buffers. Every failure is an
// AudioConverterError, except the file errors of `resampleAudioFile`, which
// pass through (MediaError).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/media/audio_format.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_sample_buffer.h"

namespace sondrel {

class AudioConverterError : public korvello::Error {
public:
  enum class Case {
    conversionFailed = 0,
    sampleBufferCopyFailed = 1,
    failedToCreateConverter = 2,
    failedToCreateBuffer = 3,
    sampleBufferFormatMissing = 4,
    failedToCreateSourceFormat = 5,
  };

  // "Audio conversion failed: <underlying>" or "...: Unknown error".
  static AudioConverterError conversionFailed(std::exception_ptr underlying);
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
  static AudioConverterError failedToCreateConverter();
  static AudioConverterError failedToCreateBuffer();
  static AudioConverterError sampleBufferFormatMissing();
  static AudioConverterError failedToCreateSourceFormat();

  Case errorCase() const { return case_; }
  std::int32_t status() const { return status_; }
  const std::exception_ptr& underlying() const { return underlying_; }

private:
  AudioConverterError(Case c, std::string description);
  Case case_;
  std::int32_t status_ = 0;
  std::exception_ptr underlying_;
};

// The status of a sample buffer whose buffer list does not hold its samples.
inline constexpr std::int32_t kSampleBufferArrayTooSmall = -12737;

class AudioConverter {
public:
  // Float32, 16000 Hz, one channel, not interleaved.
  static korvello::AudioFormat defaultTargetFormat();

  explicit AudioConverter(std::optional<korvello::AudioFormat> targetFormat = std::nullopt, bool debug = false);
  explicit AudioConverter(double sampleRate, bool debug = false);

  const korvello::AudioFormat& targetFormat() const { return targetFormat_; }
  const AppLogger& logger() const { return logger_; }

  // The whole file, read in blocks of one second (at least 4096 frames),
  // mixed to mono block by block and resampled once. A read failure after
  // samples were collected ends the file there.
  std::vector<float> resampleAudioFile(const std::filesystem::path& file) const;
  std::vector<float> resampleBuffer(const korvello::AudioPCMBuffer& buffer) const;
  std::vector<float> resample(const std::vector<float>& samples, double sampleRate) const;
  std::vector<float> resampleSampleBuffer(const korvello::AudioSampleBuffer& sampleBuffer) const;
  // A buffer of the sample buffer's own format holding its audio.
  korvello::AudioPCMBuffer extractAudioPCMBuffer(const korvello::AudioSampleBuffer& sampleBuffer) const;

  // Same rate, channel count, sample format and layout as the target.
  bool matchesTargetFormat(const korvello::AudioFormat& format) const;
  std::vector<float> convertBuffer(const korvello::AudioPCMBuffer& buffer, const korvello::AudioFormat& target) const;
  // Channel 0 of a float32 buffer; empty for any other buffer.
  std::vector<float> extractFloatArray(const korvello::AudioPCMBuffer& buffer) const;
  std::vector<float> resampleSamples(const std::vector<float>& samples, double sourceRate, double targetRate) const;
  // The path of more than two channels: channel average, then linear interpolation.
  std::vector<float> manualResample(const korvello::AudioPCMBuffer& buffer, const korvello::AudioFormat& target) const;
  // Mono at the buffer's own rate.
  std::vector<float> convertChunkToMono(const korvello::AudioPCMBuffer& buffer) const;

private:
  AppLogger logger_;
  korvello::AudioFormat targetFormat_;
  bool debug_;
};

namespace AudioWAV {

// A 44-byte header and one signed 16-bit little-endian sample per input
// sample (x < 1: max(x, -1) × 32767 truncated, else 32767). With `normalize`
// and a positive peak, samples are first divided by the peak.
std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize);

}  // namespace AudioWAV

}  // namespace sondrel

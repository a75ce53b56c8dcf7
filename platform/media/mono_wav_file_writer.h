// Our WAV writer: 16-bit signed little-endian PCM or 32-bit IEEE float, one
// channel, at a given rate, fed with 32-bit float buffers (one channel, same
// rate). The file is created exclusively with mode 0600; its header is
// completed by `close()`.
//
// Thread rule: one thread at a time. Ownership rule: owns the descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/posix_file.h"
#include "platform/media/audio_output_file.h"

namespace korvello {

enum class WavSampleFormat { pcm16, float32 };

class MonoWavFileWriter final : public AudioOutputFile {
public:
  // Throws `MediaError` (code: errno) when the file cannot be created,
  // an existing file included.
  static std::unique_ptr<MonoWavFileWriter> create(const std::string& path, std::uint32_t sampleRate = 16000,
                                                   WavSampleFormat sampleFormat = WavSampleFormat::pcm16);
  ~MonoWavFileWriter() override;

  const AudioFormat& processingFormat() const override { return format_; }
  // 16-bit: samples are clamped to [-1, 1] and rounded to the nearest value;
  // float: stored bit for bit. Throws `MediaError` (EFBIG) rather than pass
  // the size a WAV header can state.
  void write(const AudioPCMBuffer& buffer) override;
  void close() override;

  std::int64_t framesWritten() const { return frames_; }

private:
  MonoWavFileWriter(std::string path, UniqueFd fd, std::uint32_t sampleRate, WavSampleFormat sampleFormat);
  void writeBytes(const void* bytes, std::size_t size);
  void flushPending();

  std::string path_;
  UniqueFd fd_;
  AudioFormat format_;
  WavSampleFormat sampleFormat_;
  std::int64_t frames_ = 0;
  std::vector<unsigned char> pending_;
};

}  // namespace korvello

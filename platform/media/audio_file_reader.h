// An audio file open for reading, delivering its single audio track as
// 32-bit float non-interleaved frames at the file's own rate and channel
// count (the processing format), with a settable read position.
//
// Thread rule: one thread at a time. Ownership rule: owns the open file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/audio_format.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

namespace media_internal {
class FfmpegAudioStream;
}

class AudioFileReader {
public:
  // Throws `MediaError` when the file cannot be opened, has not exactly one
  // audio track, or its length cannot be found.
  static std::unique_ptr<AudioFileReader> open(const std::string& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // The stored format's code (kAudioFormatMPEG4AAC, kAudioFormatLinearPCM, ...).
  std::uint32_t fileFormatID() const;
  const AudioFormat& processingFormat() const { return processingFormat_; }
  std::int64_t length() const { return length_; }
  std::int64_t framePosition() const { return position_; }
  // Takes effect at the next read. Throws `MediaError` when the file cannot seek.
  void setFramePosition(std::int64_t frame);

  // Reads up to `frameCount` frames (at most the buffer's capacity) into the
  // buffer, which must be in the processing format; the buffer's frame
  // length becomes the number read (0 at the end). Throws `MediaError`.
  void read(AudioPCMBuffer& buffer, std::uint32_t frameCount);

private:
  AudioFileReader() = default;
  void refill();

  std::string path_;
  std::unique_ptr<media_internal::FfmpegAudioStream> stream_;
  AudioFormat processingFormat_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  // Decoded frames not read yet: planes from `pendingStart_`, first frame at `pendingFrame_`.
  std::vector<std::vector<float>> pending_;
  std::size_t pendingStart_ = 0;
  std::int64_t pendingFrame_ = 0;
  bool streamAtPosition_ = true;
  bool ended_ = false;
};

}  // namespace korvello

// Internal to platform/media: one audio stream of a media file decoded to
// planar 32-bit float at a chosen rate with the stream's own channel count,
// cut into chunks stamped with their first frame on the stream's timeline
// (the file's start time is frame 0; a file that starts before time 0, the
// encoder delay of a fragmented file's edit list, has time 0 as frame 0 and
// what precedes it is dropped). Chunks that continue the previous
// one are stamped contiguously; after a gap, an overlap or a seek the stamp
// comes from the decoded time stamp again.
//
// Thread rule: one thread at a time. Ownership rule: owns its FFmpeg handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/audio_sample_buffer.h"

namespace korvello::media_internal {

struct ProbedStream {
  int index = 0;
  MediaType mediaType = MediaType::other;
  std::uint32_t formatID = kAudioFormatOther;
  int sampleRate = 0;
  int channels = 0;
};

struct ProbedFile {
  std::vector<ProbedStream> streams;
  std::optional<double> durationSeconds;
};

// Opens the file to list its streams. Throws `MediaError`.
ProbedFile probeFile(const std::string& path);

struct DecodedChunk {
  std::int64_t startFrame = 0;
  std::int64_t frames = 0;
  std::vector<std::vector<float>> planes;  // one per channel
};

class FfmpegAudioStream {
public:
  // `streamIndex` -1 picks the only audio stream (failing when there is none
  // or more than one); `outputRate` 0 keeps the stream's rate. Throws `MediaError`.
  static std::unique_ptr<FfmpegAudioStream> open(const std::string& path, int streamIndex, int outputRate);
  ~FfmpegAudioStream();

  int sampleRate() const;
  int channels() const;
  std::uint32_t formatID() const;
  // The stream's length in output frames, from the container when it says;
  // none when the container indexes samples past the end of the file.
  std::optional<std::int64_t> declaredLength() const;

  // The next chunk, or none after the last. Throws `MediaError`.
  std::optional<DecodedChunk> next();
  // Repositions near `frame` (at or before it, where the format allows);
  // the next chunk's stamp comes from its time stamp. Throws `MediaError`.
  void seek(std::int64_t frame);

private:
  struct Impl;
  explicit FfmpegAudioStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::media_internal

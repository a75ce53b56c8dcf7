// Reads one audio track of an asset, decoded and resampled to the output
// settings (32-bit float linear PCM, the given rate and channel count, one
// buffer per channel), as sample buffers stamped on the track's timeline.
//
// Thread rule: one task at a time. Ownership rule: owns the open file from
// `startReading` until the reader ends, fails, is cancelled or destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/audio_asset.h"
#include "platform/media/audio_sample_buffer.h"

namespace korvello {

namespace media_internal {
class FfmpegAudioStream;
}

struct LinearPCMOutputSettings {
  std::uint32_t formatID = kAudioFormatLinearPCM;
  double sampleRate = 16000;
  std::uint32_t numberOfChannels = 1;
  std::uint32_t bitDepth = 32;
  bool isFloat = true;
  bool isBigEndian = false;
  bool isNonInterleaved = true;
};

class AudioAssetReader {
public:
  enum class Status { unknown = 0, reading = 1, completed = 2, failed = 3, cancelled = 4 };

  // Throws `MediaError` when the asset's file cannot be opened.
  static std::unique_ptr<AudioAssetReader> create(const AudioAsset& asset);
  ~AudioAssetReader();
  AudioAssetReader(const AudioAssetReader&) = delete;
  AudioAssetReader& operator=(const AudioAssetReader&) = delete;

  // Only 32-bit float little-endian linear PCM with a whole positive rate
  // and the track's own channel count can be produced, for one output.
  bool canAddOutput(const AudioAssetTrack& track, const LinearPCMOutputSettings& settings) const;
  void addOutput(const AudioAssetTrack& track, const LinearPCMOutputSettings& settings);
  // False (status failed, with an error) when decoding cannot start.
  bool startReading();
  // The next buffer; none after the last, on failure (status failed) and
  // after cancellation.
  std::optional<AudioSampleBuffer> copyNextSampleBuffer();
  Status status() const { return status_; }
  // The reader's error, when it failed.
  const std::optional<std::string>& error() const { return error_; }
  void cancelReading();

private:
  AudioAssetReader() = default;
  std::string path_;
  std::optional<AudioAssetTrack> track_;
  LinearPCMOutputSettings settings_;
  std::unique_ptr<media_internal::FfmpegAudioStream> stream_;
  Status status_ = Status::unknown;
  std::optional<std::string> error_;
};

}  // namespace korvello

// A media file opened as an asset: its tracks and their format descriptions,
// loaded on request, and its duration.
//
// Thread rule: one task at a time. Ownership rule: a plain handle on a path;
// loads open the file and close it again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/audio_sample_buffer.h"

namespace korvello {

struct AudioAssetTrack {
  int streamIndex = 0;
  std::vector<AudioFormatDescription> formatDescriptions;
};

class AudioAsset {
public:
  explicit AudioAsset(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The audio tracks in file order. Throws `MediaError` when the file cannot
  // be read.
  std::vector<AudioAssetTrack> loadAudioTracks() const;
  // The format descriptions of one track. Throws `MediaError`.
  std::vector<AudioFormatDescription> loadFormatDescriptions(const AudioAssetTrack& track) const;
  // The container's duration in seconds, when it states one. Throws `MediaError`.
  std::optional<double> loadDuration() const;

private:
  std::string path_;
};

}  // namespace korvello

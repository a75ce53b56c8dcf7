/*
 * Answers questions about a media file by probing it afresh for each track list or duration, with
 * nothing cached, while format descriptions come from the track already loaded.
 */
#include "platform/media/audio_asset.h"

#include "platform/media/ffmpeg_audio_stream.h"

namespace korvello {

namespace {

AudioFormatDescription describe(const media_internal::ProbedStream& stream) {
  AudioFormatDescription description;
  description.mediaType = stream.mediaType;
  if (stream.mediaType == MediaType::audio) {
    AudioStreamBasicDescription basic;
    basic.formatID = stream.formatID;
    basic.sampleRate = stream.sampleRate;
    // A count of zero or less becomes 0; casting -1 directly would give 4294967295 channels.
    basic.channelsPerFrame = stream.channels > 0 ? static_cast<std::uint32_t>(stream.channels) : 0;
    description.streamDescription = basic;
  }
  return description;
}

}  // namespace

std::vector<AudioAssetTrack> AudioAsset::loadAudioTracks() const {
  media_internal::ProbedFile file = media_internal::probeFile(path_);
  std::vector<AudioAssetTrack> tracks;
  for (const auto& stream : file.streams) {
    if (stream.mediaType != MediaType::audio) continue;
    // Keeps the stream's own index, not its position in this list, because AudioAssetReader opens
    // the stream by it.
    tracks.push_back(AudioAssetTrack{stream.index, {describe(stream)}});
  }
  return tracks;
}

std::vector<AudioFormatDescription> AudioAsset::loadFormatDescriptions(const AudioAssetTrack& track) const {
  return track.formatDescriptions;
}

std::optional<double> AudioAsset::loadDuration() const { return media_internal::probeFile(path_).durationSeconds; }

}  // namespace korvello

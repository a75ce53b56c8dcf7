/*
 * Turns one track into timestamped float sample buffers, pulled one at a time from a decoding
 * stream. The calls run in order: create, addOutput, startReading, then copyNextSampleBuffer until
 * it returns none. status_ guards that order, since reading starts only from unknown and buffers
 * come only while reading. A MediaError from opening or decoding the stream becomes status failed
 * with a text in error_, whereas create lets one from probing reach the caller.
 */
#include "platform/media/audio_asset_reader.h"

#include <cmath>

#include "platform/media/ffmpeg_audio_stream.h"
#include "platform/media/media_error.h"

namespace korvello {

AudioAssetReader::~AudioAssetReader() = default;

std::unique_ptr<AudioAssetReader> AudioAssetReader::create(const AudioAsset& asset) {
  // Probing proves that the file opens, as creating a reader does.
  media_internal::probeFile(asset.path());
  std::unique_ptr<AudioAssetReader> reader(new AudioAssetReader());
  reader->path_ = asset.path();
  return reader;
}

bool AudioAssetReader::canAddOutput(const AudioAssetTrack& track, const LinearPCMOutputSettings& settings) const {
  if (track_ || status_ != Status::unknown) return false;
  // The rate must be whole because startReading casts it to int and the timestamps use it as their
  // time scale: 44100.5 would be cut to 44100.
  bool wholeRate = settings.sampleRate >= 1 && settings.sampleRate <= 768000 &&
                   std::floor(settings.sampleRate) == settings.sampleRate;
  if (settings.formatID != kAudioFormatLinearPCM || !settings.isFloat || settings.bitDepth != 32 ||
      settings.isBigEndian || !settings.isNonInterleaved || !wholeRate || settings.numberOfChannels == 0) {
    return false;
  }
  for (const auto& description : track.formatDescriptions) {
    if (description.streamDescription && description.streamDescription->channelsPerFrame == settings.numberOfChannels) {
      return true;
    }
  }
  return false;
}

void AudioAssetReader::addOutput(const AudioAssetTrack& track, const LinearPCMOutputSettings& settings) {
  // Nothing is checked here, so canAddOutput has to be asked first.
  track_ = track;
  settings_ = settings;
}

bool AudioAssetReader::startReading() {
  if (!track_ || status_ != Status::unknown) {
    // A second start during reading also lands here and ends that reading as failed.
    status_ = Status::failed;
    error_ = "the reader has no output or was started before";
    return false;
  }
  try {
    stream_ = media_internal::FfmpegAudioStream::open(path_, track_->streamIndex, static_cast<int>(settings_.sampleRate));
  } catch (const MediaError& error) {
    status_ = Status::failed;
    error_ = error.summary() + ": " + error.message();
    return false;
  }
  status_ = Status::reading;
  return true;
}

std::optional<AudioSampleBuffer> AudioAssetReader::copyNextSampleBuffer() {
  if (status_ != Status::reading) return std::nullopt;
  std::optional<media_internal::DecodedChunk> chunk;
  try {
    chunk = stream_->next();
  } catch (const MediaError& error) {
    status_ = Status::failed;
    error_ = error.summary() + ": " + error.message();
    stream_.reset();
    return std::nullopt;
  }
  // Like the container's edit list, the stated length ends the track: the
  // encoder's padding after it is not audio.
  std::optional<std::int64_t> length = stream_->declaredLength();
  // With a length of 16000, a chunk starting at 16000 is dropped, which ends the track. A chunk at
  // frame 0 is kept even when the stated length is 0.
  if (chunk && length && chunk->startFrame >= *length && chunk->startFrame > 0) chunk.reset();
  // With the same length, a chunk of 1000 frames at 15500 is cut to 500, in its count and its
  // planes alike.
  if (chunk && length && chunk->startFrame + chunk->frames > *length && *length > chunk->startFrame) {
    chunk->frames = *length - chunk->startFrame;
    for (auto& plane : chunk->planes) plane.resize(static_cast<std::size_t>(chunk->frames));
  }
  if (!chunk) {
    status_ = Status::completed;
    stream_.reset();
    return std::nullopt;
  }
  AudioSampleBuffer buffer;
  buffer.presentationTimeStamp = MediaTime::make(chunk->startFrame, static_cast<std::int32_t>(settings_.sampleRate));
  buffer.numSamples = chunk->frames;
  AudioStreamBasicDescription basic;
  basic.formatID = kAudioFormatLinearPCM;
  basic.sampleRate = settings_.sampleRate;
  basic.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
  // The plane count has to be read before the planes are moved out below.
  basic.channelsPerFrame = static_cast<std::uint32_t>(chunk->planes.size());
  basic.bitsPerChannel = 32;
  buffer.formatDescription = AudioFormatDescription{MediaType::audio, basic};
  buffer.planes = std::move(chunk->planes);
  buffer.channelsPerPlane.assign(buffer.planes.size(), 1);
  return buffer;
}

void AudioAssetReader::cancelReading() {
  // A completed or failed reader keeps its status.
  if (status_ == Status::reading || status_ == Status::unknown) status_ = Status::cancelled;
  stream_.reset();
}

}  // namespace korvello

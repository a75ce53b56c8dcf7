/*
 * Serves reads of any size from a decoder that delivers chunks of its own size. Undelivered
 * samples wait in `pending_`, and `read` copies from there, calling `refill` when it runs dry.
 * Setting a position moves inside the waiting samples if it can; otherwise it only clears
 * `streamAtPosition_`, and the next refill does the seek. While that flag is false, `pending_` is
 * stale and must not be read.
 */
#include "platform/media/audio_file_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/media/ffmpeg_audio_stream.h"
#include "platform/media/media_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace korvello {

AudioFileReader::~AudioFileReader() = default;

// The processing format comes from the opened stream, so it is known before the first read.
std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path) {
  std::unique_ptr<AudioFileReader> reader(new AudioFileReader());
  reader->path_ = path;
  reader->stream_ = media_internal::FfmpegAudioStream::open(path, -1, 0);
  reader->processingFormat_ = AudioFormat::float32NonInterleaved(reader->stream_->sampleRate(),
                                                                 static_cast<std::uint32_t>(reader->stream_->channels()));
  std::optional<std::int64_t> declared = reader->stream_->declaredLength();
  if (declared) {
    reader->length_ = *declared;
  } else {
    // Streams that do not state their length are counted once.
    auto counting = media_internal::FfmpegAudioStream::open(path, -1, 0);
    std::int64_t end = 0;
    while (auto chunk = counting->next()) end = std::max(end, chunk->startFrame + chunk->frames);
    reader->length_ = end;
  }
  return reader;
}

std::uint32_t AudioFileReader::fileFormatID() const { return stream_->formatID(); }

void AudioFileReader::setFramePosition(std::int64_t frame) {
  if (frame < 0) frame = 0;
  if (frame == position_) return;
  // Within what is already decoded, just move inside it.
  std::int64_t pendingEnd = pendingFrame_ + static_cast<std::int64_t>(pending_.empty() ? 0 : pending_[0].size() - pendingStart_);
  // Only forward moves qualify, as consumed samples are not tracked for going back. With
  // `pendingFrame_` 1000 and 500 samples waiting, frames up to 1500 are reached without a seek;
  // 1500 itself just leaves nothing waiting.
  if (streamAtPosition_ && frame > position_ && frame <= pendingEnd) {
    pendingStart_ += static_cast<std::size_t>(frame - pendingFrame_);
    pendingFrame_ = frame;
    position_ = frame;
    return;
  }
  position_ = frame;
  streamAtPosition_ = false;
}

// Replaces the waiting samples with the next chunk, seeking first if the position was moved. At
// the end of the stream it sets `ended_` and leaves `pending_` empty.
void AudioFileReader::refill() {
  if (!streamAtPosition_) {
    stream_->seek(position_);
    pending_.clear();
    pendingStart_ = 0;
    // A seek can lead back from the end, so the end mark has to be dropped with the old samples.
    ended_ = false;
    streamAtPosition_ = true;
    pendingFrame_ = position_;
    // Decode up to the position; frames before it are dropped.
    for (;;) {
      auto chunk = stream_->next();
      if (!chunk) {
        ended_ = true;
        return;
      }
      std::int64_t end = chunk->startFrame + chunk->frames;
      // A seek may land early. For position 5000, a chunk covering [3072, 4096) is dropped, and
      // one covering [4096, 5120) is kept with its first 904 samples skipped.
      if (end <= position_) continue;
      std::int64_t skip = std::max<std::int64_t>(0, position_ - chunk->startFrame);
      if (chunk->startFrame > position_) {
        // A gap in the file: the read position has no samples of its own.
        throw MediaError(AVERROR_INVALIDDATA, path_ + ": cannot position at frame " + std::to_string(position_));
      }
      pending_ = std::move(chunk->planes);
      pendingStart_ = static_cast<std::size_t>(skip);
      return;
    }
  }
  if (ended_) return;
  auto chunk = stream_->next();
  if (!chunk) {
    ended_ = true;
    pending_.clear();
    pendingStart_ = 0;
    return;
  }
  pending_ = std::move(chunk->planes);
  pendingStart_ = 0;
  // Sequential chunks are taken to follow on directly, so the new chunk's first sample counts as
  // the read position.
  pendingFrame_ = position_;
}

// Loops until the request is met or the stream ends, so a short count means the end of the audio
// and not merely of a chunk.
void AudioFileReader::read(AudioPCMBuffer& buffer, std::uint32_t frameCount) {
  float* const* channels = buffer.floatChannelData();
  if (buffer.format() != processingFormat_ || channels == nullptr) {
    throw MediaError(AVERROR(EINVAL), "the buffer is not in the file's processing format");
  }
  std::uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
  // The stated length is authoritative: a decoder tail beyond it is not delivered.
  wanted = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length_ - position_, 0, wanted));
  std::uint32_t filled = 0;
  std::size_t channelCount = processingFormat_.channelCount;
  while (filled < wanted) {
    bool empty = pending_.empty() || pendingStart_ >= pending_[0].size();
    if (empty || !streamAtPosition_) {
      if (ended_ && streamAtPosition_) break;
      refill();
      if (pending_.empty() || pendingStart_ >= pending_[0].size()) {
        if (ended_) break;
        // A chunk without samples is not the end; go round for another.
        continue;
      }
    }
    std::size_t available = pending_[0].size() - pendingStart_;
    std::size_t take = std::min<std::size_t>(available, wanted - filled);
    for (std::size_t c = 0; c < channelCount && c < pending_.size(); ++c) {
      std::memcpy(channels[c] + filled, pending_[c].data() + pendingStart_, take * sizeof(float));
    }
    pendingStart_ += take;
    filled += static_cast<std::uint32_t>(take);
    position_ += static_cast<std::int64_t>(take);
    // Position, waiting samples and their first frame advance together; `setFramePosition` relies
    // on them agreeing.
    pendingFrame_ = position_;
  }
  buffer.setFrameLength(filled);
}

}  // namespace korvello

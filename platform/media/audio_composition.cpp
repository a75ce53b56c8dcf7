/*
 * Lists the audio streams of a file through libavformat, and mixes inserted tracks block by block
 * into an encoder. Inserting a track only records it; no file is opened until the export reaches
 * the first block that the track touches. Each track then keeps its decoder and one half-used
 * chunk between blocks, so decoding runs forward only and the blocks must be visited in order. A
 * track's decoder is released in the block where its range or its stream ends.
 */
#include "platform/media/audio_composition.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/concurrency/cancellation.h"
#include "platform/media/ffmpeg_audio_stream.h"
#include "platform/media/media_error.h"
#include "platform/media/streaming_aac_file_encoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvello {
namespace {

// Lets a unique_ptr own an opened input. The close function wants the address of a pointer, which
// the by-value parameter provides.
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// A time in the stream's time base as a media time; time bases that are not
// 1/n are carried in microseconds.
MediaTime mediaTime(std::int64_t value, AVRational base) {
  // A base of 1/44100 keeps its values exact. A base such as 1001/30000 does not fit a plain
  // timescale, so value 30 becomes 1001000 at timescale 1000000.
  if (base.num == 1 && base.den > 0) return MediaTime::make(value, base.den);
  return MediaTime::make(av_rescale_q(value, base, AVRational{1, 1000000}), 1000000);
}

constexpr std::int64_t kBlockFrames = 32768;

// One inserted track while it is being read: its decoder and the chunk it is
// part-way through.
struct ActiveTrack {
  // Opened lazily, and null again once the track has ended.
  std::unique_ptr<media_internal::FfmpegAudioStream> stream;
  std::optional<media_internal::DecodedChunk> pending;
  bool ended = false;
};

// Adds the source frames [from, to) of `chunk` to the mix, mapped to output
// frames by `shift` (output = source + shift), relative to `blockStart`.
void addOverlap(const media_internal::DecodedChunk& chunk, std::int64_t from, std::int64_t to, std::int64_t shift,
                std::int64_t blockStart, float* left, float* right) {
  // Clips the request to what the chunk holds. A chunk wholly before or after the range adds
  // nothing, which is how frames ahead of the wanted source range are skipped.
  const std::int64_t begin = std::max(from, chunk.startFrame);
  const std::int64_t end = std::min(to, chunk.startFrame + chunk.frames);
  if (begin >= end) return;
  const float* l = chunk.planes[0].data();
  // A single-plane chunk feeds both output sides. Planes after the second are not read.
  const float* r = chunk.planes.size() > 1 ? chunk.planes[1].data() : l;
  const std::int64_t offset = begin - chunk.startFrame;
  float* outL = left + (begin + shift - blockStart);
  float* outR = right + (begin + shift - blockStart);
  for (std::int64_t i = 0; i < end - begin; ++i) {
    // Adds rather than assigns, so the caller must have cleared the block before the first track
    // is mixed in.
    outL[i] += l[offset + i];
    outR[i] += r[offset + i];
  }
}

}  // namespace

std::vector<AudioTrackTimeRange> loadAudioTrackTimeRanges(const std::string& path) {
  AVFormatContext* raw = nullptr;
  int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (status < 0) throw ffmpegError("opening " + path, status);
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  status = avformat_find_stream_info(format.get(), nullptr);
  if (status < 0) throw ffmpegError("reading the stream information of " + path, status);
  std::vector<AudioTrackTimeRange> ranges;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AudioTrackTimeRange range;
    range.streamIndex = static_cast<int>(i);
    // The decoders count frames from the file's start time, or from time 0
    // when the file starts before it (an encoder delay); so do the ranges.
    std::int64_t origin = 0;
    if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0) {
      // The file's start time is in libavformat's global time base, so it is converted to the
      // stream's units before the subtraction.
      origin = av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
    }
    const std::int64_t streamStart = stream->start_time != AV_NOPTS_VALUE ? stream->start_time - origin : 0;
    const std::int64_t start = std::max<std::int64_t>(0, streamStart);
    range.start = mediaTime(start, stream->time_base);
    if (stream->duration != AV_NOPTS_VALUE) {
      // Whatever was cut off before time 0 also comes off the length. With a stream start of -1024
      // and a duration of 48000, the range starts at 0 and lasts 46976.
      range.duration = mediaTime(std::max<std::int64_t>(0, stream->duration - (start - streamStart)), stream->time_base);
    }
    ranges.push_back(range);
  }
  return ranges;
}

void AudioComposition::insertTrack(const std::string& path, int streamIndex, std::int64_t sourceStart,
                                   std::int64_t length, std::int64_t at) {
  tracks_.push_back(Track{path, streamIndex, sourceStart, length, at});
}

// Counts zero-length tracks too: one placed at frame 96000 still makes the output at least that
// long, although the export never opens its file.
std::int64_t AudioComposition::frameLength() const {
  std::int64_t end = 0;
  for (const auto& track : tracks_) end = std::max(end, track.at + track.length);
  return end;
}

void AudioComposition::exportM4A(const std::string& output) const {
  std::vector<const Track*> ordered;
  for (const auto& track : tracks_) {
    if (track.length > 0) ordered.push_back(&track);
  }
  // Sorting by output position lets the block loop stop at the first track that starts too late.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Track* a, const Track* b) { return a->at < b->at; });
  std::vector<ActiveTrack> active(ordered.size());
  const std::int64_t total = frameLength();

  auto encoder = StreamingAACFileEncoder::create(output, StreamingAACFileEncoder::Layout::plain);
  std::vector<float> left(kBlockFrames);
  std::vector<float> right(kBlockFrames);
  std::size_t firstOpen = 0;  // tracks before it have ended
  for (std::int64_t blockStart = 0; blockStart < total; blockStart += kBlockFrames) {
    checkCancellation();
    const std::int64_t blockEnd = std::min(total, blockStart + kBlockFrames);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    // A track that ended behind a longer, still open one lies after `firstOpen`, so `ended` is
    // tested here as well.
    for (std::size_t t = firstOpen; t < ordered.size(); ++t) {
      const Track& track = *ordered[t];
      if (track.at >= blockEnd) break;
      ActiveTrack& state = active[t];
      if (state.ended || track.at + track.length <= blockStart) continue;
      if (!state.stream) {
        state.stream = media_internal::FfmpegAudioStream::open(track.path, track.streamIndex, sampleRate);
      }
      // With `at` 100000, `sourceStart` 5000 and `length` 50000, the shift is 95000. In the block
      // [98304, 131072), `from` is max(3304, 5000) = 5000 and `to` is min(36072, 55000) = 36072,
      // so the first sample lands at index 5000 + 95000 - 98304 = 1696.
      const std::int64_t shift = track.at - track.sourceStart;
      const std::int64_t from = std::max(blockStart - shift, track.sourceStart);
      const std::int64_t to = std::min(blockEnd - shift, track.sourceStart + track.length);
      for (;;) {
        if (!state.pending) {
          state.pending = state.stream->next();
          if (!state.pending) {
            state.ended = true;
            break;
          }
          if (state.pending->planes.empty()) {
            state.pending.reset();
            continue;
          }
        }
        const auto& chunk = *state.pending;
        addOverlap(chunk, from, to, shift, blockStart, left.data(), right.data());
        // Keeps a chunk that reaches past `to`, since the decoder will not deliver it again. A
        // chunk ending exactly at `to` is used up and the next one is fetched.
        if (chunk.startFrame + chunk.frames > to) break;  // the rest belongs to later blocks
        state.pending.reset();
      }
      if (track.at + track.length <= blockEnd) {
        state.ended = true;
      }
      if (state.ended) {
        state.stream.reset();
        state.pending.reset();
      }
    }
    while (firstOpen < ordered.size() && active[firstOpen].ended) ++firstOpen;
    const std::int64_t frames = blockEnd - blockStart;
    // Clipping waits until all tracks are summed; clipping after each track would change the
    // result where loud tracks cancel each other.
    for (std::int64_t i = 0; i < frames; ++i) {
      left[static_cast<std::size_t>(i)] = std::clamp(left[static_cast<std::size_t>(i)], -1.0f, 1.0f);
      right[static_cast<std::size_t>(i)] = std::clamp(right[static_cast<std::size_t>(i)], -1.0f, 1.0f);
    }
    encoder->append(left.data(), right.data(), frames);
  }
  // The frames still held in the encoder must come out before the trailer is written, and the
  // trailer before the file closes.
  encoder->drain();
  encoder->writeTrailer();
  encoder->close();
}

}  // namespace korvello

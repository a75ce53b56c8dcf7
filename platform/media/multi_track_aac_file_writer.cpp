/*
 * Packs interleaved stereo float slices into one AAC track per source within a single MP4.
 * `append` puts silence before a track's first buffer, then `encode` splits the samples into the
 * two planes of that track's staging frame and sends the frame on once it is full. All tracks go
 * through one `AacMp4Output`, whose tracks the local `Track` entries point to. `finish` sends what
 * is still staged and ends each started track before the shared trailer is written. Failures of
 * the shared output leave as this writer's error, with a step chosen in `translated`.
 */
#include "platform/media/multi_track_aac_file_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "platform/media/aac_mp4_output.h"

namespace korvello {

namespace {

using Step = MultiTrackAACWriterError::Step;
using media_internal::AacMp4Output;
using media_internal::AacOutputFailure;

[[noreturn]] void fail(Step step, const char* operation, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  throw MultiTrackAACWriterError(step, status, std::string(operation) + " failed: " + text);
}

// Runs `body`, turning a failure of the shared output into this writer's
// error; `encodeStep` is the step of an encoding failure.
template <class F>
auto translated(Step encodeStep, F body) {
  try {
    return body();
  } catch (const AacOutputFailure& failure) {
    Step step = encodeStep;
    switch (failure.kind) {
      case AacOutputFailure::Kind::encoder:
      case AacOutputFailure::Kind::encoderOption: step = Step::createEncoder; break;
      case AacOutputFailure::Kind::file: step = Step::createFile; break;
      case AacOutputFailure::Kind::header: step = Step::writeHeader; break;
      // Keeps the caller's step: the same encoder error reads as `encode` out of `append` but as
      // `finish` while draining.
      case AacOutputFailure::Kind::encode: break;
      case AacOutputFailure::Kind::packets: step = Step::writePackets; break;
      case AacOutputFailure::Kind::trailer:
      case AacOutputFailure::Kind::close: step = Step::finish; break;
    }
    throw MultiTrackAACWriterError(step, failure.status, failure.message);
  }
}

struct Track {
  AacMp4Output::Track* output = nullptr;
  // Frames staged in `output->frame`; below `frameSize()` whenever `encode` returns normally,
  // since a full frame is sent at once.
  int frameFill = 0;
  bool started = false;
  std::int64_t offset = 0;  // silent frames before the first buffer
  std::int64_t appended = 0;
};

}  // namespace

struct MultiTrackAACFileWriter::Impl {
  std::string path;
  std::unique_ptr<AacMp4Output> output;
  std::vector<Track> tracks;
  bool finished = false;

  void sendFrame(Track& track, AVFrame* input, Step step) {
    translated(step, [&] { output->sendFrame(*track.output, input); });
  }
};

MultiTrackAACFileWriter::MultiTrackAACFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MultiTrackAACFileWriter::~MultiTrackAACFileWriter() = default;

std::unique_ptr<MultiTrackAACFileWriter> MultiTrackAACFileWriter::create(const std::string& path,
                                                                         const Settings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  translated(Step::createEncoder, [&] {
    impl->output = std::make_unique<AacMp4Output>("mp4");
    impl->tracks.resize(static_cast<std::size_t>(std::max(settings.trackCount, 1)));
    // Every track is added before `create`, because the header written there has to describe all
    // streams. The pointers are kept, so they must stay valid for as long as `output` lives.
    for (Track& track : impl->tracks) track.output = &impl->output->addTrack(settings.bitRate);
    // Every fragment carries its own index: a file cut anywhere reads up to
    // its last whole fragment, with the edit lists that place each track at
    // its offset and trim its priming.
    impl->output->create(path, settings.fragmentDurationMicroseconds);
  });
  return std::unique_ptr<MultiTrackAACFileWriter>(new MultiTrackAACFileWriter(std::move(impl)));
}

void MultiTrackAACFileWriter::append(int trackIndex, const float* interleaved, std::int64_t frames,
                                     std::int64_t offsetFrames) {
  Impl& s = *impl_;
  if (trackIndex < 0 || trackIndex >= static_cast<int>(s.tracks.size()) || s.finished) {
    fail(Step::encode, "append", AVERROR(EINVAL));
  }
  Track& track = s.tracks[static_cast<std::size_t>(trackIndex)];
  if (!track.started) {
    track.started = true;
    // The track starts with the file and is silent up to its first buffer:
    // every track then begins at time 0 and needs no edit beyond the
    // encoder's priming, which every reader applies alike.
    static const std::vector<float> silence(static_cast<std::size_t>(4800) * channelCount, 0.0f);
    track.offset = std::max<std::int64_t>(offsetFrames, 0);
    // Feeds the silence in blocks of at most 4800 frames: an offset of 10000 goes out as 4800,
    // 4800 and 400.
    for (std::int64_t filled = 0; filled < track.offset;) {
      const std::int64_t take = std::min<std::int64_t>(4800, track.offset - filled);
      encode(trackIndex, silence.data(), take);
      filled += take;
    }
  }
  encode(trackIndex, interleaved, frames);
  track.appended += frames;
}

// Carries a partial frame over from call to call, so slices need not match the codec's frame size.
// With a frame size of 1024, a first slice of 4800 sends four frames and leaves 704 staged; the
// next slice tops that up with 320 before sending.
void MultiTrackAACFileWriter::encode(int trackIndex, const float* interleaved, std::int64_t frames) {
  Impl& s = *impl_;
  Track& track = s.tracks[static_cast<std::size_t>(trackIndex)];
  AVFrame* frame = track.output->frame;
  const int frameSize = track.output->frameSize();
  std::int64_t offset = 0;
  while (offset < frames) {
    if (track.frameFill == 0) {
      // The encoder may still hold a reference to the samples sent last, so they must not be
      // overwritten in place. This call can replace the buffers, which is why the plane pointers
      // are read after it.
      const int status = av_frame_make_writable(frame);
      if (status < 0) fail(Step::encode, "av_frame_make_writable", status);
    }
    const int take = static_cast<int>(std::min<std::int64_t>(frameSize - track.frameFill, frames - offset));
    auto* left = reinterpret_cast<float*>(frame->data[0]) + track.frameFill;
    auto* right = reinterpret_cast<float*>(frame->data[1]) + track.frameFill;
    const float* source = interleaved + offset * channelCount;
    for (int i = 0; i < take; ++i) {
      left[i] = source[2 * i];
      right[i] = source[2 * i + 1];
    }
    track.frameFill += take;
    offset += take;
    if (track.frameFill == frameSize) {
      frame->nb_samples = frameSize;
      s.sendFrame(track, frame, Step::encode);
      track.frameFill = 0;
    }
  }
}

void MultiTrackAACFileWriter::finish() {
  Impl& s = *impl_;
  if (s.finished) return;
  // Set before draining: from here on `append` is refused, and another `finish` returns at once
  // even if this one throws.
  s.finished = true;
  for (Track& track : s.tracks) {
    if (!track.started) continue;
    if (track.frameFill > 0) {
      track.output->frame->nb_samples = track.frameFill;
      s.sendFrame(track, track.output->frame, Step::finish);
      track.frameFill = 0;
    }
    // A null frame marks the end of the stream, so the short last frame has to be sent before it.
    s.sendFrame(track, nullptr, Step::finish);
  }
  translated(Step::finish, [&] {
    s.output->writeTrailer();
    // Syncing comes after the trailer so that it covers it, and before closing because it needs
    // the open file.
    s.output->syncFile();
    s.output->closeFile();
  });
}

// Counts the leading silence and frames still staged: a track at offset 24000 with 33000 frames
// appended ends at 57000. Without any started track the result is 0.
std::int64_t MultiTrackAACFileWriter::durationFrames() const {
  std::int64_t longest = 0;
  for (const Track& track : impl_->tracks) {
    if (track.started) longest = std::max(longest, track.offset + track.appended);
  }
  return longest;
}

std::int64_t MultiTrackAACFileWriter::fileSize() const {
  struct stat status {};
  // Reports what the file system shows now, so staged frames are not included; a failed `stat`
  // also gives 0.
  if (::stat(impl_->path.c_str(), &status) != 0) return 0;
  return status.st_size;
}

}  // namespace korvello

/*
 * Encodes planar stereo floats into a single-track AAC file. `append` collects samples in the
 * track's staging frame and sends it to the shared `AacMp4Output` each time it fills, while `Impl`
 * counts the frames taken in and those encoded. To complete a file the caller runs `drain`,
 * `writeTrailer` and `close` in that order, with no `append` after `drain`. Each call into the
 * output is wrapped so that its failures surface as `StreamingAACEncoderError` with the step that
 * failed.
 */
#include "platform/media/streaming_aac_file_encoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "platform/media/aac_mp4_output.h"

namespace korvello {

namespace {

using EncoderStep = StreamingAACEncoderError::Step;
using media_internal::AacMp4Output;
using media_internal::AacOutputFailure;

// Runs `body`, turning a failure of the shared output into this writer's
// error; `encodeStep` is the step of an encoding failure.
template <class F>
auto translatedEncoderFailure(EncoderStep encodeStep, F body) {
  try {
    return body();
  } catch (const AacOutputFailure& failure) {
    EncoderStep step = encodeStep;
    switch (failure.kind) {
      case AacOutputFailure::Kind::encoder: step = EncoderStep::createEncoder; break;
      case AacOutputFailure::Kind::encoderOption: step = EncoderStep::configureBitRate; break;
      case AacOutputFailure::Kind::file: step = EncoderStep::createFile; break;
      case AacOutputFailure::Kind::header: step = EncoderStep::writeHeader; break;
      // Stays at `encodeStep`, which tells a failure during `append` from one during `drain`.
      case AacOutputFailure::Kind::encode: break;
      case AacOutputFailure::Kind::packets: step = EncoderStep::writePackets; break;
      case AacOutputFailure::Kind::trailer: step = EncoderStep::writeTrailer; break;
      case AacOutputFailure::Kind::close: step = EncoderStep::closeFile; break;
    }
    throw StreamingAACEncoderError(step, failure.status, failure.message);
  }
}

}  // namespace

struct StreamingAACFileEncoder::Impl {
  std::unique_ptr<AacMp4Output> output;
  // Points into `output`, so it must not be used once that is gone.
  AacMp4Output::Track* track = nullptr;
  int frameFill = 0;  // of the track's staging frame
  std::int64_t inputFrames = 0;
  std::int64_t encodedFrames = 0;

  void sendFrame(AVFrame* input, EncoderStep step) {
    // The output returns a frame count, which is added only if the call succeeds; a throw leaves
    // the total unchanged.
    encodedFrames += translatedEncoderFailure(step, [&] { return output->sendFrame(*track, input); });
  }
};

StreamingAACFileEncoder::StreamingAACFileEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamingAACFileEncoder::~StreamingAACFileEncoder() = default;

std::unique_ptr<StreamingAACFileEncoder> StreamingAACFileEncoder::create(const std::string& path, Layout layout) {
  auto impl = std::make_unique<Impl>();
  translatedEncoderFailure(EncoderStep::createEncoder, [&] {
    impl->output = std::make_unique<AacMp4Output>("ipod");
    impl->track = &impl->output->addTrack(bitRate);
    // Left empty for the plain layout, so the output is given a duration only when the file is to
    // be fragmented.
    std::optional<std::int64_t> fragmentDuration;
    if (layout == Layout::fragmented) fragmentDuration = fragmentDurationMicroseconds;
    impl->output->create(path, fragmentDuration);
  });
  return std::unique_ptr<StreamingAACFileEncoder>(new StreamingAACFileEncoder(std::move(impl)));
}

void StreamingAACFileEncoder::append(const float* left, const float* right, std::int64_t frames) {
  Impl& s = *impl_;
  AVFrame* frame = s.track->frame;
  const int frameSize = s.track->frameSize();
  std::int64_t offset = 0;
  while (offset < frames) {
    if (s.frameFill == 0) {
      // The encoder may still refer to the frame sent before. Checking only at fill 0 is enough,
      // because a partly filled frame has not been sent since.
      const int status = av_frame_make_writable(frame);
      if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        throw StreamingAACEncoderError(EncoderStep::encode, status, std::string("av_frame_make_writable failed: ") + text);
      }
    }
    // Takes what fits or what is left, whichever is less. With a frame size of 1024 and slices of
    // 1000, the second call copies 24 to complete a frame, then stages the other 976.
    const int take = static_cast<int>(std::min<std::int64_t>(frameSize - s.frameFill, frames - offset));
    std::memcpy(reinterpret_cast<float*>(frame->data[0]) + s.frameFill, left + offset, sizeof(float) * take);
    std::memcpy(reinterpret_cast<float*>(frame->data[1]) + s.frameFill, right + offset, sizeof(float) * take);
    s.frameFill += take;
    offset += take;
    if (s.frameFill == frameSize) {
      frame->nb_samples = frameSize;
      s.sendFrame(frame, EncoderStep::encode);
      s.frameFill = 0;
    }
  }
  // Reached only when the whole slice was staged or sent, so a call that throws adds nothing here.
  s.inputFrames += frames;
}

void StreamingAACFileEncoder::drain() {
  Impl& s = *impl_;
  if (s.frameFill > 0) {
    // The encoder accepts one short frame at the end of the stream.
    s.track->frame->nb_samples = s.frameFill;
    s.sendFrame(s.track->frame, EncoderStep::drain);
    s.frameFill = 0;
  }
  // The null frame ends the stream and makes the encoder release the packets it holds back; the
  // fragment flush must follow so that it includes them.
  s.sendFrame(nullptr, EncoderStep::drain);
  // The last fragment goes to the file now rather than with the trailer:
  // a process killed while finishing then loses nothing.
  translatedEncoderFailure(EncoderStep::drain, [&] { s.output->flushFragment(); });
}

void StreamingAACFileEncoder::writeTrailer() {
  translatedEncoderFailure(EncoderStep::writeTrailer, [&] { impl_->output->writeTrailer(); });
}

void StreamingAACFileEncoder::close() {
  translatedEncoderFailure(EncoderStep::closeFile, [&] { impl_->output->closeFile(); });
}

std::int64_t StreamingAACFileEncoder::inputFrameCount() const { return impl_->inputFrames; }
std::int64_t StreamingAACFileEncoder::encodedFrameCount() const { return impl_->encodedFrames; }
// Read from the opened codec context rather than counted, so it is available as soon as `create`
// returns.
std::int64_t StreamingAACFileEncoder::primingFrameCount() const { return impl_->track->codec->initial_padding; }

}  // namespace korvello

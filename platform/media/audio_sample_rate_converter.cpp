/*
 * Resamples mono float audio through libswresample. The context keeps filter history and unread
 * input between calls, so the pieces of one stream must go through `convert` in order on one
 * converter, with `flush` after the last piece to collect what the filter still holds. Both return
 * the frames written, which can be fewer than the rate ratio suggests while input is being held
 * back.
 */
#include "platform/media/audio_sample_rate_converter.h"

#include <algorithm>
#include <climits>

#include "platform/media/anti_aliased_resampler.h"
#include "platform/media/media_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvello {

// Owns the context from before it is allocated, so a throw during setup frees whatever exists by
// then.
struct AudioSampleRateConverter::Impl {
  SwrContext* swr = nullptr;
  ~Impl() { swr_free(&swr); }
};

AudioSampleRateConverter::AudioSampleRateConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSampleRateConverter::~AudioSampleRateConverter() = default;

std::unique_ptr<AudioSampleRateConverter> AudioSampleRateConverter::create(int inputRate, int outputRate) {
  if (inputRate <= 0 || outputRate <= 0) throw MediaError(AVERROR(EINVAL), "sample rates must be positive");
  auto impl = std::make_unique<Impl>();
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  int status = swr_alloc_set_opts2(&impl->swr, &mono, AV_SAMPLE_FMT_FLT, outputRate, &mono, AV_SAMPLE_FMT_FLT,
                                   inputRate, 0, nullptr);
  if (status < 0) throw ffmpegError("swr_alloc_set_opts2", status);
  // The rates and formats have to be set on the context before it is initialised.
  status = media_internal::initAntiAliasedResampler(impl->swr);
  if (status < 0) throw ffmpegError("swr_init", status);
  return std::unique_ptr<AudioSampleRateConverter>(new AudioSampleRateConverter(std::move(impl)));
}

namespace {

// A quarter of INT_MAX keeps the byte size of that many 4-byte floats within an int. Negative
// counts become 0.
int clampCount(std::int64_t count) { return static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX / 4)); }

}  // namespace

std::int64_t AudioSampleRateConverter::convert(const float* input, std::int64_t inputFrames, float* output,
                                               std::int64_t capacity) {
  // A non-null input pointer with no frames drains without ending the stream
  // (a null pointer would flush).
  static const float none = 0;
  const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(inputFrames > 0 ? input : &none);
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(output);
  std::int64_t written = 0;
  std::int64_t offered = inputFrames;
  // swr_convert takes int counts; feed very large inputs in pieces.
  do {
    int piece = clampCount(offered);
    // Each piece may fill only the capacity the earlier pieces left. With mono audio there is one
    // plane, so the address of a single pointer serves as the plane array.
    int produced = swr_convert(impl_->swr, &out, clampCount(capacity - written), &in, piece);
    if (produced < 0) throw ffmpegError("swr_convert", produced);
    written += produced;
    out += static_cast<std::size_t>(produced) * sizeof(float);
    in += static_cast<std::size_t>(piece) * sizeof(float);
    offered -= piece;
  } while (offered > 0);
  return written;
}

// The null input tells libswresample that the stream has ended, so it releases the tail that
// `convert` leaves inside. At most `capacity` frames come out per call.
std::int64_t AudioSampleRateConverter::flush(float* output, std::int64_t capacity) {
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(output);
  int produced = swr_convert(impl_->swr, &out, clampCount(capacity), nullptr, 0);
  if (produced < 0) throw ffmpegError("swr_convert", produced);
  return produced;
}

}  // namespace korvello

/*
 * Opens a media file with FFmpeg, decodes one audio stream and hands it out as planar float chunks
 * stamped in output frames. `next` runs `fill`, which pulls frames from the decoder and feeds it
 * packets when it runs dry; `consumeFrame` compares time stamps and copies or resamples the frame,
 * and `push` stamps the result and queues it in `ready`. The timeline rests on `nextInputPts` in
 * stream units and `nextOutputFrame` in output frames, which must be kept in step. `seek` drops
 * decoder, filter and queue state so that the next frame's time stamp sets the position again.
 */
#include "platform/media/ffmpeg_audio_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/media/anti_aliased_resampler.h"
#include "platform/media/media_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvello::media_internal {

namespace {

// FFmpeg's free functions take the address of a pointer so that they can null it; here that is the
// deleter's own copy.
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFreer {
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};

std::unique_ptr<AVFormatContext, FormatCloser> openInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (status < 0) throw ffmpegError("opening " + path, status);
  // Ownership starts after the status check: on failure `avformat_open_input` leaves nothing to
  // close, while a failure below must still close the file.
  std::unique_ptr<AVFormatContext, FormatCloser> context(raw);
  status = avformat_find_stream_info(context.get(), nullptr);
  if (status < 0) throw ffmpegError("reading the stream information of " + path, status);
  return context;
}

// Sample width and byte order collapse into one linear PCM identifier; a codec not listed here
// becomes `kAudioFormatOther`.
std::uint32_t formatIDFor(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_AAC: return kAudioFormatMPEG4AAC;
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_U8:
      return kAudioFormatLinearPCM;
    default: return kAudioFormatOther;
  }
}

MediaType mediaTypeFor(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_AUDIO: return MediaType::audio;
    case AVMEDIA_TYPE_VIDEO: return MediaType::video;
    default: return MediaType::other;
  }
}

// The layout to resample with: the frame's own, or the default order for
// its channel count when the file leaves the order unspecified.
AVChannelLayout layoutFor(const AVChannelLayout& layout) {
  AVChannelLayout result{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0) {
    // A count below 1 is raised to 1, so the result is at least mono; 2 channels give stereo. The
    // caller owns the layout and must uninit it.
    av_channel_layout_default(&result, std::max(layout.nb_channels, 1));
  } else {
    av_channel_layout_copy(&result, &layout);
  }
  return result;
}

}  // namespace

ProbedFile probeFile(const std::string& path) {
  auto context = openInput(path);
  ProbedFile file;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    ProbedStream probed;
    probed.index = static_cast<int>(i);
    probed.mediaType = mediaTypeFor(parameters->codec_type);
    probed.formatID = formatIDFor(parameters->codec_id);
    probed.sampleRate = parameters->sample_rate;
    probed.channels = parameters->ch_layout.nb_channels;
    file.streams.push_back(probed);
  }
  // `AV_TIME_BASE` is 1,000,000 units per second: a duration of 2,000,000 with a start of -21,000
  // leaves 1,979,000, or 1.979 s. An unknown duration leaves the field empty.
  if (context->duration != AV_NOPTS_VALUE && context->duration >= 0) {
    std::int64_t duration = context->duration;
    // What precedes time 0 is the encoder delay, not part of the audio.
    if (context->start_time != AV_NOPTS_VALUE && context->start_time < 0) {
      duration = std::max<std::int64_t>(0, duration + context->start_time);
    }
    file.durationSeconds = static_cast<double>(duration) / AV_TIME_BASE;
  }
  return file;
}

// The decoding state behind the public class. `stream` points into `format` and lives as long as
// it does; `swr` is null while decoded frames already have the output form.
struct FfmpegAudioStream::Impl {
  std::string path;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  std::unique_ptr<SwrContext, SwrFreer> swr;
  AVStream* stream = nullptr;
  int outputRate = 0;
  int outputChannels = 0;
  AVChannelLayout outputLayout{};
  // Input parameters the resampler was set up for.
  int swrInputRate = 0;
  AVSampleFormat swrInputFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout swrInputLayout{};
  // Stays 0 unless the container starts after 0; `consumeFrame` subtracts it from time stamps and
  // `seek` adds it back.
  std::int64_t startOffset = 0;         // the file's start time in stream units
  std::optional<std::int64_t> nextInputPts;  // stream units; none before the first frame and after a seek
  // Position of the next frame to be pushed; negative while audio before time 0 is decoded.
  std::int64_t nextOutputFrame = 0;
  // Two flags, because the decoder can still return delayed frames after the last packet was read.
  bool demuxerEnded = false;
  bool decoderDrained = false;
  std::deque<DecodedChunk> ready;

  // A layout is a plain struct that may own a channel map, so it needs an explicit uninit.
  ~Impl() {
    av_channel_layout_uninit(&outputLayout);
    av_channel_layout_uninit(&swrInputLayout);
  }

  bool needsResampler(const AVFrame& decoded) const {
    return decoded.sample_rate != outputRate || decoded.format != AV_SAMPLE_FMT_FLTP ||
           decoded.ch_layout.nb_channels != outputChannels;
  }

  // Drains the samples the filter has delayed. Draining ends the filter's input, so callers
  // afterwards discard `swr` or have reached the end of the stream.
  void emitResamplerTail() {
    if (!swr) return;
    std::int64_t pending = swr_get_out_samples(swr.get(), 0);
    if (pending <= 0) return;
    DecodedChunk chunk;
    chunk.startFrame = nextOutputFrame;
    // `pending` is an estimate, so the planes get 64 spare samples; `push` trims them to what
    // really came out.
    chunk.planes.assign(static_cast<std::size_t>(outputChannels), std::vector<float>(static_cast<std::size_t>(pending) + 64));
    std::vector<std::uint8_t*> out;
    for (auto& plane : chunk.planes) out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    int produced = swr_convert(swr.get(), out.data(), static_cast<int>(pending) + 64, nullptr, 0);
    if (produced < 0) throw ffmpegError("swr_convert", produced);
    push(std::move(chunk), produced);
  }

  // Trims the planes to `frames`, stamps the chunk and queues it. The stamp comes from the running
  // count, so chunks of one run join without gaps, however long the filter delays them.
  void push(DecodedChunk chunk, std::int64_t frames) {
    if (frames <= 0) return;
    for (auto& plane : chunk.planes) plane.resize(static_cast<std::size_t>(frames));
    chunk.frames = frames;
    chunk.startFrame = nextOutputFrame;
    // Advances by the full count before anything is dropped, so that later chunks stay in place.
    // From -1000 with 1024 frames the count becomes 24; 1000 samples are dropped and 24 remain,
    // stamped 0.
    nextOutputFrame += frames;
    if (chunk.startFrame < 0) {
      // Before time 0: the encoder delay that an edit list of a fragmented
      // file leaves to the reader.
      const std::int64_t drop = std::min(frames, -chunk.startFrame);
      for (auto& plane : chunk.planes) plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(drop));
      chunk.frames -= drop;
      chunk.startFrame += drop;
      if (chunk.frames == 0) return;
    }
    ready.push_back(std::move(chunk));
  }

  // Rebuilds the filter for a new input form. The old filter's tail goes out first, because it
  // precedes the samples about to be converted.
  void configureResampler(const AVFrame& decoded) {
    emitResamplerTail();
    swr.reset();
    av_channel_layout_uninit(&swrInputLayout);
    swrInputLayout = layoutFor(decoded.ch_layout);
    SwrContext* raw = nullptr;
    int status = swr_alloc_set_opts2(&raw, &outputLayout, AV_SAMPLE_FMT_FLTP, outputRate, &swrInputLayout,
                                     static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
    if (status < 0) throw ffmpegError("swr_alloc_set_opts2", status);
    // Owned before it is initialized, so a failing init still frees it.
    swr.reset(raw);
    status = initAntiAliasedResampler(raw);
    if (status < 0) throw ffmpegError("swr_init", status);
    swrInputRate = decoded.sample_rate;
    swrInputFormat = static_cast<AVSampleFormat>(decoded.format);
  }

  // Places one decoded frame on the timeline and turns it into a chunk. Frames without samples or
  // a rate are ignored; the rate is a denominator below.
  void consumeFrame(const AVFrame& decoded) {
    if (decoded.nb_samples <= 0 || decoded.sample_rate <= 0) return;
    std::int64_t pts = decoded.best_effort_timestamp;
    std::int64_t duration = av_rescale_q(decoded.nb_samples, AVRational{1, decoded.sample_rate}, stream->time_base);
    bool continues = true;
    if (pts != AV_NOPTS_VALUE) {
      pts -= startOffset;
      // One sample in stream units, but at least one tick, absorbs rounded time stamps. With a
      // 1/1000 time base at 48000 Hz a sample rounds to 0 ticks, so 1 ms is allowed.
      std::int64_t tolerance = std::max<std::int64_t>(
          1, av_rescale_q(1, AVRational{1, decoded.sample_rate}, stream->time_base));
      continues = nextInputPts && std::llabs(pts - *nextInputPts) <= tolerance;
    } else {
      // A frame without a time stamp is taken to follow its predecessor directly.
      continues = nextInputPts.has_value();
      pts = nextInputPts.value_or(0);
    }
    bool resample = needsResampler(decoded);
    bool parametersChanged = swr && (decoded.sample_rate != swrInputRate || decoded.format != swrInputFormat ||
                                     av_channel_layout_compare(&decoded.ch_layout, &swrInputLayout) != 0);
    if (!continues) {
      // What the filter still holds belongs before the discontinuity.
      emitResamplerTail();
      swr.reset();
      // Restarts the output count from the time stamp: 500 in a 1/1000 time base at 16000 Hz gives
      // frame 8000. This must come after the tail, which is stamped from the old count.
      nextOutputFrame = av_rescale_q_rnd(pts, stream->time_base, AVRational{1, outputRate},
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF));
    }
    // Built on the frame's own time stamp where it has one, so the rounding of `duration` does not
    // add up over many frames.
    nextInputPts = pts + duration;
    if (resample && (!swr || parametersChanged)) configureResampler(decoded);
    // A frame already in output form is copied plane by plane. A filter left over from frames of
    // another form is drained first to keep the samples in order.
    if (!resample) {
      if (swr) {
        emitResamplerTail();
        swr.reset();
      }
      DecodedChunk chunk;
      for (int c = 0; c < outputChannels; ++c) {
        const float* source = reinterpret_cast<const float*>(decoded.extended_data[c]);
        chunk.planes.emplace_back(source, source + decoded.nb_samples);
      }
      push(std::move(chunk), decoded.nb_samples);
      return;
    }
    // An upper bound covering held and new samples. The real count can be smaller, even 0 while
    // the filter fills up, and `push` then queues nothing.
    int capacity = swr_get_out_samples(swr.get(), decoded.nb_samples);
    if (capacity < 0) throw ffmpegError("swr_get_out_samples", capacity);
    DecodedChunk chunk;
    chunk.planes.assign(static_cast<std::size_t>(outputChannels), std::vector<float>(static_cast<std::size_t>(capacity) + 1));
    std::vector<std::uint8_t*> out;
    for (auto& plane : chunk.planes) out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    int produced = swr_convert(swr.get(), out.data(), capacity + 1,
                               const_cast<const std::uint8_t**>(decoded.extended_data), decoded.nb_samples);
    if (produced < 0) throw ffmpegError("swr_convert", produced);
    push(std::move(chunk), produced);
  }

  // Decodes until a chunk is ready or the stream ends.
  void fill() {
    // Asks the decoder first and reads a packet only when it wants input. The loop goes on when a
    // frame yields no chunk, for example because it lies wholly before time 0.
    while (ready.empty() && !decoderDrained) {
      int status = avcodec_receive_frame(codec.get(), frame.get());
      if (status == 0) {
        consumeFrame(*frame);
        av_frame_unref(frame.get());
        continue;
      }
      if (status == AVERROR_EOF) {
        decoderDrained = true;
        emitResamplerTail();
        break;
      }
      if (status != AVERROR(EAGAIN)) throw ffmpegError("decoding " + path, status);
      if (demuxerEnded) {
        decoderDrained = true;
        break;
      }
      status = av_read_frame(format.get(), packet.get());
      if (status == AVERROR_EOF) {
        demuxerEnded = true;
        // A null packet starts draining: the decoder returns its delayed frames and then
        // `AVERROR_EOF`.
        status = avcodec_send_packet(codec.get(), nullptr);
        if (status < 0 && status != AVERROR_EOF) throw ffmpegError("decoding " + path, status);
        continue;
      }
      if (status < 0) throw ffmpegError("reading " + path, status);
      if (packet->stream_index == stream->index) {
        status = avcodec_send_packet(codec.get(), packet.get());
        // Damaged packets are skipped, as players do; other errors stop.
        if (status < 0 && status != AVERROR_INVALIDDATA && status != AVERROR(EAGAIN)) {
          av_packet_unref(packet.get());
          throw ffmpegError("decoding " + path, status);
        }
      }
      // Each successful read hands over a reference, so packets of other streams are released here
      // too.
      av_packet_unref(packet.get());
    }
  }
};

FfmpegAudioStream::FfmpegAudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FfmpegAudioStream::~FfmpegAudioStream() = default;

std::unique_ptr<FfmpegAudioStream> FfmpegAudioStream::open(const std::string& path, int streamIndex, int outputRate) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  if (!impl->frame || !impl->packet) throw MediaError(AVERROR(ENOMEM), "out of memory");
  impl->format = openInput(path);
  AVFormatContext* format = impl->format.get();
  // Keeps the last audio index found while counting; the check below lets it through only when the
  // count is 1.
  if (streamIndex < 0) {
    int audioStreams = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        ++audioStreams;
        streamIndex = static_cast<int>(i);
      }
    }
    if (audioStreams != 1) throw MediaError(AVERROR_STREAM_NOT_FOUND, path + " has " + std::to_string(audioStreams) + " audio streams, expected one");
  }
  if (streamIndex >= static_cast<int>(format->nb_streams) ||
      format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    throw MediaError(AVERROR_STREAM_NOT_FOUND, path + ": stream " + std::to_string(streamIndex) + " is not audio");
  }
  // Lets the demuxer drop packets of the other streams early; `fill` still checks the stream
  // index.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* stream = format->streams[streamIndex];
  impl->stream = stream;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) throw MediaError(AVERROR_DECODER_NOT_FOUND, path + ": no decoder for the audio stream");
  impl->codec.reset(avcodec_alloc_context3(decoder));
  if (!impl->codec) throw MediaError(AVERROR(ENOMEM), "out of memory");
  int status = avcodec_parameters_to_context(impl->codec.get(), stream->codecpar);
  if (status < 0) throw ffmpegError("avcodec_parameters_to_context", status);
  // Without the packets' time unit the decoder cannot adjust time stamps, for instance when it
  // trims samples.
  impl->codec->pkt_timebase = stream->time_base;
  impl->codec->thread_count = 1;
  status = avcodec_open2(impl->codec.get(), decoder, nullptr);
  if (status < 0) throw ffmpegError("opening the decoder of " + path, status);
  int rate = impl->codec->sample_rate > 0 ? impl->codec->sample_rate : stream->codecpar->sample_rate;
  if (rate <= 0 || impl->codec->ch_layout.nb_channels <= 0) {
    throw MediaError(AVERROR_INVALIDDATA, path + ": the audio stream has no rate or no channels");
  }
  impl->outputRate = outputRate > 0 ? outputRate : rate;
  impl->outputChannels = impl->codec->ch_layout.nb_channels;
  impl->outputLayout = layoutFor(impl->codec->ch_layout);
  // A negative start is the encoder delay of an edit list that the
  // demuxer left in place (fragmented files): time 0 stays frame 0 and what
  // comes before it is dropped.
  if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0) {
    impl->startOffset = av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
  }
  return std::unique_ptr<FfmpegAudioStream>(new FfmpegAudioStream(std::move(impl)));
}

int FfmpegAudioStream::sampleRate() const { return impl_->outputRate; }
int FfmpegAudioStream::channels() const { return impl_->outputChannels; }
std::uint32_t FfmpegAudioStream::formatID() const { return formatIDFor(impl_->stream->codecpar->codec_id); }

std::optional<std::int64_t> FfmpegAudioStream::declaredLength() const {
  const AVStream* stream = impl_->stream;
  AVRational output{1, impl_->outputRate};
  // A file cut inside its last fragment (a recording killed while that
  // fragment was written) indexes samples that are not there: its stated
  // length is then no measure of the audio.
  const int entries = avformat_index_get_entries_count(stream);
  // Without an I/O context, or when the size cannot be told, the value is not positive and the
  // check is skipped.
  const std::int64_t fileSize = impl_->format->pb != nullptr ? avio_size(impl_->format->pb) : -1;
  if (entries > 0 && fileSize > 0) {
    const AVIndexEntry* last = avformat_index_get_entry(const_cast<AVStream*>(stream), entries - 1);
    // An entry at 9000 with 2000 bytes ends at 11000, which a file of 10000 bytes does not hold.
    if (last != nullptr && last->pos + last->size > fileSize) return std::nullopt;
  }
  // The stream's time before 0 (an encoder delay) is no part of its length.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
    std::int64_t duration = stream->duration;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0) {
      duration = std::max<std::int64_t>(0, duration + stream->start_time);
    }
    // For example, 30000 ticks of 1/48000 s become 10000 frames at 16000 Hz.
    return av_rescale_q_rnd(duration, stream->time_base, output, static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  }
  // The container's overall duration, in microseconds, serves when the stream states none.
  const AVFormatContext* format = impl_->format.get();
  if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
    std::int64_t duration = format->duration;
    if (format->start_time != AV_NOPTS_VALUE && format->start_time < 0) {
      duration = std::max<std::int64_t>(0, duration + format->start_time);
    }
    return av_rescale_q_rnd(duration, AV_TIME_BASE_Q, output, static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  }
  return std::nullopt;
}

// One decoded frame can queue two chunks, a filter tail and its own samples; `fill` decodes
// nothing while one is still waiting.
std::optional<DecodedChunk> FfmpegAudioStream::next() {
  impl_->fill();
  if (impl_->ready.empty()) return std::nullopt;
  DecodedChunk chunk = std::move(impl_->ready.front());
  impl_->ready.pop_front();
  return chunk;
}

void FfmpegAudioStream::seek(std::int64_t frame) {
  AVStream* stream = impl_->stream;
  // Reverses the mapping in `consumeFrame`: frame 16000 at 16000 Hz with a 1/1000 time base and an
  // offset of 500 gives 1500.
  std::int64_t target = av_rescale_q(frame, AVRational{1, impl_->outputRate}, stream->time_base) + impl_->startOffset;
  // `target` is also the upper limit, so the demuxer may land earlier. The caller must compare
  // `startFrame` with the frame it wanted.
  int status = avformat_seek_file(impl_->format.get(), stream->index, INT64_MIN, target, target, 0);
  // If that fails, a second attempt goes to time stamp 0 or before.
  if (status < 0) status = avformat_seek_file(impl_->format.get(), stream->index, INT64_MIN, 0, 0, 0);
  if (status < 0) throw ffmpegError("seeking in " + impl_->path, status);
  // What decoder, filter and queue hold belongs to the old position. An empty `nextInputPts` makes
  // the next frame set the count anew, and clearing the end flags lets decoding resume after the
  // end was reached.
  avcodec_flush_buffers(impl_->codec.get());
  impl_->swr.reset();
  impl_->ready.clear();
  impl_->nextInputPts.reset();
  impl_->demuxerEnded = false;
  impl_->decoderDrained = false;
}

}  // namespace korvello::media_internal

#include "platform/media/streaming_aac_file_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "core/unique_fd.h"

namespace korvello {

namespace {

using Step = StreamingAACEncoderError::Step;

[[noreturn]] void fail(Step step, const char* operation, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  throw StreamingAACEncoderError(step, status, std::string(operation) + " failed: " + text);
}

constexpr int kIOBufferSize = 64 * 1024;

struct OutputFile {
  int fd = -1;
  std::int64_t writes = 0;  // write callbacks so far: each flushed fragment is one or more
};

int writePacket(void* opaque, std::uint8_t* data, int size) {
  auto& output = *static_cast<OutputFile*>(opaque);
  const int fd = output.fd;
  ++output.writes;
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, static_cast<std::size_t>(size - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    written += static_cast<int>(n);
  }
  return written;
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<OutputFile*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0) return AVERROR(errno);
    return end;
  }
  const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

}  // namespace

struct StreamingAACFileEncoder::Impl {
  std::string path;
  UniqueFd fd;
  OutputFile output;
  std::int64_t syncedWrites = 0;
  bool fragmented = true;
  AVCodecContext* codec = nullptr;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;  // the 1024-frame staging frame
  AVPacket* packet = nullptr;
  int frameFill = 0;
  std::int64_t inputFrames = 0;
  std::int64_t encodedFrames = 0;
  std::int64_t nextPts = 0;

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (format != nullptr) {
      format->pb = nullptr;
      avformat_free_context(format);
    }
  }

  void writeReadyPackets(Step step) {
    for (;;) {
      int status = avcodec_receive_packet(codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) fail(step, "avcodec_receive_packet", status);
      encodedFrames += packet->duration > 0 ? packet->duration : codec->frame_size;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      status = av_write_frame(format, packet);
      av_packet_unref(packet);
      if (status < 0) fail(Step::writePackets, "av_write_frame", status);
      syncFlushedFragment();
    }
  }

  // A fragment the muxer flushed is made durable at once: after a power
  // loss the file then still reads up to it, not just after a crash of the
  // process. One sync per fragment, on the writer's thread.
  void syncFlushedFragment() {
    if (!fragmented || output.writes == syncedWrites) return;
    syncedWrites = output.writes;
    if (::fdatasync(output.fd) != 0) fail(Step::writePackets, "fdatasync", AVERROR(errno));
  }

  void sendFrame(AVFrame* input, Step step) {
    if (input != nullptr) {
      input->pts = nextPts;
      nextPts += input->nb_samples;
    }
    const int status = avcodec_send_frame(codec, input);
    if (status < 0) fail(step, "avcodec_send_frame", status);
    writeReadyPackets(step);
  }
};

StreamingAACFileEncoder::StreamingAACFileEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamingAACFileEncoder::~StreamingAACFileEncoder() = default;

std::unique_ptr<StreamingAACFileEncoder> StreamingAACFileEncoder::create(const std::string& path, Layout layout) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) fail(Step::createEncoder, "avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND);
  impl->codec = avcodec_alloc_context3(aac);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (impl->codec == nullptr || impl->packet == nullptr || impl->frame == nullptr) {
    fail(Step::createEncoder, "avcodec_alloc_context3", AVERROR(ENOMEM));
  }
  AVCodecContext* c = impl->codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = sampleRate;
  c->time_base = AVRational{1, sampleRate};
  c->profile = FF_PROFILE_AAC_LOW;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  int status = av_channel_layout_copy(&c->ch_layout, &stereo);
  if (status < 0) fail(Step::createEncoder, "av_channel_layout_copy", status);
  c->bit_rate = bitRate;
  // The fast coder keeps encoding well ahead of real time on a loaded
  // machine; the stream stays AAC-LC at the same bit rate.
  status = av_opt_set(c->priv_data, "aac_coder", "fast", 0);
  if (status < 0) fail(Step::configureBitRate, "av_opt_set aac_coder", status);

  status = avformat_alloc_output_context2(&impl->format, nullptr, "ipod", nullptr);
  if (status < 0 || impl->format == nullptr) fail(Step::createEncoder, "avformat_alloc_output_context2", status);
  if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  status = avcodec_open2(c, aac, nullptr);
  if (status < 0) fail(Step::createEncoder, "avcodec_open2", status);
  if (c->bit_rate != bitRate) fail(Step::configureBitRate, "bit rate", AVERROR(EINVAL));

  impl->frame->format = c->sample_fmt;
  impl->frame->sample_rate = sampleRate;
  impl->frame->nb_samples = c->frame_size;
  status = av_channel_layout_copy(&impl->frame->ch_layout, &c->ch_layout);
  if (status >= 0) status = av_frame_get_buffer(impl->frame, 0);
  if (status < 0) fail(Step::createEncoder, "av_frame_get_buffer", status);

  impl->stream = avformat_new_stream(impl->format, nullptr);
  if (impl->stream == nullptr) fail(Step::createFile, "avformat_new_stream", AVERROR(ENOMEM));
  status = avcodec_parameters_from_context(impl->stream->codecpar, c);
  if (status < 0) fail(Step::createFile, "avcodec_parameters_from_context", status);
  impl->stream->time_base = AVRational{1, sampleRate};

  // Our own descriptor: create-only and private, so the muxer can never
  // truncate an existing file and the caller can fsync what was written.
  impl->fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->fd) {
    const int code = errno;
    throw StreamingAACEncoderError(Step::createFile, code, "open " + path + " failed: errno " + std::to_string(code));
  }
  impl->output.fd = impl->fd.get();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
  if (buffer == nullptr) fail(Step::createFile, "av_malloc", AVERROR(ENOMEM));
  impl->io = avio_alloc_context(buffer, kIOBufferSize, 1, &impl->output, nullptr, writePacket, seekFile);
  if (impl->io == nullptr) {
    av_free(buffer);
    fail(Step::createFile, "avio_alloc_context", AVERROR(ENOMEM));
  }
  impl->io->seekable = AVIO_SEEKABLE_NORMAL;
  impl->format->pb = impl->io;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Fragmented: a plain MPEG-4 file has its index only in the trailer, so a
  // process killed while recording would leave audio no reader accepts.
  // Every fragment carries its own index; a cut file reads up to its last
  // whole fragment. The movie header is delayed until the first fragment is
  // cut, when the encoder delay is known and goes into it as the edit list
  // (its media time); the last packet's duration ends the stream, so the
  // file decodes to exactly the frames appended.
  // The edit list counts in the movie's time scale; at the default
  // millisecond scale the decoded length would be rounded away from the
  // frames appended.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movie_timescale", "48000", 0);
  impl->fragmented = layout == Layout::fragmented;
  if (impl->fragmented) {
    av_dict_set(&options, "movflags", "+delay_moov", 0);
    av_dict_set(&options, "frag_duration", std::to_string(fragmentDurationMicroseconds).c_str(), 0);
  }
  av_dict_set(&options, "use_editlist", "1", 0);
  status = avformat_write_header(impl->format, &options);
  av_dict_free(&options);
  if (status < 0) fail(Step::writeHeader, "avformat_write_header", status);
  return std::unique_ptr<StreamingAACFileEncoder>(new StreamingAACFileEncoder(std::move(impl)));
}

void StreamingAACFileEncoder::append(const float* left, const float* right, std::int64_t frames) {
  Impl& s = *impl_;
  const int frameSize = s.codec->frame_size;
  std::int64_t offset = 0;
  while (offset < frames) {
    if (s.frameFill == 0) {
      const int status = av_frame_make_writable(s.frame);
      if (status < 0) fail(Step::encode, "av_frame_make_writable", status);
    }
    const int take = static_cast<int>(std::min<std::int64_t>(frameSize - s.frameFill, frames - offset));
    std::memcpy(reinterpret_cast<float*>(s.frame->data[0]) + s.frameFill, left + offset, sizeof(float) * take);
    std::memcpy(reinterpret_cast<float*>(s.frame->data[1]) + s.frameFill, right + offset, sizeof(float) * take);
    s.frameFill += take;
    offset += take;
    if (s.frameFill == frameSize) {
      s.frame->nb_samples = frameSize;
      s.sendFrame(s.frame, Step::encode);
      s.frameFill = 0;
    }
  }
  s.inputFrames += frames;
}

void StreamingAACFileEncoder::drain() {
  Impl& s = *impl_;
  if (s.frameFill > 0) {
    // The encoder accepts one short frame at the end of the stream.
    s.frame->nb_samples = s.frameFill;
    s.sendFrame(s.frame, Step::drain);
    s.frameFill = 0;
  }
  s.sendFrame(nullptr, Step::drain);
  // The last fragment goes to the file now rather than with the trailer:
  // a process killed while finishing then loses nothing.
  const int status = av_write_frame(s.format, nullptr);
  if (status < 0) fail(Step::drain, "av_write_frame", status);
  s.syncFlushedFragment();
}

void StreamingAACFileEncoder::writeTrailer() {
  Impl& s = *impl_;
  const int status = av_write_trailer(s.format);
  if (status < 0) fail(Step::writeTrailer, "av_write_trailer", status);
  avio_flush(s.io);
  if (s.io->error < 0) fail(Step::writeTrailer, "avio_flush", s.io->error);
}

void StreamingAACFileEncoder::close() {
  Impl& s = *impl_;
  if (!s.fd) return;
  try {
    s.fd.close(s.path);
  } catch (const std::exception& error) {
    throw StreamingAACEncoderError(Step::closeFile, EIO, std::string("close failed: ") + error.what());
  }
}

std::int64_t StreamingAACFileEncoder::inputFrameCount() const { return impl_->inputFrames; }
std::int64_t StreamingAACFileEncoder::encodedFrameCount() const { return impl_->encodedFrames; }
std::int64_t StreamingAACFileEncoder::primingFrameCount() const { return impl_->codec->initial_padding; }

}  // namespace korvello

#include "platform/media/multi_track_aac_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

using Step = MultiTrackAACWriterError::Step;

[[noreturn]] void fail(Step step, const char* operation, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  throw MultiTrackAACWriterError(step, status, std::string(operation) + " failed: " + text);
}

constexpr int kIOBufferSize = 64 * 1024;

struct OutputFile {
  int fd = -1;
  std::int64_t writes = 0;
};

int writePacket(void* opaque, std::uint8_t* data, int size) {
  auto& output = *static_cast<OutputFile*>(opaque);
  ++output.writes;
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(output.fd, data + written, static_cast<std::size_t>(size - written));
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
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
  }
  const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

struct Track {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  int frameFill = 0;
  bool started = false;
  std::int64_t offset = 0;   // silent frames before the first buffer
  std::int64_t nextPts = 0;  // of the next frame sent
  std::int64_t appended = 0;
};

}  // namespace

struct MultiTrackAACFileWriter::Impl {
  std::string path;
  UniqueFd fd;
  OutputFile output;
  std::int64_t syncedWrites = 0;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = nullptr;
  std::vector<Track> tracks;
  bool finished = false;

  ~Impl() {
    for (Track& track : tracks) {
      av_frame_free(&track.frame);
      avcodec_free_context(&track.codec);
    }
    av_packet_free(&packet);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (format != nullptr) {
      format->pb = nullptr;
      avformat_free_context(format);
    }
  }

  void writeReadyPackets(Track& track, Step step) {
    for (;;) {
      int status = avcodec_receive_packet(track.codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) fail(step, "avcodec_receive_packet", status);
      av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
      packet->stream_index = track.stream->index;
      status = av_write_frame(format, packet);
      av_packet_unref(packet);
      if (status < 0) fail(Step::writePackets, "av_write_frame", status);
      syncFlushedFragment();
    }
  }

  // A fragment the muxer flushed is made durable at once, so a power loss
  // too leaves the file readable up to it.
  void syncFlushedFragment() {
    if (output.writes == syncedWrites) return;
    syncedWrites = output.writes;
    if (::fdatasync(output.fd) != 0) fail(Step::writePackets, "fdatasync", AVERROR(errno));
  }

  void sendFrame(Track& track, AVFrame* input, Step step) {
    if (input != nullptr) {
      input->pts = track.nextPts;
      track.nextPts += input->nb_samples;
    }
    const int status = avcodec_send_frame(track.codec, input);
    if (status < 0) fail(step, "avcodec_send_frame", status);
    writeReadyPackets(track, step);
  }
};

MultiTrackAACFileWriter::MultiTrackAACFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MultiTrackAACFileWriter::~MultiTrackAACFileWriter() = default;

std::unique_ptr<MultiTrackAACFileWriter> MultiTrackAACFileWriter::create(const std::string& path,
                                                                         const Settings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) fail(Step::createEncoder, "avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND);
  impl->packet = av_packet_alloc();
  if (impl->packet == nullptr) fail(Step::createEncoder, "av_packet_alloc", AVERROR(ENOMEM));
  int status = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", nullptr);
  if (status < 0 || impl->format == nullptr) fail(Step::createEncoder, "avformat_alloc_output_context2", status);

  impl->tracks.resize(static_cast<std::size_t>(std::max(settings.trackCount, 1)));
  for (Track& track : impl->tracks) {
    track.codec = avcodec_alloc_context3(aac);
    track.frame = av_frame_alloc();
    if (track.codec == nullptr || track.frame == nullptr) fail(Step::createEncoder, "avcodec_alloc_context3", AVERROR(ENOMEM));
    AVCodecContext* c = track.codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    c->time_base = AVRational{1, sampleRate};
    c->profile = FF_PROFILE_AAC_LOW;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    status = av_channel_layout_copy(&c->ch_layout, &stereo);
    if (status < 0) fail(Step::createEncoder, "av_channel_layout_copy", status);
    c->bit_rate = settings.bitRate;
    // The fast coder keeps two tracks well ahead of real time on one core.
    status = av_opt_set(c->priv_data, "aac_coder", "fast", 0);
    if (status < 0) fail(Step::createEncoder, "av_opt_set aac_coder", status);
    if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(c, aac, nullptr);
    if (status < 0) fail(Step::createEncoder, "avcodec_open2", status);
    track.frame->format = c->sample_fmt;
    track.frame->sample_rate = sampleRate;
    track.frame->nb_samples = c->frame_size;
    status = av_channel_layout_copy(&track.frame->ch_layout, &c->ch_layout);
    if (status >= 0) status = av_frame_get_buffer(track.frame, 0);
    if (status < 0) fail(Step::createEncoder, "av_frame_get_buffer", status);
    track.stream = avformat_new_stream(impl->format, nullptr);
    if (track.stream == nullptr) fail(Step::createFile, "avformat_new_stream", AVERROR(ENOMEM));
    status = avcodec_parameters_from_context(track.stream->codecpar, c);
    if (status < 0) fail(Step::createFile, "avcodec_parameters_from_context", status);
    track.stream->time_base = AVRational{1, sampleRate};
  }

  // Our own descriptor: create-only and private, never truncating a file.
  impl->fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->fd) {
    const int code = errno;
    throw MultiTrackAACWriterError(Step::createFile, code, "open " + path + " failed: errno " + std::to_string(code));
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
  // Fragmented, each fragment with its own index: a file cut anywhere reads
  // up to its last whole fragment. The movie header waits for the first
  // fragment, when every encoder delay is known, and carries the edit lists
  // that place each track at its offset and trim its priming.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movie_timescale", "48000", 0);
  av_dict_set(&options, "movflags", "+delay_moov", 0);
  av_dict_set(&options, "frag_duration", std::to_string(settings.fragmentDurationMicroseconds).c_str(), 0);
  av_dict_set(&options, "use_editlist", "1", 0);
  status = avformat_write_header(impl->format, &options);
  av_dict_free(&options);
  if (status < 0) fail(Step::writeHeader, "avformat_write_header", status);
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
    for (std::int64_t filled = 0; filled < track.offset;) {
      const std::int64_t take = std::min<std::int64_t>(4800, track.offset - filled);
      encode(trackIndex, silence.data(), take);
      filled += take;
    }
  }
  encode(trackIndex, interleaved, frames);
  track.appended += frames;
}

void MultiTrackAACFileWriter::encode(int trackIndex, const float* interleaved, std::int64_t frames) {
  Impl& s = *impl_;
  Track& track = s.tracks[static_cast<std::size_t>(trackIndex)];
  const int frameSize = track.codec->frame_size;
  std::int64_t offset = 0;
  while (offset < frames) {
    if (track.frameFill == 0) {
      const int status = av_frame_make_writable(track.frame);
      if (status < 0) fail(Step::encode, "av_frame_make_writable", status);
    }
    const int take = static_cast<int>(std::min<std::int64_t>(frameSize - track.frameFill, frames - offset));
    auto* left = reinterpret_cast<float*>(track.frame->data[0]) + track.frameFill;
    auto* right = reinterpret_cast<float*>(track.frame->data[1]) + track.frameFill;
    const float* source = interleaved + offset * channelCount;
    for (int i = 0; i < take; ++i) {
      left[i] = source[2 * i];
      right[i] = source[2 * i + 1];
    }
    track.frameFill += take;
    offset += take;
    if (track.frameFill == frameSize) {
      track.frame->nb_samples = frameSize;
      s.sendFrame(track, track.frame, Step::encode);
      track.frameFill = 0;
    }
  }
}

void MultiTrackAACFileWriter::finish() {
  Impl& s = *impl_;
  if (s.finished) return;
  s.finished = true;
  for (Track& track : s.tracks) {
    if (!track.started) continue;
    if (track.frameFill > 0) {
      track.frame->nb_samples = track.frameFill;
      s.sendFrame(track, track.frame, Step::finish);
      track.frameFill = 0;
    }
    s.sendFrame(track, nullptr, Step::finish);
  }
  int status = av_write_trailer(s.format);
  if (status < 0) fail(Step::finish, "av_write_trailer", status);
  avio_flush(s.io);
  if (s.io->error < 0) fail(Step::finish, "avio_flush", s.io->error);
  if (::fsync(s.output.fd) != 0) fail(Step::finish, "fsync", AVERROR(errno));
  try {
    s.fd.close(s.path);
  } catch (const std::exception& error) {
    throw MultiTrackAACWriterError(Step::finish, EIO, std::string("close failed: ") + error.what());
  }
}

std::int64_t MultiTrackAACFileWriter::durationFrames() const {
  std::int64_t longest = 0;
  for (const Track& track : impl_->tracks) {
    if (track.started) longest = std::max(longest, track.offset + track.appended);
  }
  return longest;
}

std::int64_t MultiTrackAACFileWriter::fileSize() const {
  struct stat status {};
  if (::stat(impl_->path.c_str(), &status) != 0) return 0;
  return status.st_size;
}

}  // namespace korvello

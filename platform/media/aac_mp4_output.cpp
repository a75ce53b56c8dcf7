#include "platform/media/aac_mp4_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "core/unique_fd.h"

namespace korvello::media_internal {

namespace {

using Kind = AacOutputFailure::Kind;

[[noreturn]] void fail(Kind kind, const char* operation, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  throw AacOutputFailure{kind, status, std::string(operation) + " failed: " + text};
}

constexpr int kIOBufferSize = 64 * 1024;

// Flushed fragments are synced at most this often: as often as a recording
// makes them, far less often than a writer catching up.
constexpr auto kSyncInterval = std::chrono::milliseconds(500);

struct OutputFile {
  int fd = -1;
  std::int64_t writes = 0;  // write callbacks so far: each flushed fragment is one or more
};

// A write that appends to the file and fails part-way (the disk full) is
// cut off again, so the file ends with the last part written whole and reads
// up to it, as a file cut by a kill does. A write over earlier bytes (the
// muxer seeking back) is left as it is: cutting there would lose them.
void cutFailedAppend(int fd, off_t start, int written) {
  struct stat status {};
  if (written == 0 || start < 0 || ::fstat(fd, &status) != 0 || status.st_size != start + written) return;
  if (::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
}

int writePacket(void* opaque, std::uint8_t* data, int size) {
  auto& output = *static_cast<OutputFile*>(opaque);
  ++output.writes;
  const off_t start = ::lseek(output.fd, 0, SEEK_CUR);
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(output.fd, data + written, static_cast<std::size_t>(size - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      cutFailedAppend(output.fd, start, written);
      return AVERROR(code);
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

}  // namespace

int AacMp4Output::Track::frameSize() const { return codec->frame_size; }

struct AacMp4Output::Impl {
  std::string path;
  UniqueFd fd;
  OutputFile output;
  std::int64_t syncedWrites = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSync;
  bool fragmented = false;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = nullptr;
  std::deque<Track> tracks;  // stable addresses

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
};

AacMp4Output::AacMp4Output(const char* formatName) : impl_(std::make_unique<Impl>()) {
  impl_->packet = av_packet_alloc();
  if (impl_->packet == nullptr) fail(Kind::encoder, "av_packet_alloc", AVERROR(ENOMEM));
  const int status = avformat_alloc_output_context2(&impl_->format, nullptr, formatName, nullptr);
  if (status < 0 || impl_->format == nullptr) fail(Kind::encoder, "avformat_alloc_output_context2", status);
}

AacMp4Output::~AacMp4Output() = default;

AacMp4Output::Track& AacMp4Output::addTrack(std::int64_t bitRate) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) fail(Kind::encoder, "avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND);
  Track& track = impl_->tracks.emplace_back();
  track.codec = avcodec_alloc_context3(aac);
  track.frame = av_frame_alloc();
  if (track.codec == nullptr || track.frame == nullptr) fail(Kind::encoder, "avcodec_alloc_context3", AVERROR(ENOMEM));
  AVCodecContext* c = track.codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = sampleRate;
  c->time_base = AVRational{1, sampleRate};
  c->profile = FF_PROFILE_AAC_LOW;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  int status = av_channel_layout_copy(&c->ch_layout, &stereo);
  if (status < 0) fail(Kind::encoder, "av_channel_layout_copy", status);
  c->bit_rate = bitRate;
  // The fast coder keeps encoding well ahead of real time on a loaded
  // machine; the stream stays AAC-LC at the same bit rate.
  status = av_opt_set(c->priv_data, "aac_coder", "fast", 0);
  if (status < 0) fail(Kind::encoderOption, "av_opt_set aac_coder", status);
  if (impl_->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  status = avcodec_open2(c, aac, nullptr);
  if (status < 0) fail(Kind::encoder, "avcodec_open2", status);
  if (c->bit_rate != bitRate) fail(Kind::encoderOption, "bit rate", AVERROR(EINVAL));

  track.frame->format = c->sample_fmt;
  track.frame->sample_rate = sampleRate;
  track.frame->nb_samples = c->frame_size;
  status = av_channel_layout_copy(&track.frame->ch_layout, &c->ch_layout);
  if (status >= 0) status = av_frame_get_buffer(track.frame, 0);
  if (status < 0) fail(Kind::encoder, "av_frame_get_buffer", status);

  track.stream = avformat_new_stream(impl_->format, nullptr);
  if (track.stream == nullptr) fail(Kind::file, "avformat_new_stream", AVERROR(ENOMEM));
  status = avcodec_parameters_from_context(track.stream->codecpar, c);
  if (status < 0) fail(Kind::file, "avcodec_parameters_from_context", status);
  track.stream->time_base = AVRational{1, sampleRate};
  return track;
}

void AacMp4Output::create(const std::string& path, std::optional<std::int64_t> fragmentDurationMicroseconds) {
  Impl& s = *impl_;
  s.path = path;
  s.fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!s.fd) {
    const int code = errno;
    throw AacOutputFailure{Kind::file, code, "open " + path + " failed: errno " + std::to_string(code)};
  }
  s.output.fd = s.fd.get();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
  if (buffer == nullptr) fail(Kind::file, "av_malloc", AVERROR(ENOMEM));
  s.io = avio_alloc_context(buffer, kIOBufferSize, 1, &s.output, nullptr, writePacket, seekFile);
  if (s.io == nullptr) {
    av_free(buffer);
    fail(Kind::file, "avio_alloc_context", AVERROR(ENOMEM));
  }
  s.io->seekable = AVIO_SEEKABLE_NORMAL;
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Fragmented: a plain MPEG-4 file has its index only in the trailer, so a
  // process killed while recording would leave audio no reader accepts.
  // The movie header is delayed until the first fragment is cut, when every
  // encoder delay is known and goes into it as the edit list (its media
  // time); the last packet's duration ends the stream, so the file decodes
  // to exactly the frames appended.
  // The edit list counts in the movie's time scale; at the default
  // millisecond scale the decoded length would be rounded away from the
  // frames appended.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movie_timescale", "48000", 0);
  s.fragmented = fragmentDurationMicroseconds.has_value();
  if (s.fragmented) {
    av_dict_set(&options, "movflags", "+delay_moov", 0);
    av_dict_set(&options, "frag_duration", std::to_string(*fragmentDurationMicroseconds).c_str(), 0);
  }
  av_dict_set(&options, "use_editlist", "1", 0);
  const int status = avformat_write_header(s.format, &options);
  av_dict_free(&options);
  if (status < 0) fail(Kind::header, "avformat_write_header", status);
}

std::int64_t AacMp4Output::sendFrame(Track& track, AVFrame* input) {
  Impl& s = *impl_;
  if (input != nullptr) {
    input->pts = track.nextPts;
    track.nextPts += input->nb_samples;
  }
  int status = avcodec_send_frame(track.codec, input);
  if (status < 0) fail(Kind::encode, "avcodec_send_frame", status);
  std::int64_t written = 0;
  for (;;) {
    status = avcodec_receive_packet(track.codec, s.packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return written;
    if (status < 0) fail(Kind::encode, "avcodec_receive_packet", status);
    written += s.packet->duration > 0 ? s.packet->duration : track.codec->frame_size;
    av_packet_rescale_ts(s.packet, track.codec->time_base, track.stream->time_base);
    s.packet->stream_index = track.stream->index;
    status = av_write_frame(s.format, s.packet);
    av_packet_unref(s.packet);
    if (status < 0) fail(Kind::packets, "av_write_frame", status);
    syncFlushedFragment();
  }
}

// A fragment the muxer flushed is made durable: after a power loss the file
// then still reads up to it, not just after a crash of the process (the
// write itself already survives that).
void AacMp4Output::syncFlushedFragment() {
  Impl& s = *impl_;
  if (!s.fragmented || s.output.writes == s.syncedWrites) return;
  const auto now = std::chrono::steady_clock::now();
  if (s.lastSync && now - *s.lastSync < kSyncInterval) return;
  s.syncedWrites = s.output.writes;
  s.lastSync = now;
  if (::fdatasync(s.output.fd) != 0) fail(Kind::packets, "fdatasync", AVERROR(errno));
}

void AacMp4Output::flushFragment() {
  Impl& s = *impl_;
  const int status = av_write_frame(s.format, nullptr);
  if (status < 0) fail(Kind::packets, "av_write_frame", status);
  // Whatever the interval: the end of the stream is synced now.
  s.lastSync.reset();
  syncFlushedFragment();
}

void AacMp4Output::writeTrailer() {
  Impl& s = *impl_;
  const int status = av_write_trailer(s.format);
  if (status < 0) fail(Kind::trailer, "av_write_trailer", status);
  avio_flush(s.io);
  if (s.io->error < 0) fail(Kind::trailer, "avio_flush", s.io->error);
}

void AacMp4Output::syncFile() {
  if (::fsync(impl_->output.fd) != 0) fail(Kind::trailer, "fsync", AVERROR(errno));
}

void AacMp4Output::closeFile() {
  Impl& s = *impl_;
  if (!s.fd) return;
  try {
    s.fd.close(s.path);
  } catch (const std::exception& error) {
    throw AacOutputFailure{Kind::close, EIO, std::string("close failed: ") + error.what()};
  }
}

bool AacMp4Output::isClosed() const { return !impl_->fd; }

}  // namespace korvello::media_internal

/*
 * Writes mono float buffers to a new WAV file. `create` makes the file and puts down a header that
 * states no data, `write` converts samples into `pending_`, which goes to disk in blocks, and
 * `close` writes the rest and then overwrites the header with the final sizes. `close` has to be
 * called: the destructor neither flushes `pending_` nor completes the header.
 */
#include "platform/media/mono_wav_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <array>
#include <cstring>

#include "platform/media/media_error.h"

#include "core/file_error.h"

namespace korvello {

namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
constexpr std::size_t kHeaderSize = 44;
// The RIFF size fields are 32-bit: a data chunk must stay below this.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderSize - 8);
// A multiple of both sample sizes, 2 and 4, so `pending_` reaches it exactly and does not outgrow
// its reservation.
constexpr std::size_t kPendingLimit = 1 << 16;

void put16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
void put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint16_t bytesPerWavSample(WavSampleFormat format) { return format == WavSampleFormat::float32 ? 4 : 2; }

// The RIFF size leaves out the first 8 bytes of the file. One second of 16-bit audio at 16000 Hz
// has 32000 data bytes, a RIFF size of 32036 and a byte rate of 32000.
std::array<unsigned char, kHeaderSize> header(std::uint32_t sampleRate, WavSampleFormat format,
                                              std::uint32_t dataBytes) {
  std::uint16_t sampleBytes = bytesPerWavSample(format);
  std::array<unsigned char, kHeaderSize> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, dataBytes + static_cast<std::uint32_t>(kHeaderSize - 8));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, format == WavSampleFormat::float32 ? 3 : 1);  // IEEE float or integer PCM
  put16(h.data() + 22, 1);                                            // one channel
  put32(h.data() + 24, sampleRate);
  put32(h.data() + 28, sampleRate * sampleBytes);
  put16(h.data() + 32, sampleBytes);
  put16(h.data() + 34, static_cast<std::uint16_t>(sampleBytes * 8));
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, dataBytes);
  return h;
}

MediaError errnoError(const std::string& operation, const std::string& path, int code) {
  return MediaError(code, operation + " " + path + " failed: " + errnoText(code));
}

}  // namespace

MonoWavFileWriter::MonoWavFileWriter(std::string path, UniqueFd fd, std::uint32_t sampleRate,
                                     WavSampleFormat sampleFormat)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      format_(AudioFormat::float32NonInterleaved(sampleRate, 1)),
      sampleFormat_(sampleFormat) {
  pending_.reserve(kPendingLimit);
}

MonoWavFileWriter::~MonoWavFileWriter() = default;

std::unique_ptr<MonoWavFileWriter> MonoWavFileWriter::create(const std::string& path, std::uint32_t sampleRate,
                                                             WavSampleFormat sampleFormat) {
  // `O_EXCL` makes an existing file an error instead of overwriting it.
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (raw < 0) throw errnoError("creating", path, errno);
  std::unique_ptr<MonoWavFileWriter> writer(new MonoWavFileWriter(path, UniqueFd(raw), sampleRate, sampleFormat));
  // Reserves the header's 44 bytes, so samples follow at the right offset; the sizes are not known
  // yet.
  auto h = header(sampleRate, sampleFormat, 0);
  writer->writeBytes(h.data(), h.size());
  return writer;
}

// Repeats until the whole block is written, since `write` may take only part of it or be
// interrupted by a signal. A result of 0 counts as an I/O error, which prevents an endless loop.
void MonoWavFileWriter::writeBytes(const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = ::write(fd_.get(), at, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw errnoError("writing", path_, errno);
    }
    if (written == 0) throw errnoError("writing", path_, EIO);
    at += written;
    size -= static_cast<std::size_t>(written);
  }
}

void MonoWavFileWriter::flushPending() {
  if (pending_.empty()) return;
  writeBytes(pending_.data(), pending_.size());
  pending_.clear();
}

void MonoWavFileWriter::write(const AudioPCMBuffer& buffer) {
  if (!fd_) throw MediaError(EBADF, "writing " + path_ + " after it was closed");
  const float* const* channels = buffer.floatChannelData();
  if (buffer.format() != format_ || channels == nullptr) {
    throw MediaError(EINVAL, "writing " + path_ + ": the buffer is not 32-bit float mono at the file's rate");
  }
  std::uint32_t frames = buffer.frameLength();
  std::uint16_t sampleBytes = bytesPerWavSample(sampleFormat_);
  // Tested in 64 bits and before any sample is converted, so a refused buffer adds nothing to the
  // file.
  if ((static_cast<std::uint64_t>(frames_) + frames) * sampleBytes > kMaxDataBytes) {
    throw MediaError(EFBIG, "writing " + path_ + ": the audio exceeds the size a WAV file can state");
  }
  const float* samples = channels[0];
  unsigned char bytes[4];
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Samples are stored little-endian; this build targets little-endian machines.
    if (sampleFormat_ == WavSampleFormat::float32) {
      std::memcpy(bytes, &samples[i], 4);
    } else {
      float clamped = std::fmin(1.0f, std::fmax(-1.0f, samples[i]));
      if (std::isnan(clamped)) clamped = 0;
      // Scaling by 32767 keeps both ends in range: 1.75 is clamped to 1 and stored as 32767, -3.5
      // becomes -32767, and 0.25 gives 8191.75, stored as 8192.
      auto value = static_cast<std::int16_t>(std::lrintf(clamped * 32767.0f));
      std::memcpy(bytes, &value, 2);
    }
    pending_.insert(pending_.end(), bytes, bytes + sampleBytes);
    if (pending_.size() >= kPendingLimit) flushPending();
  }
  frames_ += frames;
}

// Does nothing without an open descriptor. Samples are flushed before the header is completed, so
// its sizes are not stated until the data has been written.
void MonoWavFileWriter::close() {
  if (!fd_) return;
  flushPending();
  auto h = header(static_cast<std::uint32_t>(format_.sampleRate), sampleFormat_,
                  static_cast<std::uint32_t>(frames_ * bytesPerWavSample(sampleFormat_)));
  // Writes at offset 0 without moving the file position; a short write is reported as an I/O
  // error.
  ssize_t written = ::pwrite(fd_.get(), h.data(), h.size(), 0);
  if (written != static_cast<ssize_t>(h.size())) throw errnoError("completing", path_, written < 0 ? errno : EIO);
  try {
    fd_.close(path_);
  } catch (const FileError& error) {
    // Callers expect `MediaError`, so the file error is converted with its errno kept.
    throw errnoError("closing", path_, error.errnoValue());
  }
}

}  // namespace korvello

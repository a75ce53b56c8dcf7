#include "libs/sondrel/audio/audio_sample_source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/file_error.h"
#include "libs/sondrel/audio/disk_backed_source_backing.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {
namespace {

// The clamped range of a copy: [start, start + n) of a source of `total` samples.
std::int64_t clampedCount(std::int64_t total, std::int64_t& offset, std::int64_t count) {
  if (count <= 0 || total <= 0) return 0;
  if (offset < 0) offset = 0;
  if (offset >= total) return 0;
  return std::min(count, total - offset);
}

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const std::int64_t n = clampedCount(sampleCount(), offset, count);
  if (n > 0) std::memcpy(destination, samples_.data() + offset, static_cast<std::size_t>(n) * sizeof(float));
}

DiskBackedAudioSampleSource::Backing::~Backing() {
  if (mapping != nullptr) ::munmap(mapping, size);
  if (fd >= 0) ::close(fd);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<Backing> backing)
    : backing_(std::move(backing)), sampleCount_(static_cast<std::int64_t>(backing_->size / 4)) {}

std::span<const std::byte> DiskBackedAudioSampleSource::mappedData() const {
  return {static_cast<const std::byte*>(backing_->mapping), backing_->mapping ? backing_->size : 0};
}

const std::filesystem::path& DiskBackedAudioSampleSource::fileURL() const { return backing_->file; }

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const std::int64_t n = clampedCount(sampleCount_, offset, count);
  if (n <= 0) return;
  // Raw little-endian floats, read straight into the caller's buffer. Read,
  // not copied from the mapping: each fault on a mapping maps the pages
  // around it too, which then stay in the process's resident memory until
  // the source goes, a long recording's whole file by the end of a
  // diarization. A read leaves them in the page cache only.
  std::size_t done = 0;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
  auto* out = reinterpret_cast<std::byte*>(destination);
  const auto position = static_cast<off_t>(offset * floatStride());
  while (backing_->fd >= 0 && done < bytes) {
    const ssize_t got = ::pread(backing_->fd, out + done, bytes - done, position + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the mapping serves the rest
    done += static_cast<std::size_t>(got);
  }
  if (done == bytes) return;
  std::byte* first = static_cast<std::byte*>(backing_->mapping) + offset * floatStride();
  std::memcpy(out + done, first + done, bytes - done);
  // The pages this copy faulted in go again; only those wholly inside it.
  static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(first + done) + pageSize - 1) & ~(pageSize - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(first) + bytes) & ~(pageSize - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void DiskBackedAudioSampleSource::cleanup() const {
  if (backing_->cleanedUp.exchange(true)) return;
  removeScratchFiles(backing_->file, backing_->directory, AppLogger("AudioSourceFactory"));
}

AudioSourceError AudioSourceError::processingFailed(const std::string& message) {
  return AudioSourceError(message, "Processing failed: " + message);
}

void removeScratchFiles(const std::filesystem::path& file, const std::filesystem::path& directory,
                        const AppLogger& logger) {
  // The mapping stays valid after the unlink: copies still reading keep their samples.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    logger.warning("Failed to remove temporary audio file " + file.string() + ": " + korvello::errnoText(errno));
  }
  if (!directory.empty() && ::rmdir(directory.c_str()) != 0 && errno != ENOENT) {
    logger.warning("Failed to remove temporary audio directory " + directory.string() + ": " +
                   korvello::errnoText(errno));
  }
}

std::string_view caseName(AudioSource source) { return source == AudioSource::system ? "system" : "microphone"; }

}  // namespace sondrel

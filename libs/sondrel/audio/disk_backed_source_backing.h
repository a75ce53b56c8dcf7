// Internal: what copies of a disk-backed sample source share, and the
// removal of its scratch files.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

struct DiskBackedAudioSampleSource::Backing {
  void* mapping = nullptr;  // read-only; none for an empty file
  std::size_t size = 0;     // bytes of the file
  int fd = -1;              // the file open for reading, closed with the backing; none: copies read the mapping
  std::filesystem::path file;
  std::filesystem::path directory;  // the private directory holding the file
  std::atomic<bool> cleanedUp{false};

  Backing() = default;
  Backing(const Backing&) = delete;
  Backing& operator=(const Backing&) = delete;
  ~Backing();
};

// Unlinks the file and removes its directory; logs what fails (a missing
// file is no failure). Never throws.
void removeScratchFiles(const std::filesystem::path& file, const std::filesystem::path& directory,
                        const AppLogger& logger);

}  // namespace sondrel

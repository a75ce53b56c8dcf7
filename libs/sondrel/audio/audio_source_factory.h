// `AudioSourceFactory`: decodes an audio file of any format to mono 32-bit
// float at a target rate, block by block, into a temporary file and returns
// it memory-mapped as a `DiskBackedAudioSampleSource`, with the time taken.
//
// The temporary file holds meeting audio: it is "sondrel-streaming-<UUID>.raw"
// (mode 0600, created exclusively, never through a link) inside a private
// 0700 directory of its own under the scratch base. Every failure removes
// both; after success they belong to the source until its `cleanup()`.
//
// Thread rule: a factory is immutable; several may run at once, each call
// with its own file. Memory stays bounded by two conversion buffers.
#pragma once

#include <filesystem>
#include <string>

#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

struct DiskBackedSourceResult {
  DiskBackedAudioSampleSource source;
  double loadDuration = 0;  // seconds
};

class AudioSourceFactory {
public:
  // Scratch files under $TMPDIR, else /tmp.
  AudioSourceFactory();
  explicit AudioSourceFactory(std::filesystem::path scratchBase);

  // Throws AudioSourceError (processingFailed) for unreadable or unsupported
  // input and for temporary-file failures, leaving no file behind.
  DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& audioFile, int targetSampleRate) const;

  const AppLogger& logger() const { return logger_; }

  // "Failed to allocate <kind in lower case> buffer (<frames> frames)".
  static std::string allocationFailureMessage(const std::string& kind, std::uint64_t frames);

private:
  AppLogger logger_;
  std::filesystem::path scratchBase_;
};

}  // namespace sondrel

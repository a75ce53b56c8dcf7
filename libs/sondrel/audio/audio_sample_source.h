// Random access to mono 32-bit float samples: over an array in memory, or
// over a read-only memory-mapped temporary file of raw little-endian floats
// that `AudioSourceFactory` writes.
//
// `copySamples(destination, offset, count)` copies min(count, sampleCount −
// offset) samples from `offset` into the start of the destination; nothing
// when count ≤ 0, the source is empty or the offset is at or past the end; a
// negative offset counts as 0. Positions not copied are left as they were.
//
// Thread rule: sources are immutable once made and may be read from any
// thread. Ownership rule: copies of a disk-backed source share one mapping
// and one file; `cleanup()` on any copy removes the file for all, and the
// mapping lives until the last copy goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sondrel {

class AudioSampleSource {
public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

  const std::vector<float>& samples() const { return samples_; }
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

private:
  std::vector<float> samples_;
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
  // The file's bytes, mapped read-only.
  std::span<const std::byte> mappedData() const;
  std::int64_t floatStride() const { return 4; }
  const std::filesystem::path& fileURL() const;
  std::int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

  // Removes the temporary file and its private directory. Never throws: a
  // failure is logged. Later calls, on this copy or another, do nothing.
  void cleanup() const;

  struct Backing;
  explicit DiskBackedAudioSampleSource(std::shared_ptr<Backing> backing);

private:
  std::shared_ptr<Backing> backing_;
  std::int64_t sampleCount_ = 0;
};

enum class AudioSource { microphone, system };

// The case name: "microphone" or "system".
std::string_view caseName(AudioSource source);

class AudioSourceError : public korvello::Error {
public:
  enum class Case { processingFailed = 0 };
  // "Processing failed: <message>".
  static AudioSourceError processingFailed(const std::string& message);
  const std::string& failure() const { return failure_; }

private:
  AudioSourceError(std::string failure, std::string description)
      : Error("AudioSourceError", static_cast<int>(Case::processingFailed), std::move(description)),
        failure_(std::move(failure)) {}
  std::string failure_;
};

}  // namespace sondrel

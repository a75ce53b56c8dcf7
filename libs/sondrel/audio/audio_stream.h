// `AudioStream`: turns audio arriving in blocks of any size (samples, PCM
// buffers, decoded sample buffers) into chunks of a fixed duration that
// follow each other at a fixed step, each stamped with the stream time of
// its first sample. One linear buffer of fixed capacity holds the samples;
// gaps in the stamped time line become silence, late or overlapping blocks
// overwrite, and samples that would overflow the capacity are dropped from
// the oldest end. Chunks go to a bound consumer or wait to be pulled.
//
//   AudioStream stream(1.0, 0.5, 10.0, AudioStreamChunkingStrategy::useFixedSkip,
//                      AudioStreamStartupStrategy::waitForFullChunk, 16000);
//   stream.bind([](std::vector<float> chunk, double start) { score(chunk, start); });
//   stream.write(samples);
//
// Thread rule: guarded by `queue_` (a reader-writer lock): appending,
// taking a chunk, binding and unbinding hold it exclusively, reading
// whether a chunk is due and reading the consumer hold it shared. Writers
// and pullers may run on any threads at once; a chunk is taken whole under
// the exclusive lock, so no two of them ever get the same chunk. A
// synchronous consumer runs on the writing thread, outside the lock, and
// may call back into the stream; an asynchronous one runs in a detached
// task of its own per chunk, which the writer never waits for.
// Ownership rule: the stream owns its consumer; releasing the stream
// releases it (tasks already started keep their own copy).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/executor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_sample_buffer.h"

namespace sondrel {

namespace testing {
struct AudioStreamInspection;
}

enum class AudioStreamChunkingStrategy {
  useFixedSkip,   // chunks are cut at the buffer's start, which then advances one step
  useMostRecent,  // chunks are the most recent samples
};

enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

// The description is the case's name.
class AudioStreamError : public korvello::Error {
public:
  enum class Case { bufferTooSmall = 0, invalidChunkSkip = 1, invalidChunkDuration = 2 };

  explicit AudioStreamError(Case c);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

// A chunk's samples and the stream time of its first sample, in seconds.
struct AudioStreamChunk {
  std::vector<float> chunk;
  double chunkStartTime = 0;
  friend bool operator==(const AudioStreamChunk&, const AudioStreamChunk&) = default;
};

// A collection that chunks can be copied into: built empty, grown at its end.
template <class C>
concept AudioStreamCollection = std::default_initializable<C> && requires(C c, float sample) {
  c.push_back(sample);
};

class AudioStream {
public:
  // May throw; the error ends the write that delivered the chunk.
  using Consumer = std::function<void(std::vector<float>, double)>;
  // Runs in a task of its own; its errors are logged and dropped.
  using AsyncConsumer = std::function<korvello::Task<void>(std::vector<float>, double)>;

  // `chunkSkip` absent: the duration. `bufferCapacitySeconds` absent:
  // duration + skip. Throws AudioStreamError, tested in the order duration
  // (with the rate), skip, capacity; a count that is not finite or does not
  // fit a 64-bit integer, or a rate that is not positive, fails before
  // anything is allocated.
  AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
              AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
              double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  double sampleRate() const { return sampleRate_; }
  double chunkDuration() const { return chunkDuration_; }
  double chunkSkip() const { return chunkSkip_; }
  std::int64_t chunkSize() const { return chunkSize_; }
  std::int64_t skipSize() const { return skipSize_; }
  std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }
  AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
  double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
  std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
  bool hasNewChunk() const;

  // Replaces any earlier consumer.
  void bind(Consumer consumer);
  // Each chunk copied into the consumer's collection type first.
  template <AudioStreamCollection Collection>
  void bind(std::function<void(Collection, double)> consumer);
  // Each chunk starts a detached task of that priority awaiting the consumer.
  void bind(korvello::TaskPriority priority, AsyncConsumer consumer);
  template <AudioStreamCollection Collection>
  void bind(korvello::TaskPriority priority, std::function<korvello::Task<void>(Collection, double)> consumer);
  void unbind();
  bool isBound() const;

  // Mono samples at the stream's rate, used in place. A time stamp is the
  // stream time at which the block ends; a stamp that is not finite or lies
  // beyond 64-bit sample positions counts as absent.
  void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
  // Any other collection of samples is copied first.
  template <std::ranges::input_range Range>
  requires(!std::convertible_to<const Range&, std::span<const float>>) void write(
      const Range& samples, std::optional<double> atTime = std::nullopt);
  // Converted to the stream's format (channel 0 as it is when it already
  // has it); conversion errors (AudioConverterError) are thrown before
  // anything is stored.
  void write(const korvello::AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
  void write(const korvello::AudioSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

  std::optional<AudioStreamChunk> readChunkIfAvailable();
  // The function's result on the next chunk (copied into its collection
  // type), or nothing when none is due. Its errors propagate.
  template <AudioStreamCollection Collection = std::vector<float>, class F>
  auto withChunkIfAvailable(F function) -> std::optional<std::invoke_result_t<F&, Collection, double>>;

private:
  // Reads the lock, for the tests of the stream's starting values.
  friend struct testing::AudioStreamInspection;

  void deliver();
  std::optional<AudioStreamChunk> takeChunk();
  // The rest under the exclusive lock.
  void appendLocked(std::span<const float> samples, std::optional<double> atTime);
  std::int64_t makeRoomLocked(std::int64_t count, std::int64_t capacity, std::int64_t limit);
  void dropLocked(std::int64_t count);
  // `storage` has room for a whole chunk, so that taking allocates nothing.
  std::optional<AudioStreamChunk> takeChunkLocked(std::vector<float> storage);
  std::int64_t writeLimitLocked() const;

  template <AudioStreamCollection Collection>
  static Collection collected(const std::vector<float>& samples) {
    Collection collection;
    for (float sample : samples) collection.push_back(sample);
    return collection;
  }

  // Constant after construction.
  double sampleRate_;
  double chunkDuration_;
  double chunkSkip_;
  std::int64_t chunkSize_;
  std::int64_t skipSize_;
  AudioStreamChunkingStrategy chunkingStrategy_;
  AudioConverter converter_;

  mutable std::shared_mutex queue_;
  // Guarded by queue_.
  std::int64_t writeIndex_ = 0;
  std::int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  std::shared_ptr<const Consumer> callback_;
};

template <AudioStreamCollection Collection>
void AudioStream::bind(std::function<void(Collection, double)> consumer) {
  bind(Consumer([consumer = std::move(consumer)](std::vector<float> chunk, double start) {
    consumer(collected<Collection>(chunk), start);
  }));
}

template <AudioStreamCollection Collection>
void AudioStream::bind(korvello::TaskPriority priority,
                       std::function<korvello::Task<void>(Collection, double)> consumer) {
  bind(priority, AsyncConsumer([consumer = std::move(consumer)](std::vector<float> chunk, double start) {
         return consumer(collected<Collection>(chunk), start);
       }));
}

template <std::ranges::input_range Range>
requires(!std::convertible_to<const Range&, std::span<const float>>) void AudioStream::write(
    const Range& samples, std::optional<double> atTime) {
  std::vector<float> copy;
  for (const auto& sample : samples) copy.push_back(static_cast<float>(sample));
  write(std::span<const float>(copy), atTime);
}

template <AudioStreamCollection Collection, class F>
auto AudioStream::withChunkIfAvailable(F function) -> std::optional<std::invoke_result_t<F&, Collection, double>> {
  std::optional<AudioStreamChunk> taken = readChunkIfAvailable();
  if (!taken) return std::nullopt;
  if constexpr (std::is_same_v<Collection, std::vector<float>>) {
    return function(std::move(taken->chunk), taken->chunkStartTime);
  } else {
    return function(collected<Collection>(taken->chunk), taken->chunkStartTime);
  }
}

}  // namespace sondrel

/*
 * Cuts mono samples into chunks of a set length that may overlap. The write overloads converge on
 * one path: appendLocked places the block in a linear buffer, then deliver takes due chunks and
 * hands them to the bound consumer; readChunkIfAvailable pulls through the same takeChunk. The
 * shared state is writeIndex_ (samples held), temporaryChunkSize_ (samples the next chunk needs)
 * and bufferStartTime_ (stream time of the buffer's first sample), guarded by queue_. Methods
 * ending in Locked rely on the caller's lock, which is not recursive, so it must be released
 * before deliver or a consumer runs.
 */
#include "libs/sondrel/audio/audio_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {
namespace {

std::string_view audioStreamCaseName(AudioStreamError::Case c) {
  switch (c) {
    case AudioStreamError::Case::bufferTooSmall:
      return "bufferTooSmall";
    case AudioStreamError::Case::invalidChunkSkip:
      return "invalidChunkSkip";
    case AudioStreamError::Case::invalidChunkDuration:
      return "invalidChunkDuration";
  }
  return "unknown";
}

// 2^63: the first double that no 64-bit integer holds.
constexpr double kFirstUnrepresentableCount = 9223372036854775808.0;

// round(seconds × rate), halves away from zero; none when the product is not
// finite or does not fit a 64-bit integer.
std::optional<std::int64_t> audioStreamSampleCount(double seconds, double sampleRate) {
  const double product = std::round(seconds * sampleRate);
  // The bounds differ because -2^63 fits a 64-bit integer and +2^63 does not. Casting a double
  // outside that range is undefined behaviour, so the test has to come first.
  if (!std::isfinite(product) || product >= kFirstUnrepresentableCount || product < -kFirstUnrepresentableCount) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(product);
}

const AppLogger& audioStreamLogger() {
  // Built on first use; C++ makes that initialisation thread-safe, which matters because consumer
  // tasks may log concurrently.
  static const AppLogger logger("AudioStream");
  return logger;
}

}  // namespace

AudioStreamError::AudioStreamError(Case c)
    : Error("AudioStreamError", static_cast<int>(c), std::string(audioStreamCaseName(c))), case_(c) {}

// Member initialisers run before the tests in the body, so the converter gets 16000 when the rate
// is unusable, and the first test then throws. With 1.0 s chunks, a 0.5 s skip and 16000 Hz, the
// counts are 16000, 8000 and a default capacity of 24000.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(0),
      skipSize_(0),
      chunkingStrategy_(chunkingStrategy),
      converter_(korvello::AudioFormat::float32NonInterleaved(
                     std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 16000, 1),
                 false) {
  using Case = AudioStreamError::Case;
  // A stream without a positive rate has no sample to count.
  const std::optional<std::int64_t> chunkSize =
      std::isfinite(sampleRate) && sampleRate > 0 ? audioStreamSampleCount(chunkDuration, sampleRate) : std::nullopt;
  if (!chunkSize || *chunkSize < 1) throw AudioStreamError(Case::invalidChunkDuration);
  const std::optional<std::int64_t> skipSize = audioStreamSampleCount(chunkSkip_, sampleRate);
  // A step of zero samples would leave a chunk due after every take, and deliver would never
  // finish. A step longer than the chunk would make the overlap negative.
  if (!skipSize || *skipSize < 1 || *skipSize > *chunkSize) throw AudioStreamError(Case::invalidChunkSkip);
  const std::optional<std::int64_t> capacity =
      audioStreamSampleCount(bufferCapacitySeconds.value_or(chunkDuration + chunkSkip_), sampleRate);
  // With less room than one chunk, writeIndex_ could never reach the size at which a full chunk is
  // due.
  if (!capacity || *capacity < *chunkSize) throw AudioStreamError(Case::bufferTooSmall);
  chunkSize_ = *chunkSize;
  skipSize_ = *skipSize;
  buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);

  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // The buffer's leading zeros count as samples: the first chunk is due
      // after one step of real audio and begins with silence.
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      // The start moves back by the silent stretch so that real audio keeps its time: with a
      // stream start of 10.0, 1.0 s chunks and a 0.5 s skip, the buffer starts at 9.5 and the
      // first written sample lies at 10.0.
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      writeIndex_ = 0;
      // The first chunk is one step long; takeChunkLocked then lengthens the following ones up to
      // chunkSize_.
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      writeIndex_ = 0;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(queue_);
  return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Consumer consumer) {
  auto shared = std::make_shared<const Consumer>(std::move(consumer));
  std::unique_lock lock(queue_);
  callback_ = std::move(shared);
}

void AudioStream::bind(korvello::TaskPriority priority, AsyncConsumer consumer) {
  bind(Consumer([priority, consumer = std::move(consumer)](std::vector<float> chunk, double start) {
    korvello::spawnDetached(priority, [consumer, chunk = std::move(chunk), start]() -> korvello::Task<void> {
      // Nobody awaits the detached task, so errors have to end here. Cancellation ends it without
      // a log entry.
      try {
        co_await consumer(chunk, start);
      } catch (const korvello::CancellationError&) {
      } catch (const std::exception& e) {
        audioStreamLogger().error(fmt::format("Audio stream consumer failed: {}", e.what()));
      } catch (...) {
        audioStreamLogger().error("Audio stream consumer failed");
      }
    });
  }));
}

void AudioStream::unbind() {
  std::shared_ptr<const Consumer> released;
  {
    std::unique_lock lock(queue_);
    // Moving leaves callback_ null, so isBound turns false. A deliver call that already copied the
    // pointer can still finish its current consumer call after this returns.
    released = std::move(callback_);
  }
  // The consumer's captures are destroyed here, outside the lock.
}

bool AudioStream::isBound() const {
  std::shared_lock lock(queue_);
  return callback_ != nullptr;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
  // An empty block is ignored together with its time stamp, so it cannot be used to insert
  // silence.
  if (samples.empty()) return;
  {
    std::unique_lock lock(queue_);
    appendLocked(samples, atTime);
  }
  deliver();
}

void AudioStream::write(const korvello::AudioPCMBuffer& buffer, std::optional<double> atTime) {
  const std::vector<float> samples = converter_.matchesTargetFormat(buffer.format())
                                         ? converter_.extractFloatArray(buffer)
                                         : converter_.convertBuffer(buffer, converter_.targetFormat());
  write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const korvello::AudioSampleBuffer& sampleBuffer, std::optional<double> atTime) {
  const korvello::AudioPCMBuffer buffer = converter_.extractAudioPCMBuffer(sampleBuffer);
  const std::vector<float> samples = converter_.convertBuffer(buffer, converter_.targetFormat());
  write(std::span<const float>(samples), atTime);
}

void AudioStream::deliver() {
  std::shared_ptr<const Consumer> consumer;
  {
    std::shared_lock lock(queue_);
    // This copy keeps the consumer alive while it runs unlocked, even if it unbinds itself.
    consumer = callback_;
  }
  while (consumer && hasNewChunk()) {
    // The chunk has left the buffer before the consumer sees it. If the consumer throws, that
    // chunk is not offered again, and later due chunks stay buffered.
    std::optional<AudioStreamChunk> chunk = takeChunk();
    if (!chunk) return;
    (*consumer)(std::move(chunk->chunk), chunk->chunkStartTime);
    // The consumer may have unbound itself or bound another.
    std::shared_lock lock(queue_);
    consumer = callback_;
  }
}

std::optional<AudioStreamChunk> AudioStream::readChunkIfAvailable() {
  // A cheap check under the shared lock that spares takeChunk's allocation when nothing is due.
  if (!hasNewChunk()) return std::nullopt;
  return takeChunk();
}

std::optional<AudioStreamChunk> AudioStream::takeChunk() {
  // Allocated before locking: the lock is held only to copy.
  std::vector<float> storage;
  storage.reserve(static_cast<std::size_t>(chunkSize_));
  // Another puller or writer may have taken the chunk since it was seen:
  // the take checks again for a whole one.
  std::unique_lock lock(queue_);
  return takeChunkLocked(std::move(storage));
}

// Samples to keep after an overflow. useMostRecent falls back to just the next chunk's length,
// while useFixedSkip keeps a full buffer.
std::int64_t AudioStream::writeLimitLocked() const {
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_
                                                                         : static_cast<std::int64_t>(buffer_.size());
}

// Discards the oldest samples and moves the start time along. The count may exceed what is held:
// writeIndex_ then goes negative, recording how many incoming samples must be skipped too, and
// makeRoomLocked settles that.
void AudioStream::dropLocked(std::int64_t count) {
  if (count < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
  }
  writeIndex_ -= count;
  bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// Returns how many of the count new samples to store at writeIndex_, dropping old ones on
// overflow. With capacity and limit 24000 and an empty buffer, a block of 30000 drops 6000, so
// writeIndex_ becomes -6000; the result is 24000 and writeIndex_ returns to 0.
std::int64_t AudioStream::makeRoomLocked(std::int64_t count, std::int64_t capacity, std::int64_t limit) {
  std::int64_t end = writeIndex_ + count;
  if (end > capacity) {
    dropLocked(end - limit);
    end = limit;
  }
  if (end <= 0) {
    // Nothing of this stretch fits. The negative index is kept so that the next call, for the
    // block after a gap, skips the remainder.
    writeIndex_ = end;
    return 0;
  }
  if (writeIndex_ >= 0) return count;
  // More was dropped than the buffer held: only the block's newest samples fit.
  const std::int64_t writable = count + writeIndex_;
  writeIndex_ = 0;
  return writable;
}

void AudioStream::appendLocked(std::span<const float> samples, std::optional<double> atTime) {
  const auto count = static_cast<std::int64_t>(samples.size());
  const auto capacity = static_cast<std::int64_t>(buffer_.size());
  const std::int64_t limit = writeLimitLocked();
  std::optional<std::int64_t> gap;
  if (atTime) {
    // Both times become sample positions before they are compared. With a buffer start of 10.0 at
    // 16000 Hz, 8000 samples held and a block of 4000, the expected end is 172000; a stamp of 10.5
    // gives 168000, hence a gap of -4000.
    const std::optional<std::int64_t> stampedEnd = audioStreamSampleCount(*atTime, sampleRate_);
    const std::optional<std::int64_t> bufferStart = audioStreamSampleCount(bufferStartTime_, sampleRate_);
    std::int64_t expectedEnd = 0;
    std::int64_t difference = 0;
    // A stamp so far off that the arithmetic would overflow counts as absent.
    if (stampedEnd && bufferStart && !__builtin_add_overflow(*bufferStart, writeIndex_ + count, &expectedEnd) &&
        !__builtin_sub_overflow(*stampedEnd, expectedEnd, &difference) &&
        difference < std::numeric_limits<std::int64_t>::max() / 4 &&
        difference > std::numeric_limits<std::int64_t>::min() / 4) {
      gap = difference;
    }
  }
  if (gap && *gap > 0) {
    // Silence for the missing stretch, leaving room for the block after it.
    const std::int64_t zeros = makeRoomLocked(*gap, capacity - count, limit - count);
    if (zeros > 0) {
      std::fill_n(buffer_.begin() + writeIndex_, zeros, 0.0f);
      writeIndex_ += zeros;
    }
  } else if (gap && *gap < 0) {
    // The block overwrites the last samples it overlaps.
    writeIndex_ += *gap;
    // The block begins before the buffer does, so the start time moves back and the held samples
    // are all given up.
    if (writeIndex_ < 0) {
      bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
      writeIndex_ = 0;
    }
  }
  const std::int64_t written = makeRoomLocked(count, capacity, limit);
  if (written > 0) {
    // When only part of the block fits, its oldest samples are skipped.
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (count - written),
                static_cast<std::size_t>(written) * sizeof(float));
    writeIndex_ += written;
  }
}

std::optional<AudioStreamChunk> AudioStream::takeChunkLocked(std::vector<float> storage) {
  if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
  AudioStreamChunk taken{std::move(storage), 0};
  std::int64_t first = 0;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent) first = writeIndex_ - temporaryChunkSize_;
  // The storage was reserved for chunkSize_ samples and temporaryChunkSize_ never exceeds that, so
  // no allocation happens under the lock.
  taken.chunk.assign(buffer_.begin() + first, buffer_.begin() + first + temporaryChunkSize_);
  taken.chunkStartTime = bufferStartTime_ + static_cast<double>(first) / sampleRate_;
  if (temporaryChunkSize_ == chunkSize_) {
    // useFixedSkip advances one step and keeps any backlog for later chunks; useMostRecent keeps
    // just the overlap, discarding older samples.
    dropLocked(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? skipSize_
                                                                              : writeIndex_ - (chunkSize_ - skipSize_));
  } else {
    // Nothing is dropped while ramping up, so the next chunk can reach back over the same samples.
    // With a chunk of 16000 and a step of 6000, the sizes run 6000, 12000, 16000.
    temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
  }
  return taken;
}

}  // namespace sondrel

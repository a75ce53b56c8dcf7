#include "libs/lomarind/audio/incremental_loading.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/task_handle.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_chunker.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"

namespace lomarind {

using brintholm::Logging;
using korvello::Task;

korvello::Task<void> IncrementalLoadController::requestChunkSlot() {
  co_await korvello::hopTo(executor());
  if (isTerminated_) co_return;
  if (activeChunks_ < maxBufferedChunks_) {
    ++activeChunks_;
    co_return;
  }
  Logging::debug(fmt::format("Waiting for a free chunk slot: {} of {} in use", activeChunks_, maxBufferedChunks_));
  co_await korvello::withCheckedContinuation<void>([this](korvello::CheckedContinuation<void> continuation) {
    waitingProducers_.push_back(std::move(continuation));
  });
  // Resumed on this actor by `returnChunkSlot` (the freed slot is ours) or by `terminate` (no slot).
  if (!isTerminated_) ++activeChunks_;
}

korvello::Task<void> IncrementalLoadController::returnChunkSlot() {
  co_await korvello::hopTo(executor());
  const std::int64_t active = activeChunks_;
  if (active < 1) co_return;
  activeChunks_ = active - 1;
  if (!waitingProducers_.empty() && active <= maxBufferedChunks_) {
    korvello::CheckedContinuation<void> first = waitingProducers_.front();
    waitingProducers_.pop_front();
    first.resume();
  }
}

korvello::Task<void> IncrementalLoadController::terminate() {
  co_await korvello::hopTo(executor());
  isTerminated_ = true;
  std::deque<korvello::CheckedContinuation<void>> waiting;
  waiting.swap(waitingProducers_);
  for (const auto& producer : waiting) producer.resume();
}

korvello::Task<std::int64_t> IncrementalLoadController::activeChunks() {
  co_await korvello::hopTo(executor());
  co_return activeChunks_;
}

korvello::Task<bool> IncrementalLoadController::isTerminated() {
  co_await korvello::hopTo(executor());
  co_return isTerminated_;
}

namespace {

constexpr std::int64_t kChunkerWindowPadding = 16000;
constexpr std::uint32_t kStretchCopyFrames = 1024;

// The reading task's state; only the reading task touches it, one step at a
// time. The task runs on a thread of its own, where decoding may block: the
// large buffers of every stretch then come from one thread's heap and are
// reused, where a pool's threads would each keep their own copies.
class IncrementalReader {
public:
  IncrementalReader(std::unique_ptr<korvello::SerialQueue> queue, std::string path, ChannelMode channelMode,
                    std::int64_t maxChunkLength, std::shared_ptr<const VoiceActivityDetector> vad, double chunkDuration,
                    std::shared_ptr<IncrementalLoadController> controller,
                    IncrementalChunkStream::Continuation continuation)
      : queue_(std::move(queue)),
        path_(std::move(path)),
        channelMode_(std::move(channelMode)),
        maxChunkLength_(maxChunkLength),
        chunker_(kChunkerWindowPadding, std::move(vad)),
        chunkDuration_(chunkDuration),
        controller_(std::move(controller)),
        continuation_(std::move(continuation)) {}

  korvello::SerialQueue& queue() { return *queue_; }

  Task<void> run() {
    try {
      co_await read();
    } catch (const korvello::CancellationError&) {
      // The consumer went away: a normal end, and no failure.
      Logging::debug(fmt::format("Incremental loading stopped after {} chunks", yielded_));
      continuation_.finish();
      co_return;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      Logging::error("Error loading audio file incrementally: " + korvello::describe(error));
      continuation_.finish(error);
      co_return;
    }
    Logging::debug(fmt::format("Incremental loading finished after {} chunks", yielded_));
    continuation_.finish();
  }

private:
  Task<void> read() {
    file_ = korvello::AudioFileReader::open(path_);
    duration_ = static_cast<double>(file_->length()) / file_->processingFormat().sampleRate;
    korvello::checkCancellation();
    fill();
    for (;;) {
      if (pending_.empty()) co_return;
      std::vector<AudioChunk> chunks = chunker_.cut(pending_, maxChunkLength_, std::nullopt);
      const bool wholeFile = loadedUntil_ >= duration_;
      std::size_t emit = 0;
      if (wholeFile || chunks.empty()) {
        emit = chunks.size();
      } else {
        // A chunk cut over a full-length range cannot change when more audio
        // arrives; the ones after it are cut again with the next stretch.
        while (emit < chunks.size() &&
               chunks[emit].seekOffsetIndex + maxChunkLength_ <= static_cast<std::int64_t>(pending_.size())) {
          ++emit;
        }
      }
      if (emit == 0) {
        if (wholeFile) co_return;
        korvello::checkCancellation();
        fill();
        continue;
      }
      const AudioChunk& last = chunks[emit - 1];
      const auto consumed = last.seekOffsetIndex + static_cast<std::int64_t>(last.audioSamples.size());
      for (std::size_t i = 0; i < emit; ++i) {
        korvello::checkCancellation();
        co_await controller_->requestChunkSlot();
        korvello::checkCancellation();
        yieldChunk(std::move(chunks[i]));
      }
      if (wholeFile) co_return;
      // What follows the last emitted chunk stays pending and is cut again.
      pending_.erase(pending_.begin(), pending_.begin() + consumed);
      korvello::checkCancellation();
      globalOffset_ += consumed;
      fill();
    }
  }

  // Decodes stretch after stretch while the pending list holds at most one
  // largest chunk.
  void fill() {
    while (loadedUntil_ < duration_ && static_cast<std::int64_t>(pending_.size()) <= maxChunkLength_) {
      const double end = std::min(duration_, loadedUntil_ + chunkDuration_);
      std::vector<float> samples;
      {
        korvello::AudioPCMBuffer stretch =
            AudioProcessor::loadAudio(*file_, channelMode_, loadedUntil_, end, std::nullopt);
        samples = AudioProcessor::convertBufferToArray(stretch, kStretchCopyFrames);
      }
      // Exactly what is needed: doubling growth would hold twice the pending audio.
      pending_.reserve(pending_.size() + samples.size());
      pending_.insert(pending_.end(), samples.begin(), samples.end());
      loadedUntil_ = end;
    }
  }

  void yieldChunk(AudioChunk chunk) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<IncrementalLoadController> controller = controller_;
    IncrementalFileChunk element{
        AudioChunk{globalOffset_ + chunk.seekOffsetIndex, std::move(chunk.audioSamples)}, [controller, fired] {
          // One slot per chunk, however often the signal is called.
          if (fired->exchange(true, std::memory_order_acq_rel)) return;
          korvello::spawnDetached(korvello::TaskPriority::medium,
                                  [controller]() -> Task<void> { co_await controller->returnChunkSlot(); });
        }};
    continuation_.yield(std::move(element));
    ++yielded_;
  }

  // Destroyed last: the task may end, and release the reader, on its thread.
  const std::unique_ptr<korvello::SerialQueue> queue_;
  const std::string path_;
  const ChannelMode channelMode_;
  const std::int64_t maxChunkLength_;
  const VADAudioChunker chunker_;
  const double chunkDuration_;
  const std::shared_ptr<IncrementalLoadController> controller_;
  const IncrementalChunkStream::Continuation continuation_;
  std::unique_ptr<korvello::AudioFileReader> file_;
  double duration_ = 0;
  // Decoded samples not yet emitted; the first one is sample `globalOffset_` of the file.
  std::vector<float> pending_;
  std::int64_t globalOffset_ = 0;
  double loadedUntil_ = 0;
  std::int64_t yielded_ = 0;
};

bool incrementalPathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

IncrementalChunkStream AudioProcessor::incrementalChunks(const std::string& path, const ChannelMode& channelMode,
                                                         std::int64_t bufferSize, std::int64_t maxChunkLength,
                                                         std::shared_ptr<const VoiceActivityDetector> vad,
                                                         double chunkDuration) {
  if (!std::isfinite(chunkDuration) || !(chunkDuration > 0)) {
    throw WhisperError::loadAudioFailed("Incremental chunk duration must be greater than 0");
  }
  if (bufferSize < 1) throw WhisperError::loadAudioFailed("Incremental chunk buffer size must be greater than 0");
  // Without a positive length no chunk could ever be cut and the reader would never end.
  if (maxChunkLength < 1) throw WhisperError::loadAudioFailed("Incremental chunk length must be greater than 0");
  if (!incrementalPathExists(path)) throw WhisperError::loadAudioFailed("Audio file not found at path: " + path);

  auto [stream, continuation] = IncrementalChunkStream::makeStream();
  auto controller = std::make_shared<IncrementalLoadController>(bufferSize);
  auto reader = std::make_shared<IncrementalReader>(
      std::make_unique<korvello::SerialQueue>("com.brintholm.lomarind.incremental-loading"), path, channelMode,
      maxChunkLength, std::move(vad), chunkDuration, controller, continuation);
  korvello::detail::TaskState* current = korvello::detail::currentTask();
  const korvello::TaskPriority priority = current ? current->priority : korvello::TaskPriority::medium;
  korvello::TaskHandle<void> reading =
      korvello::spawn(priority, reader->queue(), [reader]() -> Task<void> { co_await reader->run(); });
  // However the stream ends, the reader stops and nobody waits for a slot
  // any more. A reader that already ended the stream needs neither.
  continuation.onTermination([reading, controller](korvello::AsyncStreamTermination) {
    reading.cancel();
    korvello::spawnDetached(korvello::TaskPriority::medium,
                            [controller]() -> Task<void> { co_await controller->terminate(); });
  });
  return std::move(stream);
}

}  // namespace lomarind

// Incremental file loading: a long file decoded a stretch at a time, cut at
// silences into model-sized chunks and streamed to one consumer, never more
// than a fixed number of chunks ahead of it (`AudioProcessor::incrementalChunks`).
//
//   auto chunks = AudioProcessor::incrementalChunks(path, mode, 2, 480000, vad, 120);
//   while (auto chunk = co_await chunks.next()) {   // throws the reader's error
//     transcribe(chunk->audioChunk);
//     chunk->completionSignal();                     // frees the chunk's slot
//   }
//
// Each chunk holds one slot of `IncrementalLoadController` from just before
// it is yielded until its completion signal; a signal frees its slot once,
// however often it is called. Abandoning the stream (destroying it, or
// cancelling the task that waits in `next`) cancels the reader and ends all
// waiting for slots; nothing is logged for it.
//
// Thread rule: the consumer reads from one task; the reader runs apart; a
// completion signal may be called from any thread and never blocks. The
// controller is an actor. Ownership rule: the stream, the reader and every
// unfired signal share the controller.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "libs/lomarind/audio/async_throwing_stream.h"
#include "libs/lomarind/models/decoding_records.h"

namespace lomarind {

struct IncrementalFileChunk {
  // `seekOffsetIndex` counts from the first 16 kHz sample of the file.
  AudioChunk audioChunk;
  // Frees the chunk's slot; call once the chunk is done with, whether its
  // transcription succeeded or not. Any thread; later calls do nothing.
  std::function<void()> completionSignal;
};

using IncrementalChunkStream = AsyncThrowingStream<IncrementalFileChunk>;

// The bounded buffer's bookkeeping. Actor: members run on its executor.
class IncrementalLoadController final : public korvello::Actor {
public:
  explicit IncrementalLoadController(std::int64_t maxBufferedChunks) : maxBufferedChunks_(maxBufferedChunks) {}

  // Returns once the caller may hand out one more chunk, having taken its
  // slot; at once, without a slot, after `terminate`. Waiting callers are
  // resumed first come, first served.
  korvello::Task<void> requestChunkSlot();
  // Frees one slot (none below 0) and resumes the first waiting caller when
  // a slot is free, which then takes it.
  korvello::Task<void> returnChunkSlot();
  // Ends all waiting for good: every waiting caller returns without a slot.
  korvello::Task<void> terminate();

  std::int64_t maxBufferedChunks() const { return maxBufferedChunks_; }
  korvello::Task<std::int64_t> activeChunks();
  korvello::Task<bool> isTerminated();

private:
  const std::int64_t maxBufferedChunks_;

  // Actor state: touched only on executor().
  std::int64_t activeChunks_ = 0;
  std::deque<korvello::CheckedContinuation<void>> waitingProducers_;
  bool isTerminated_ = false;
};

}  // namespace lomarind

/*
 * Turns incoming audio into samples at the end of a caller-owned buffer, and later drains that
 * buffer through a chunk callback that is awaited one piece at a time. The helpers hold no state
 * of their own: the buffer, token ids and chunk counter belong to the recognizer, which passes
 * them by reference. Clean-up awaits a reset task first and then releases resources on the given
 * executor.
 */
#include "libs/sondrel/streaming/streaming_asr_manager.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/error.h"

namespace sondrel::StreamingAsrUtils {

void appendAudio(const korvello::AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer) {
  // Converting into a local vector first is what leaves audioBuffer untouched if the converter
  // throws.
  std::vector<float> samples = converter.matchesTargetFormat(buffer.format())
                                   ? converter.extractFloatArray(buffer)
                                   : converter.convertBuffer(buffer, converter.targetFormat());
  audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
  audioBuffer.clear();
  accumulatedTokenIds.clear();
  processedChunks = 0;
}

korvello::Task<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                           ChunkProcessor processChunk) {
  if (audioBuffer.empty()) co_return false;
  // At least 1, since a chunk of 0 would take nothing and the loop would never end. With a chunk
  // of 2, five samples go out as 2, 2, and 1 plus a zero.
  const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 1));
  // Every sample reaches the recognizer: whole chunks first, then the
  // zero-padded rest.
  while (!audioBuffer.empty()) {
    const std::size_t take = std::min(chunk, audioBuffer.size());
    std::vector<float> piece(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(take));
    piece.resize(chunk, 0.0F);
    // Coroutine rule: named await.
    korvello::Task<void> processing = processChunk(std::move(piece));
    co_await std::move(processing);
    // Erased only after the await, so a throw keeps this piece. The buffer may grow meanwhile but
    // must not shrink below take.
    audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(take));
  }
  co_return true;
}

korvello::Task<void> cleanUpAfterReset(korvello::Task<void> resetting, korvello::Executor& executor,
                                       std::function<void()> release, const AppLogger& logger, std::string name) {
  // Kept for later because a coroutine cannot co_await inside a catch handler.
  std::exception_ptr failure;
  try {
    co_await std::move(resetting);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleaning up goes on whatever resetting met; a cancellation is no failure.
  if (failure && !korvello::isCancellation(failure)) {
    logger.error(name + " could not reset before cleaning up: " + korvello::describe(failure));
  }
  // The reset may have resumed elsewhere, so this hop must come before release.
  co_await korvello::hopTo(executor);
  release();
  logger.info(name + " resources cleaned up");
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace sondrel::StreamingAsrUtils

#include "libs/sondrel/streaming/streaming_asr_manager.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace sondrel::StreamingAsrUtils {

void appendAudio(const korvello::AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer) {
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
  const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 1));
  // Every sample reaches the recognizer: whole chunks first, then the
  // zero-padded rest.
  while (!audioBuffer.empty()) {
    const std::size_t take = std::min(chunk, audioBuffer.size());
    std::vector<float> piece(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(take));
    piece.resize(chunk, 0.0F);
    // Named before it is awaited: g++ 12 destroys some temporaries of a
    // co_await expression twice.
    korvello::Task<void> processing = processChunk(std::move(piece));
    co_await std::move(processing);
    audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(take));
  }
  co_return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace sondrel::StreamingAsrUtils

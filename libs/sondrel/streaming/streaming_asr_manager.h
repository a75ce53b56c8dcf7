// `StreamingAsrManager`: the interface every streaming recognizer offers
// (load, append audio, process what is buffered, finish, reset, clean up,
// partial transcripts), the three provider interfaces of extra per-token
// data, reached with `std::dynamic_pointer_cast`, and `StreamingAsrUtils`,
// the audio intake, reset and token decoding the recognizers share.
//
//   std::shared_ptr<StreamingAsrManager> manager = createManager(variant, std::nullopt);
//   co_await manager->loadModels();
//   co_await manager->appendAudio(std::move(buffer));
//   std::string text = co_await manager->finish();
//
// Thread rule: a recognizer is an actor; callers await every member, the
// synchronous ones too. The partial callback runs on the recognizer's
// executor and must be safe to call from any thread. Ownership rule: held
// in a `std::shared_ptr`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/media/audio_pcm_buffer.h"

namespace sondrel {

using PartialTranscriptCallback = std::function<void(const std::string&)>;

class StreamingAsrManager : public korvello::Actor {
public:
  virtual korvello::Task<std::string> displayName() = 0;
  virtual korvello::Task<void> loadModels() = 0;
  virtual korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer) = 0;
  virtual korvello::Task<void> processBufferedAudio() = 0;
  virtual korvello::Task<std::string> finish() = 0;
  virtual korvello::Task<void> reset() = 0;
  // Never throws.
  virtual korvello::Task<void> cleanup() = 0;
  virtual korvello::Task<void> setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
  virtual korvello::Task<std::string> getPartialTranscript() = 0;
};

// Start time in milliseconds of every accumulated token.
class StreamingAsrTokenTimestampProvider {
public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  virtual korvello::Task<std::vector<std::int64_t>> getTokenTimestampsMs() = 0;
};

// The raw vocabulary piece of every accumulated token.
class StreamingAsrRawTokenProvider {
public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  virtual korvello::Task<std::vector<std::string>> getRawTokenStrings() = 0;
};

// When end of utterance was detected, in milliseconds.
class StreamingAsrEouProvider {
public:
  virtual ~StreamingAsrEouProvider() = default;
  virtual korvello::Task<std::vector<std::int64_t>> getEouTimestampsMs() = 0;
};

namespace StreamingAsrUtils {

// Appends the buffer's samples in the converter's target format: a buffer
// already in it is copied, any other converted. Throws the converter's
// error and then leaves `audioBuffer` unchanged.
void appendAudio(const korvello::AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer);

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

using ChunkProcessor = std::function<korvello::Task<void>(std::vector<float>)>;

// Hands every whole chunk to `processChunk`, then the rest zero-padded to a
// chunk, removing each from the buffer once processed; false when the
// buffer was empty. A throw propagates and leaves the unprocessed samples
// in the buffer. The buffer must outlive the awaited call.
korvello::Task<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                           ChunkProcessor processChunk);

// What every recognizer's `cleanup()` does around its own release: awaits
// `resetting`, logging what it met and going on, returns to `executor`,
// runs `release` there and logs that `name`'s resources are gone. Never
// throws.
korvello::Task<void> cleanUpAfterReset(korvello::Task<void> resetting, korvello::Executor& executor,
                                       std::function<void()> release, const AppLogger& logger, std::string name);

// The tokenizer's decoding rule.
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace sondrel

// Cutting long 16 kHz mono audio into chunks of at most one model window,
// each cut in the middle of the longest quiet stretch a voice activity
// detector finds in the second half of the range (`VADAudioChunker`), and
// moving the per-chunk transcription results back onto the whole audio's
// timeline (`updateSeekOffsetsForResults`).
//
//   VADAudioChunker chunker(16000, vad);
//   Task<std::vector<AudioChunk>> cutting = chunker.chunkAll(samples, 480000, options);
//   auto chunks = co_await std::move(cutting);
//
// A cut that would leave `windowPadding` samples or fewer of a clip moves
// earlier, so that the last chunk holds more than `windowPadding` samples
// and the end of the audio is never dropped.
//
// Thread rule: a chunker is immutable and may cut several inputs at once.
// Rebasing writes each result through its own locked setters; results must
// not be rebased twice. Ownership rule: chunks copy their samples.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/lomarind/audio/voice_activity_detector.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/decoding_records.h"
#include "libs/lomarind/models/transcription_result.h"

namespace lomarind {

class AudioChunking {
public:
  virtual ~AudioChunking() = default;
  // The chunks in audio order, `seekOffsetIndex` counted in `audioArray`.
  // The samples must outlive the await.
  virtual korvello::Task<std::vector<AudioChunk>> chunkAll(std::span<const float> audioArray,
                                                           std::int64_t maxChunkLength,
                                                           std::optional<DecodingOptions> decodeOptions) const = 0;
};

// One chunk's transcription: its results, or the error it raised.
using ChunkTranscription = std::expected<std::vector<std::shared_ptr<TranscriptionResult>>, std::exception_ptr>;

// The results of the successful chunks, each moved by its chunk's offset (in
// seconds as 16,000 ÷ offset in single precision, the sample offset taken
// back from those seconds) and appended in chunk order; a failure is logged
// at debug ("Error transcribing chunk <j>: <error>") and skipped. More
// outcomes than chunks give no results (and an error line).
std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
    const std::vector<ChunkTranscription>& chunkedResults, const std::vector<AudioChunk>& audioChunks);

class VADAudioChunker final : public AudioChunking {
public:
  // Without a detector the default one of `defaultVoiceActivityDetector`.
  VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

  const std::int64_t windowPadding;
  const std::shared_ptr<const VoiceActivityDetector> vad;

  // The end for a chunk that starts at `startIndex` and may reach
  // `endIndex`: the start of the middle frame of the longest silence in the
  // range's second half, or `endIndex` when that half has none.
  std::int64_t splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                             std::int64_t endIndex) const;

  // Audio of at most `maxChunkLength` samples is one chunk at 0. Longer
  // audio is cut clip by clip (`clipRanges` of the options). A chunk start
  // outside the samples throws WhisperError (audioProcessingFailed,
  // "startIndex is outside the buffer size"); so does a negative
  // `maxChunkLength`.
  korvello::Task<std::vector<AudioChunk>> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                                   std::optional<DecodingOptions> decodeOptions) const override;

  // `chunkAll`'s work, done at once.
  std::vector<AudioChunk> cut(std::span<const float> audioArray, std::int64_t maxChunkLength,
                              const std::optional<DecodingOptions>& decodeOptions) const;
};

}  // namespace lomarind

// `ChunkProcessor`: recognizes audio of any length with the fixed 15 s model
// window: plans overlapping chunks over a sample source, decodes them on a
// small pool of workers at once, merges their token lists in audio order,
// cleans duplicate words, repairs holes at the seams and assembles one
// result. With dual-decode arbitration it first probes three chunk plans.
//
//   ChunkProcessor processor(source, source->sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
//   ASRResult result = co_await processor.process(manager, startTime, relay, language);
//
// A plain value: every run keeps its state to itself and never closes the
// source. Thread rule: the const operations may run on any thread; a run's
// coordinator alone reads the source while chunks decode. Ownership rule:
// the source is shared; workers live for the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/asr/manager/chunk_worker.h"
#include "libs/sondrel/asr/models/asr_model_version.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

// One decoded token of a chunk, in frames of the whole audio.
struct ChunkToken {
  std::int64_t token = 0;      // vocabulary id
  std::int64_t timestamp = 0;  // absolute encoder frame
  float confidence = 0;
  std::int64_t duration = 0;  // frames
  friend bool operator==(const ChunkToken&, const ChunkToken&) = default;
};

// Lengths in samples.
struct ChunkGeometry {
  std::int64_t chunkSamples = 0;         // W, without lead-in
  std::int64_t strideSamples = 0;        // S
  std::int64_t contextSamples = 0;       // C, mel left context
  std::int64_t warmupPrefixSamples = 0;  // P, largest warm-up prefix
  friend bool operator==(const ChunkGeometry&, const ChunkGeometry&) = default;
};

// What one planned chunk reads and hands to its decode.
struct ChunkWindow {
  bool empty = false;
  std::int64_t readStart = 0;
  std::int64_t readEnd = 0;
  std::int64_t rawEnd = 0;  // start plus the chunk length, possibly past the audio
  std::int64_t end = 0;     // the raw end clipped to the audio
  std::int64_t lead = 0;    // warm-up or tail lead in samples
  std::int64_t contextSamples = 0;
  std::int64_t startSample = 0;
  bool isLastChunk = false;
  std::optional<std::int64_t> recordFromFrame;
  std::optional<std::int64_t> startFrame;
  friend bool operator==(const ChunkWindow&, const ChunkWindow&) = default;
};

using ChunkProgressHandler = std::function<korvello::Task<void>(double)>;
using WordBoundarySet = std::set<std::int64_t>;
using CanonicalTokenMap = std::unordered_map<std::int64_t, std::int64_t>;

class ChunkProcessor {
public:
  struct ChunkStartDecision {
    std::int64_t start = 0;  // first sample of the chunk proper
    bool useWarmupPrefix = false;
    friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
  };

  struct TaskResult {
    std::int64_t index = 0;
    std::vector<ChunkToken> tokens;
    std::int64_t workerIndex = 0;
  };

  // The limits every creator keeps (asserted): an overlap whose sample count
  // is finite and fits 64 bits, a mel context no longer than the mel-context
  // stride, and a warm-up prefix that fits the padded window with a frame.
  ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, AppLogger logger,
                 double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

  const std::shared_ptr<const AudioSampleSource>& sampleSource() const { return sampleSource_; }
  std::int64_t totalSamples() const { return totalSamples_; }
  const AppLogger& logger() const { return logger_; }
  double overlapSeconds() const { return overlapSeconds_; }
  std::int64_t melContextSamples() const { return melContextSamples_; }
  std::int64_t noMelWarmupPrefixFrames() const { return noMelWarmupPrefixFrames_; }

  // --- The run. Throws the source's read errors, the workers' errors,
  // ASRError processingFailed for misaligned token arrays, CancellationError.
  korvello::Task<ASRResult> process(std::shared_ptr<ChunkWorker> manager,
                                    std::chrono::steady_clock::time_point startTime,
                                    ChunkProgressHandler progressHandler, std::optional<Language> language) const;
  // [manager] and size − 1 further workers; none for a size below 1 or a
  // manager without models.
  static korvello::Task<std::optional<std::vector<std::shared_ptr<ChunkWorker>>>> makeWorkerPool(
      std::shared_ptr<ChunkWorker> manager, std::int64_t size, const AppLogger& logger);
  static korvello::Task<TaskResult> decodeChunk(std::int64_t decoderLayers, std::vector<float> samples,
                                                std::int64_t contextSamples, std::int64_t startSample,
                                                bool isLastChunk, std::shared_ptr<ChunkWorker> worker,
                                                std::int64_t paddedLength, std::optional<Language> language,
                                                std::optional<std::int64_t> recordFromFrame,
                                                std::optional<std::int64_t> startFrame, std::int64_t index,
                                                std::int64_t workerIndex);

  // --- Layout planning. The throwing ones fail with the source's read error.
  ChunkGeometry chunkGeometry(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
  std::int64_t strideSamples(std::int64_t chunkSamples) const;
  std::int64_t trimmedEndSample() const;
  std::vector<ChunkStartDecision> uniformChunkStarts(std::int64_t strideSamples) const;
  std::vector<ChunkStartDecision> adaptiveChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                      bool allowWarmupPrefix) const;
  bool speechFollows(std::int64_t sampleIndex) const;
  float meanSquareEnergy(std::int64_t center, std::int64_t halfWidth) const;
  // Chunk k starting at `start`; `endLimit` is the trimmed end when tail
  // handling is on, else T.
  ChunkWindow chunkWindow(std::int64_t start, std::int64_t index, bool useWarmupPrefix, const ChunkGeometry& geometry,
                          std::int64_t endLimit, bool tailHandling) const;

  // --- Merging (pure; reads only the overlap).
  std::vector<ChunkToken> mergeChunkTokens(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                           const std::optional<WordBoundarySet>& boundaries,
                                           const std::optional<CanonicalTokenMap>& canonical) const;
  std::vector<ChunkToken> removeDuplicateWords(const std::vector<ChunkToken>& tokens,
                                               const TokenVocabulary& vocabulary) const;

  // --- Seam-gap repair.
  float estimateNoiseFloor() const;
  double voicedDuration(std::int64_t startSample, std::int64_t endSample, float threshold) const;
  korvello::Task<std::vector<ChunkToken>> repairSeamGaps(std::vector<ChunkToken> tokens,
                                                         std::shared_ptr<ChunkWorker> worker,
                                                         std::int64_t decoderLayers, double minGapSeconds,
                                                         float noiseThreshold,
                                                         std::optional<WordBoundarySet> boundaries,
                                                         std::shared_ptr<const TokenVocabulary> vocabulary,
                                                         std::optional<Language> language,
                                                         std::int64_t modelInputLength) const;

  // --- Dual-decode arbitration.
  korvello::Task<ASRResult> processWithDualDecodeArbitration(
      std::shared_ptr<ChunkWorker> manager, std::vector<std::shared_ptr<ChunkWorker>> workers,
      std::int64_t decoderLayers, std::int64_t modelInputLength, std::chrono::steady_clock::time_point startTime,
      ChunkProgressHandler progressHandler, std::optional<Language> language) const;
  korvello::Task<std::vector<ChunkToken>> decodeProbeWindow(std::int64_t chunkSamples, std::int64_t warmupPrefix,
                                                            std::int64_t trimmedEnd,
                                                            std::shared_ptr<ChunkWorker> worker,
                                                            std::int64_t decoderLayers,
                                                            std::int64_t modelInputLength,
                                                            std::optional<Language> language,
                                                            std::int64_t start) const;

private:
  std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;

  std::shared_ptr<const AudioSampleSource> sampleSource_;
  std::int64_t totalSamples_;
  AppLogger logger_;
  double overlapSeconds_;
  std::int64_t melContextSamples_;
  std::int64_t noMelWarmupPrefixFrames_;
};

// Element i from element i of each list, as many as the shortest has.
std::vector<ChunkToken> zipTimedTokens(const std::vector<std::int64_t>& ids,
                                       const std::vector<std::int64_t>& timestamps,
                                       const std::vector<float>& confidences,
                                       const std::vector<std::int64_t>& durations);

// The recognition result of merged chunk tokens over `sampleCount` samples.
ASRResult resultOfChunkTokens(const std::vector<ChunkToken>& tokens, std::int64_t sampleCount, double processingTime,
                              const TokenVocabulary& vocabulary, const ASRConfig& config, const AppLogger& logger);

// True at the first scalar that is neither punctuation (P*) nor symbol (S*).
bool containsNonPunctuationScalar(std::string_view text);

// A frame count as a 64-bit integer, saturating at its limits (NaN: 0).
std::int64_t saturatingFrameCount(double frames);

// A chunk's hypothesis as tokens: none without ids or encoder frames; zero
// durations when their count differs. Throws ASRError processingFailed
// "Token, timestamp, and confidence arrays are misaligned".
std::vector<ChunkToken> chunkTokensOf(const WindowInferenceResult& result);

}  // namespace sondrel

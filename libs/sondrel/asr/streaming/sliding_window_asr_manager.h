// `SlidingWindowAsrManager`: live recognition of one audio stream. Incoming
// buffers are converted to 16 kHz mono and cut into windows (a centre chunk
// with left and right context, centre chunks tiling the stream); each is
// recognized by an `AsrManager` with the decoder state carried from window
// to window, trimmed of what it repeats, and published as an update. Text
// is kept as a confirmed transcript that no longer changes and a volatile
// one; confirmed windows may be rescored against a custom vocabulary.
//
//   auto recognizer = SlidingWindowAsrManager::make(SlidingWindowAsrConfig::defaultConfig());
//   co_await recognizer->loadModels(models);
//   auto updates = co_await recognizer->transcriptionUpdates();
//   co_await recognizer->startStreaming(AudioSource::microphone);
//   recognizer->streamAudio(std::move(buffer));  // any thread
//   std::string text = co_await recognizer->finish();
//
// Thread rule: actor; every member but `streamAudio` runs on its executor.
// `streamAudio` locks the input queue and may allocate: a real-time audio
// callback hands its buffers over through a queue of its own. Ownership
// rule: made only as a shared pointer; the update streams' termination
// handlers hold it weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/asr/manager/asr_manager.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_config.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"
#include "platform/media/audio_pcm_buffer.h"

namespace sondrel {

// What rescoring a confirmed window gives: the new text and the terms it
// found, each with its replacement word when it has one.
struct SlidingWindowRescoring {
  struct Replacement {
    std::optional<std::string> replacementWord;
    bool shouldReplace = false;
  };
  std::string text;
  std::vector<Replacement> replacements;
};

// Rescores a confirmed window's text against a custom vocabulary, given
// its window-relative token timings and its unpadded samples; nothing when
// it keeps the text.
class SlidingWindowRescorer {
public:
  virtual ~SlidingWindowRescorer() = default;
  virtual korvello::Task<std::optional<SlidingWindowRescoring>> rescore(std::string text,
                                                                        std::vector<TokenTiming> tokenTimings,
                                                                        std::vector<float> audioSamples) = 0;
};

// The production rescorer: a boosting session's output, with its
// replacements, as a window rescoring. Recognizers that rescore through
// `SlidingWindowRescorer` share it.
std::shared_ptr<SlidingWindowRescorer> makeBoostingRescorer(VocabularyBoostingSession session);

class SlidingWindowAsrManager : public korvello::Actor, public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
  using Update = SlidingWindowTranscriptionUpdate;
  // Makes the recognition manager `loadModels` installs the set into.
  using AsrManagerFactory = std::function<std::shared_ptr<AsrManager>(ASRConfig)>;

  static std::shared_ptr<SlidingWindowAsrManager> make(SlidingWindowAsrConfig config);

  korvello::Task<std::string> volatileTranscript();
  korvello::Task<std::string> confirmedTranscript();
  korvello::Task<AudioSource> source();
  const SlidingWindowAsrConfig& config() const { return config_; }

  // Downloads (into `folder`, else the default place) and loads the v3 set.
  korvello::Task<void> loadModels(std::optional<std::filesystem::path> folder, ProgressHandler progressHandler = {});
  // A new recognition manager over the set (from the factory when given).
  korvello::Task<void> loadModels(AsrModels models, AsrManagerFactory makeManager = {});

  // Throws SlidingWindowAsrError invalidConfiguration, ASRError
  // notInitialized without models, SlidingWindowAsrError
  // streamAlreadyExists when a stream was started already, and the
  // decoder state's allocation error.
  korvello::Task<void> startStreaming(AudioSource source);
  // Any thread; returns at once. Dropped after `finish()` or `cancel()`.
  void streamAudio(korvello::AudioPCMBuffer buffer);
  // A new stream of updates; the one it replaces is finished.
  korvello::Task<korvello::AsyncStream<Update>> transcriptionUpdates();
  // Ends the input, waits for the last window and returns the final text.
  korvello::Task<std::string> finish();
  // Starts text and window timeline over at the samples that arrive next;
  // rethrows the decoder state's allocation error after clearing.
  korvello::Task<void> reset();
  korvello::Task<void> cancel();
  korvello::Task<void> cleanup();

  // Rescores confirmed windows against `vocabulary` from now on. Throws
  // what creating the session throws, and then keeps the rescorer it had.
  korvello::Task<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // Rescoring stands in for vocabulary boosting.
  korvello::Task<void> TEST_setVocabularyRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer);
  korvello::Task<std::int64_t> TEST_bufferStartIndex();
  korvello::Task<std::int64_t> TEST_bufferedSampleCount();
  korvello::Task<std::int64_t> TEST_nextWindowCenterStart();
  korvello::Task<std::vector<std::int64_t>> TEST_accumulatedTokens();
  korvello::Task<std::vector<std::int64_t>> TEST_accumulatedTokenTimestamps();
  korvello::Task<std::int64_t> TEST_failedWindowCount();
  korvello::Task<std::int64_t> TEST_processedChunks();
  korvello::Task<std::optional<TdtDecoderState>> TEST_decoderState();
  // Which fields are set and how long the lists are.
  struct StartingSnapshot {
    bool asrManager, decoderState, lastWindowError, recognizerTask, startTime, updateContinuation;
    std::int64_t bufferStartIndex, failedWindowCount, lastProcessedFrame, nextWindowCenterStart, processedChunks,
        segmentIndex;
    std::size_t accumulatedTokenTimestamps, accumulatedTokens, sampleBuffer;
  };
  korvello::Task<StartingSnapshot> TEST_startingSnapshot();
  const AppLogger& logger() const { return logger_; }

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config);

private:
  SlidingWindowAsrManager(SlidingWindowAsrConfig config, korvello::AsyncStream<korvello::AudioPCMBuffer>::MadeStream input);
  korvello::Task<void> runRecognition();
  korvello::Task<void> appendSamples(std::vector<float> samples);
  korvello::Task<void> flushRemainingAudio();
  korvello::Task<void> processWindow(std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk);
  void updateTranscriptState(const ASRResult& result, bool isConfirmed, double receivedSeconds);
  korvello::Task<void> attemptErrorRecovery(std::exception_ptr error);
  korvello::Task<void> resetDecoderStateForRecovery();
  void discardBefore(std::int64_t keepFrom);
  double receivedSeconds() const;
  void clearUpdateContinuation(std::uint64_t streamId);

  AppLogger logger_{"SlidingWindowASR"};
  AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  const std::int64_t chunkSamples_;
  const std::int64_t leftSamples_;
  const std::int64_t rightSamples_;
  korvello::AsyncStream<korvello::AudioPCMBuffer> inputSequence_;
  const korvello::AsyncStream<korvello::AudioPCMBuffer>::Continuation inputBuilder_;  // any thread
  // Actor state from here on.
  std::optional<korvello::AsyncStream<Update>::Continuation> updateContinuation_;
  std::uint64_t updateStreamId_ = 0;  // the stream `updateContinuation_` feeds
  std::shared_ptr<AsrManager> asrManager_;
  std::optional<korvello::TaskHandle<void>> recognizerTask_;
  bool starting_ = false;
  AudioSource audioSource_ = AudioSource::microphone;
  std::optional<TdtDecoderState> decoderState_;
  std::int64_t segmentIndex_ = 0;
  std::int64_t lastProcessedFrame_ = 0;
  std::vector<std::int64_t> accumulatedTokens_;
  std::vector<std::int64_t> accumulatedTokenTimestamps_;
  std::vector<float> sampleBuffer_;
  std::int64_t bufferStartIndex_ = 0;
  std::int64_t nextWindowCenterStart_ = 0;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  std::optional<std::chrono::system_clock::time_point> startTime_;
  std::int64_t processedChunks_ = 0;
  std::int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  std::shared_ptr<SlidingWindowRescorer> vocabularyRescorer_;
  // Bumped by reset(): a window begun before it leaves no trace.
  std::uint64_t generation_ = 0;
};

}  // namespace sondrel

// A long-lived Pocket synthesis: the caller pushes text piece by piece and
// reads decoded Mimi frames from one stream until the session ends. One
// generation task speaks the queued text in order, chunk by chunk, on the
// step pipeline (explicit KV caches from a voice prefilled once) or on the
// state pipeline (the multifunction model behind `PocketTtsStateEngine`).
// The Mimi state and the noise generator run on across chunks and texts.
//
//   auto session = co_await PocketTtsSynthesizer::makeSession(voice, 0.7f, std::nullopt, language);
//   auto frames = session->frames();
//   session->enqueue("Hello there.");
//   session->finish();
//   while (auto frame = co_await frames.next()) play(frame->samples);
//
// The frame stream ends normally after `finish()` once every queued text is
// spoken, or after `cancel()` (or the consumer dropping the stream), and
// with the error of the first failing chunk. The text stream ends whenever
// the frame stream ends; later text is dropped.
//
// Thread rule: an actor in a `shared_ptr`, made only by the factories;
// `frames`, `enqueue` and `finish` from any thread without a hop. Ownership
// rule: the generation task holds the session until its loop ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_frame_steps.h"
#include "libs/sondrel/tts/pocket/pocket_tts_kv_cache.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"
#include "libs/sondrel/tts/pocket/pocket_tts_state_engine.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"
#include "libs/sondrel/tts/pocket/seeded_rng.h"

namespace sondrel {

namespace PocketTtsSynthesizer {
using FrameStream = korvello::AsyncThrowingStream<AudioFrame>;
}  // namespace PocketTtsSynthesizer

struct PocketTtsSessionFactory;

class PocketTtsSession : public korvello::Actor, public std::enable_shared_from_this<PocketTtsSession> {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // The one frame stream the first time; an already finished one afterwards.
  PocketTtsSynthesizer::FrameStream frames();
  void enqueue(std::string text) const;
  void finish() const;
  // Cancels the generation, ends the text stream and waits for the loop's end.
  korvello::Task<void> cancel();

private:
  friend struct PocketTtsSessionFactory;

  // What a factory fills.
  struct Setup {
    ModelPointer condModel;
    ModelPointer condPrefillModel;
    bool useCondPrefill = false;
    ModelPointer stepModel;
    ModelPointer flowModel;
    ModelPointer mimiModel;
    std::shared_ptr<const PocketTtsLayerKeys> condLayerKeys;
    std::shared_ptr<const PocketTtsLayerKeys> condPrefillLayerKeys;
    std::shared_ptr<const PocketTtsLayerKeys> flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsSynthesizer::Tensor bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    PocketTtsSynthesizer::MimiState mimiState;
    SeededRNG rng{0};
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsVoiceData> stateVoiceData;
  };

  explicit PocketTtsSession(Setup setup);
  static std::shared_ptr<PocketTtsSession> create(Setup setup);

  korvello::Task<void> startGeneration();
  korvello::Task<void> runGenerationLoop();
  korvello::Task<void> generateChunk(std::string text, bool isMidSentence, std::int64_t chunkIndex,
                                     std::int64_t chunkCount, std::int64_t utteranceIndex);
  std::shared_ptr<PocketTtsStateEngine> resolveStateEngine();
  korvello::Task<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot(std::shared_ptr<PocketTtsStateEngine> engine);
  korvello::Task<void> generateStateChunk(std::string text, bool isMidSentence, std::int64_t chunkIndex,
                                          std::int64_t chunkCount, std::int64_t utteranceIndex);

  // The streams come before their continuations, whose initializers fill them.
  std::optional<PocketTtsSynthesizer::FrameStream> frames_;
  std::atomic<bool> framesTaken_{false};
  std::optional<korvello::AsyncStream<std::string>> textStream_;
  const korvello::AsyncStream<std::string>::Continuation textContinuation_;
  const PocketTtsSynthesizer::FrameStream::Continuation frameContinuation_;
  // Actor state.
  std::optional<korvello::TaskHandle<void>> generationTask_;
  Setup s_;
  std::shared_ptr<PocketTtsStateEngine> stateEngineRef_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshotRef_;

public:
  // Starting values, for tests: a session that was never started.
  static std::shared_ptr<PocketTtsSession> TEST_unstarted() { return create({}); }
  bool TEST_hasGenerationTask() const { return generationTask_.has_value(); }
  bool TEST_hasStateEngine() const { return stateEngineRef_ != nullptr; }
  bool TEST_hasStateVoiceSnapshot() const { return stateVoiceSnapshotRef_.has_value(); }
  // The state pipeline's voice snapshot once the first chunk made it.
  korvello::Task<std::optional<PocketTtsStateEngine::Fp16Snapshot>> TEST_stateVoiceSnapshot();
};

namespace PocketTtsSynthesizer {

// The state pipeline's session (placement `aneState`), already generating.
korvello::Task<std::shared_ptr<PocketTtsSession>> makeStateSession(PocketTtsVoiceData voiceData, float temperature,
                                                                   std::optional<std::uint64_t> seed,
                                                                   PocketTtsLanguage language,
                                                                   std::int64_t maxTokensPerChunk);

// The step pipeline's session with the voice prefilled once (chunks of 50
// tokens), or the state session for `aneState`.
korvello::Task<std::shared_ptr<PocketTtsSession>> makeSession(PocketTtsVoiceData voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language);

// 8 bytes of the system random source.
std::uint64_t systemRandomSeed();

// A position for the log: truncated when finite and in range, else as written.
std::string positionLogText(float position);

}  // namespace PocketTtsSynthesizer

}  // namespace sondrel

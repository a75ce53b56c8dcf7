// The one-text entry points of the Pocket synthesizer: streaming (frames as
// they are decoded, each chunk conditioned from the voice again) and batch
// (the frames drained into one waveform, optionally de-essed, as WAV).
//
//   co_await PocketTtsSynthesizer::modelStoreContext.withValue(store, [&]() -> Task<void> {
//     auto frames = co_await PocketTtsSynthesizer::synthesizeStreaming("Hi.", voice, 0.7f, std::nullopt, 50, language);
//     auto result = co_await PocketTtsSynthesizer::synthesize("Hi.", "alba", 0.7f, 42, true, 50, language);
//   });
//
// Every check and the set-up happen before the stream is returned; the
// generation then runs in a task of its own that inherits the binding, and
// dropping the stream cancels it. Thread rule: any task; the store binding
// is the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_session.h"

namespace sondrel::PocketTtsSynthesizer {

korvello::Task<FrameStream> synthesizeStreaming(std::string text, PocketTtsVoiceData voiceData, float temperature,
                                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                PocketTtsLanguage language);
korvello::Task<FrameStream> synthesizeStreaming(std::string text, std::string voice, float temperature,
                                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                PocketTtsLanguage language);

struct SynthesisResult {
  std::vector<std::uint8_t> audio;  // WAV image, mono, 24000 Hz, 16 bits
  std::vector<float> samples;       // after de-essing, before normalisation
  std::int64_t frameCount = 0;
  std::optional<std::int64_t> eosStep;  // always empty here
};

korvello::Task<SynthesisResult> synthesize(std::string text, std::string voice, float temperature,
                                           std::optional<std::uint64_t> seed, bool deEss,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
korvello::Task<SynthesisResult> synthesize(std::string text, PocketTtsVoiceData voiceData, float temperature,
                                           std::optional<std::uint64_t> seed, bool deEss,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// Drains `frames`, de-esses when asked, encodes and logs. A consumer
// cancelled meanwhile gets CancellationError, never part of the audio.
korvello::Task<SynthesisResult> collectSynthesis(FrameStream frames, bool deEss,
                                                 std::chrono::steady_clock::time_point start);

// In place: an 80 Hz one-pole high-pass, then a 6 kHz −3 dB high shelf.
void applyDeEss(std::span<float> samples);

// The step pipeline's parts from one read of the store, checked in order.
struct StepPipelineParts {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  PocketTtsModelStore::ModelPointer condModel;
  PocketTtsModelStore::ModelPointer condPrefillModel;  // the conditioning model without batching
  bool useCondPrefill = false;
  PocketTtsModelStore::ModelPointer stepModel;
  PocketTtsModelStore::ModelPointer flowModel;
  PocketTtsModelStore::ModelPointer mimiModel;
  std::shared_ptr<const PocketTtsLayerKeys> condLayerKeys;
  std::shared_ptr<const PocketTtsLayerKeys> condPrefillLayerKeys;
  std::shared_ptr<const PocketTtsLayerKeys> flowlmLayerKeys;
  std::shared_ptr<const PocketTtsMimiKeys> mimiKeys;
  std::filesystem::path languageRootDirectory;
};
korvello::Task<StepPipelineParts> readStepPipeline(PocketTtsModelStore& store);

}  // namespace sondrel::PocketTtsSynthesizer

// Everything the Pocket synthesizer loads from disk for one language,
// precision and placement: the models of its pipeline (the step pipeline's
// conditioning, flow-LM, flow decoder and Mimi decoder, or the state
// pipeline's "prefill" and "generate" functions and the Mimi decoder), the
// key sets found on them, the constants bundle, loaded voices, and for
// voice cloning the Mimi encoder and the speaker projection.
//
//   auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt,
//                                                      PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
//   co_await store->loadIfNeeded();
//   auto parts = co_await store->loadedParts();
//
// A load assigns the pipeline's fields together once all of it succeeded:
// a failed load leaves them empty and the next call loads again (only the
// language folder stays set once the download returned). Key sets and the
// constants are shared immutable values.
//
// Thread rule: an actor (hold it in a `shared_ptr`); every member but the
// constructor and the three constant properties runs on its executor.
// Overlapping loads are not coalesced: the last to finish wins.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/pocket_tts_precision.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"
#include "libs/sondrel/tts/pocket/pocket_tts_state_engine.h"
#include "libs/sondrel/tts/pocket/pocket_tts_voice_cloner.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class PocketTtsModelStore : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // Every field a load fills; empty ones are unset.
  struct LoadedParts {
    ModelPointer condStepModel;
    ModelPointer condPrefillModel;
    ModelPointer flowlmStepModel;
    ModelPointer flowDecoderModel;
    ModelPointer mimiDecoderModel;
    std::optional<PocketTtsStateModels> stateModels;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    std::shared_ptr<const PocketTtsLayerKeys> condLayerKeys;
    std::shared_ptr<const PocketTtsLayerKeys> condPrefillLayerKeys;
    std::shared_ptr<const PocketTtsLayerKeys> flowlmLayerKeys;
    std::shared_ptr<const PocketTtsMimiKeys> mimiDecoderKeys;
    std::optional<std::filesystem::path> languageRootDirectory;
  };

  // Without `directory` the cache root is the speech-synthesis cache. Loads nothing.
  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement);

  PocketTtsLanguage language() const { return language_; }
  PocketTtsPrecision precision() const { return precision_; }
  PocketTtsModelPlacement placement() const { return placement_; }
  const AppLogger& logger() const { return logger_; }

  korvello::Task<void> loadIfNeeded();
  korvello::Task<void> loadMimiEncoderIfNeeded();
  // "mimi_encoderv2.mlmodelc" lies in the repository folder; false before a
  // load set the language folder.
  korvello::Task<bool> isMimiEncoderAvailable();

  // Each throws PocketTTSError (modelNotFound) "PocketTTS … not loaded".
  korvello::Task<ModelPointer> condStep();
  korvello::Task<ModelPointer> condPrefill();
  korvello::Task<ModelPointer> flowlmStep();
  korvello::Task<ModelPointer> flowDecoder();
  korvello::Task<ModelPointer> mimiDecoder();
  korvello::Task<std::shared_ptr<const PocketTtsConstantsBundle>> constants();
  korvello::Task<std::filesystem::path> repoDir();
  korvello::Task<ModelPointer> mimiEncoder();
  korvello::Task<bool> hasCondPrefill();
  korvello::Task<LoadedParts> loadedParts();

  // Loaded once, then served from the cache.
  korvello::Task<PocketTtsVoiceData> voiceData(std::string name);
  korvello::Task<PocketTtsVoiceData> cloneVoice(std::filesystem::path audioFile);
  korvello::Task<PocketTtsVoiceData> cloneVoice(std::vector<float> samples);
  // Read once both files are there; absent (with a warning) otherwise.
  korvello::Task<std::optional<PocketTtsVoiceCloner::SpeakerProjection>> speakerProjection();

  // Replaces the loaded fields, for tests of the callers' checks.
  korvello::Task<void> TEST_setLoadedParts(LoadedParts parts);
  korvello::Task<std::size_t> TEST_cachedVoiceCount();

private:
  LoadedParts loadStepPipeline(const std::filesystem::path& folder) const;
  LoadedParts loadStatePipeline(const std::filesystem::path& folder) const;
  std::shared_ptr<const PocketTtsConstantsBundle> loadConstants(const std::filesystem::path& folder) const;
  korvello::Task<PocketTtsVoiceData> cloneSamples(std::vector<float> samples);

  const AppLogger logger_{"com.sondrel.tts", "PocketTtsModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const PocketTtsLanguage language_;
  const PocketTtsPrecision precision_;
  const PocketTtsModelPlacement placement_;
  // Actor state.
  LoadedParts parts_;
  ModelPointer mimiEncoderModel_;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
  std::map<std::string, PocketTtsVoiceData, std::less<>> voiceCache_;
};

}  // namespace sondrel

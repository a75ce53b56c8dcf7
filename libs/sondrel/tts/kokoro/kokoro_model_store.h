// `KokoroAneModelStore`: everything a Kokoro synthesizer of one language
// variant loads from disk: the seven stage models with their compute units,
// the phoneme vocabulary and the voice packs (read on first use, cached),
// and for Mandarin the text front end's pipeline (built on the first Mandarin
// request, cached until `cleanup`) with the caller's custom lexicon.
//
//   auto store = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::default_(),
//                                                      KokoroAneVariant::english);
//   co_await store->loadIfNeeded();
//   auto tail = co_await store->model(KokoroAneStage::tail);
//
// Thread rule: an actor; every async member runs on its executor. Ownership
// rule: held in a shared_ptr by the manager and the pipeline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"
#include "libs/sondrel/tts/mandarin/mandarin_custom_lexicon.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2p.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2pw.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// The operating system's version as the compute-unit choice reads it. Linux
// has none that it means: the process-wide provider answers none unless a
// test sets one.
struct KokoroOperatingSystemVersion {
  int major = 0;
  int minor = 0;
};
std::optional<KokoroOperatingSystemVersion> kokoroOperatingSystemVersion();
void setKokoroOperatingSystemVersionForTesting(std::optional<KokoroOperatingSystemVersion> version);

struct KokoroAneComputeUnits {
  korvello::MLComputeUnits albert;
  korvello::MLComputeUnits postAlbert;
  korvello::MLComputeUnits alignment;
  korvello::MLComputeUnits prosody;
  korvello::MLComputeUnits noise;
  korvello::MLComputeUnits vocoder;
  korvello::MLComputeUnits tail;

  bool operator==(const KokoroAneComputeUnits&) const = default;

  static KokoroAneComputeUnits aneTailGpu();
  static KokoroAneComputeUnits aneTailCpu();
  static KokoroAneComputeUnits allAne();
  static KokoroAneComputeUnits cpuAndGpu();
  static KokoroAneComputeUnits cpuOnly();
  // Read anew each time: `aneTailCpu` from version 27 on, else `aneTailGpu`.
  static KokoroAneComputeUnits default_();
  static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

  korvello::MLComputeUnits forStage(KokoroAneStage stage) const;
};

class KokoroAneModelStore : public korvello::Actor {
public:
  KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                      KokoroAneVariant variant);

  // The models, the vocabulary and the variant's default voice pack; returns
  // at once when the models are loaded.
  korvello::Task<void> loadIfNeeded();
  // Throws `modelNotLoaded` with the stage's bundle name.
  korvello::Task<std::shared_ptr<korvello::MLModel>> model(KokoroAneStage stage);
  // Throws `modelNotLoaded` "vocab.json".
  korvello::Task<KokoroAneVocab> vocabulary();
  korvello::Task<KokoroAneVoicePack> voicePack(std::string name);
  korvello::Task<bool> isLoaded();
  // The Mandarin pipeline, built on first use from the downloaded
  // dictionaries, the optional segmentation tables and polyphone model.
  // Throws `inputProcessingFailed` on another variant, `modelNotLoaded`
  // before loading, and the dictionaries' download, read or parse error
  // (nothing is cached then). Concurrent first builds are not coalesced: the
  // downloads are suspension points, and the last build wins.
  korvello::Task<MandarinG2P> mandarinG2PPipeline();
  // The polyphone model, or none (logged) when its assets are missing or fail to load.
  korvello::Task<std::shared_ptr<MandarinG2pwModel>> loadMandarinG2pw(std::filesystem::path repoDirectory);
  // Kept across `cleanup`; a cached pipeline takes it at once.
  korvello::Task<void> setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // Clears the models, voice packs and Mandarin pipeline; keeps the custom lexicon.
  korvello::Task<void> cleanup();

  // Called on the actor at every `model` lookup, for tests.
  void TEST_setModelLookupObserver(std::function<void(KokoroAneStage)> observer);

  // Actor state, for tests and the starting-values probe: call on the executor.
  const AppLogger& logger() const { return logger_; }
  const std::map<KokoroAneStage, std::shared_ptr<korvello::MLModel>>& models() const { return models_; }
  const std::optional<KokoroAneVocab>& vocab() const { return vocab_; }
  const std::map<std::string, KokoroAneVoicePack, std::less<>>& voicePacks() const { return voicePacks_; }
  const std::optional<std::filesystem::path>& repoDirectory() const { return repoDirectory_; }
  const std::optional<MandarinG2P>& mandarinG2P() const { return mandarinG2P_; }
  const MandarinCustomLexicon& mandarinCustomLexicon() const { return mandarinCustomLexicon_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
  KokoroAneVariant variant() const { return variant_; }

private:
  bool loaded() const { return models_.size() == 7 && vocab_.has_value(); }

  AppLogger logger_{"KokoroAneModelStore"};
  std::map<KokoroAneStage, std::shared_ptr<korvello::MLModel>> models_;
  std::optional<KokoroAneVocab> vocab_;
  std::map<std::string, KokoroAneVoicePack, std::less<>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::optional<MandarinG2P> mandarinG2P_;
  MandarinCustomLexicon mandarinCustomLexicon_;
  std::optional<std::filesystem::path> directory_;
  KokoroAneComputeUnits computeUnits_;
  KokoroAneVariant variant_;
  std::function<void(KokoroAneStage)> lookupObserver_;
};

}  // namespace sondrel

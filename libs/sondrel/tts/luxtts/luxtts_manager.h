// `LuxTtsManager`: the entry point of LuxTTS voice cloning. It owns the
// model store and the synthesizer and prepares a synthesis at one of three
// levels: English text (through the pronunciation data), phoneme strings
// (through the vocabulary) or token ids; the prompt recording is read and
// converted to 24 kHz mono.
//
//   auto manager = co_await LuxTtsManager::downloadAndCreate(std::nullopt, "gpu", std::nullopt);
//   LuxTtsSynthesisResult result = co_await manager->synthesize(
//       "Hello world.", "/tmp/prompt.wav", "What the prompt says.", 1.0f, 42);
//
// Thread rule: an actor held by `std::shared_ptr` (make it with `make`).
// Members run on its executor and are reentrant at their awaits (the store's
// load, the hop for the vocabulary, the synthesis itself), so several
// syntheses may be in flight; a cleanup meanwhile leaves a synthesis that
// already holds its models alone. The pronunciation data, once made, is
// kept for the manager's life.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/luxtts/luxtts_g2p.h"
#include "libs/sondrel/tts/luxtts/luxtts_model_store.h"
#include "libs/sondrel/tts/luxtts/luxtts_synthesizer.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class LuxTtsManager : public korvello::Actor, public std::enable_shared_from_this<LuxTtsManager> {
public:
  // No directory: the synthesis models folder. No variant:
  // `ModelNames::LuxTts::defaultVariant()`, read now. Loads nothing.
  static std::shared_ptr<LuxTtsManager> make(std::optional<std::filesystem::path> directory = std::nullopt,
                                             std::optional<std::string> variant = std::nullopt,
                                             std::optional<korvello::MLComputeUnits> computeUnitsOverride = std::nullopt);
  // A manager with these arguments, initialized without a progress callback.
  static korvello::Task<std::shared_ptr<LuxTtsManager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt, std::optional<std::string> variant = std::nullopt,
      std::optional<korvello::MLComputeUnits> computeUnitsOverride = std::nullopt);

  // True between a successful `initialize` and `cleanup`.
  korvello::Task<bool> isAvailable();
  // Downloads what is missing and loads the models; returns at once when
  // ready. A failure leaves the manager uninitialized, to be tried again.
  korvello::Task<void> initialize(ProgressHandler progressHandler = nullptr);

  // `notInitialized` before `initialize`; an unreadable prompt recording is
  // `invalidPromptAudio` "cannot load <path>: <reason>".
  korvello::Task<LuxTtsSynthesisResult> synthesize(std::string text, std::filesystem::path promptAudio,
                                                   std::string promptText,
                                                   float speed = LuxTtsConstants::defaultSpeed,
                                                   std::uint64_t seed = LuxTtsConstants::defaultSeed);
  korvello::Task<LuxTtsSynthesisResult> synthesizePhonemes(std::string phonemes, std::filesystem::path promptAudio,
                                                           std::string promptPhonemes,
                                                           float speed = LuxTtsConstants::defaultSpeed,
                                                           std::uint64_t seed = LuxTtsConstants::defaultSeed);
  // No vocabulary or range check of the ids.
  korvello::Task<LuxTtsSynthesisResult> synthesizeTokenIds(std::vector<std::int64_t> tokenIds,
                                                           std::filesystem::path promptAudio,
                                                           std::vector<std::int64_t> promptTokenIds,
                                                           float speed = LuxTtsConstants::defaultSpeed,
                                                           std::uint64_t seed = LuxTtsConstants::defaultSeed);
  // The manager's pronunciation data, made on first use (its error passed on).
  korvello::Task<std::shared_ptr<const LuxTtsG2p>> englishG2p();
  // Releases the models; the pronunciation data stays.
  korvello::Task<void> cleanup();

  const AppLogger& logger() const { return logger_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const std::string& variant() const { return variant_; }
  const std::optional<korvello::MLComputeUnits>& computeUnitsOverride() const { return computeUnitsOverride_; }
  // Actor state, for tests and the starting-values probe on an idle manager.
  const std::shared_ptr<LuxTtsModelStore>& store() const { return store_; }
  bool hasSynthesizer() const { return synthesizer_.has_value(); }
  const std::shared_ptr<const LuxTtsG2p>& g2p() const { return g2p_; }

  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<korvello::MLComputeUnits> computeUnitsOverride);

private:
  // On the executor: the kept pronunciation data, made first when absent.
  const std::shared_ptr<const LuxTtsG2p>& ensureG2p();
  // The tokenizer's ids of both phoneme strings, then the synthesis.
  korvello::Task<LuxTtsSynthesisResult> synthesizeFromPhonemes(std::string phonemes, std::filesystem::path promptAudio,
                                                               std::string promptPhonemes, float speed,
                                                               std::uint64_t seed);
  korvello::Task<LuxTtsSynthesisResult> synthesizeFromIds(std::vector<std::int64_t> tokenIds,
                                                          std::filesystem::path promptAudio,
                                                          std::vector<std::int64_t> promptTokenIds, float speed,
                                                          std::uint64_t seed);

  AppLogger logger_{"LuxTtsManager"};
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<korvello::MLComputeUnits> computeUnitsOverride_;
  // Actor state.
  std::shared_ptr<LuxTtsModelStore> store_;
  std::optional<LuxTtsSynthesizer> synthesizer_;
  std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace sondrel

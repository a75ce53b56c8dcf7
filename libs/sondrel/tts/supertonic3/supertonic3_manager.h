// The entry of the Supertonic-3 engine: it owns one model store and one
// synthesizer and turns a text, a language code and a voice style into mono
// float samples at the configuration's sample rate and their duration, chunk
// by chunk with silence between. It writes no files and builds no WAV data.
//
//   auto manager = co_await Supertonic3Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuAndGPU);
//   auto [samples, seconds] = co_await manager->synthesize("Hello.", "en", style);
//
// Thread rule: an actor; every member but the constructor and the factory
// runs on its executor, and predictions run off it. Ownership rule: a call's
// synthesis holds the store it started with, so `cleanup()` during it makes
// it fail instead of touching freed models.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_model_store.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_synthesizer.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {

class Supertonic3Manager : public korvello::Actor {
public:
  // Loads nothing. No random source: the system's.
  Supertonic3Manager(std::optional<std::filesystem::path> directory, korvello::MLComputeUnits computeUnits,
                     Supertonic3VectorEstimator vectorEstimator = defaultVectorEstimator(),
                     std::shared_ptr<Supertonic3RandomSource> random = nullptr);

  // A manager after `initialize()`; its error is passed on and the manager dropped.
  static korvello::Task<std::shared_ptr<Supertonic3Manager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory, korvello::MLComputeUnits computeUnits,
      Supertonic3VectorEstimator vectorEstimator = defaultVectorEstimator());

  korvello::Task<bool> isAvailable();
  // Downloads what is missing, loads the models and the unicode indexer
  // once; returns at once when available. Nothing is kept on failure.
  korvello::Task<void> initialize();
  // Throws `notInitialized`, `emptyText`, `inferenceFailed("silence", ...)`
  // for a silence that gives no sample count, and what the chunks' synthesis
  // throws. A silence below 0 inserts nothing and adds nothing to the duration.
  korvello::Task<Supertonic3Synthesis> synthesize(std::string text, std::string language, Supertonic3VoiceStyle style,
                                                  int totalSteps = Supertonic3Constants::defaultTotalSteps,
                                                  float speed = Supertonic3Constants::defaultSpeed,
                                                  float silenceDuration = Supertonic3Constants::defaultSilenceDuration);
  // Unloads the models and forgets store and synthesizer; never fails.
  korvello::Task<void> cleanup();

  // Actor state, for tests and the starting-values probe: call on the executor.
  const AppLogger& logger() const { return logger_; }
  const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }
  const std::optional<Supertonic3Synthesizer>& synthesizer() const { return synthesizer_; }

  // Installed on the synthesizer of every later `initialize()` (tests).
  void TEST_setPredictionHook(Supertonic3Synthesizer::PredictionHook hook);

private:
  AppLogger logger_{"Supertonic3Manager"};
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  const std::shared_ptr<Supertonic3RandomSource> random_;
  // Actor state; available exactly when the synthesizer is set.
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::optional<Supertonic3Synthesizer> synthesizer_;
  Supertonic3Synthesizer::PredictionHook predictionHook_;
};

}  // namespace sondrel

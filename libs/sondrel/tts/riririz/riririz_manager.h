// `RiririzManager`: the public face of the Riririz synthesizer. It loads a
// variant's models, prepares the English front end (lexicon and
// grapheme-to-phoneme model) and turns English text or phoneme (IPA) text
// into 24 kHz mono samples. Phoneme text is cut into chunks of at most 240
// characters (again, at half length, while a chunk holds more symbols than
// the encoder reads); each chunk is synthesized with seed + its position,
// after a pause chosen by how the chunk before it ends.
//
//   auto manager = co_await RiririzManager::downloadAndCreate(RiririzVariant::nano, std::nullopt,
//                                                             MLComputeUnits::cpuAndGPU);
//   std::vector<float> samples = co_await manager->synthesizeText("Meet at 3:30 pm.", 7);
//
// Without the English front end (files missing, offline), initialization
// still succeeds: phoneme input works and text relies on the
// grapheme-to-phoneme model alone.
//
// Thread rule: an actor held by `std::shared_ptr` (make it with `make`);
// members run on its executor and are reentrant at their awaits, so two
// initializations may overlap (the last to finish stays) and a cleanup may
// run during a synthesis, which keeps what it started with. Chunks of one
// call are synthesized one after another. The G2P model must outlive the
// manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/riririz/riririz_model_store.h"
#include "libs/sondrel/tts/riririz/riririz_synthesizer.h"
#include "libs/sondrel/tts/styletts2/styletts2_phonemizer.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class RiririzManager : public korvello::Actor, public std::enable_shared_from_this<RiririzManager> {
public:
  static constexpr int sampleRate = RiririzConstants::sampleRate;

  static std::shared_ptr<RiririzManager> make(RiririzVariant variant, std::optional<std::filesystem::path> directory,
                                              korvello::MLComputeUnits computeUnits, float noiseScale, float speed,
                                              G2PModel& g2p = G2PModel::shared());
  // A manager with the default noise scale and speed, initialized.
  static korvello::Task<std::shared_ptr<RiririzManager>> downloadAndCreate(
      RiririzVariant variant, std::optional<std::filesystem::path> directory, korvello::MLComputeUnits computeUnits,
      G2PModel* g2p = nullptr);

  // Loads the models (their errors are thrown) and the front end (its
  // failure is logged); returns at once when already initialized.
  korvello::Task<void> initialize();
  korvello::Task<bool> isAvailable();
  // `notInitialized` before initialization; the phonemizer's error becomes
  // `phonemizationFailed`.
  korvello::Task<std::vector<float>> synthesizeText(std::string text, std::uint64_t noiseSeed);
  korvello::Task<std::vector<float>> synthesizeIpa(std::string ipa, std::uint64_t noiseSeed);
  korvello::Task<void> cleanup();

  const AppLogger& logger() const { return logger_; }
  // Actor state, for tests and the starting-values probe on an idle manager.
  bool hasStore() const { return store_ != nullptr; }
  bool hasSynthesizer() const { return synthesizer_.has_value(); }
  bool hasPhonemizer() const { return phonemizer_.has_value(); }

  RiririzManager(RiririzVariant variant, std::optional<std::filesystem::path> directory,
                 korvello::MLComputeUnits computeUnits, float noiseScale, float speed, G2PModel& g2p);

private:
  korvello::Task<StyleTTS2Phonemizer> loadFrontEnd();

  AppLogger logger_{"RiririzManager"};
  const RiririzVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
  const float noiseScale_;
  const float speed_;
  G2PModel& g2p_;
  // Actor state.
  std::shared_ptr<RiririzModelStore> store_;
  std::optional<RiririzSynthesizer> synthesizer_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
};

// The ids of the scalars of a chunk that the symbol table holds, in order.
std::vector<std::int32_t> riririzSymbolIds(std::string_view chunk);
// The chunks of a phoneme text: at most 240 characters, then cut again at
// half their length while one holds more than 255 known scalars.
std::vector<std::string> riririzPhonemeChunks(std::string_view ipa);

}  // namespace sondrel

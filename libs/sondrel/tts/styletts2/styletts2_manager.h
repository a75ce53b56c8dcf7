// `StyleTTS2Manager`: the entry of the StyleTTS2 engine. It loads the models,
// prepares the English front end (lexicon and grapheme-to-phoneme model) and
// turns English text, an IPA phoneme string or ready token ids, with a
// reference recording giving the voice and style, into 24 kHz mono samples.
//
//   auto manager = co_await StyleTTS2Manager::downloadAndCreate(std::nullopt, korvello::MLComputeUnits::all);
//   std::vector<float> samples = co_await manager->synthesizeText("Hello, world.", "voice.wav", 42);
//
// Text is phonemized, cut into chunks of at most 255 characters (at white
// space or a break character) and each chunk is synthesized with the same
// reference mel and seed, the samples joined back to back. IPA and token ids
// go to the synthesizer whole. Without the front end's files (missing,
// offline) initialization still succeeds with a warning: IPA and token input
// work, and text relies on what the lexicon and the word model still know.
//
// Thread rule: an actor held by `std::shared_ptr` (make it with `make`);
// members run on its executor and are reentrant at their awaits, so two
// syntheses may interleave, two initializations may overlap (each does the
// whole work) and a cleanup may run during a synthesis, which keeps the
// components it started with. The chunks of one text run one after another.
// The word model must outlive the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/styletts2/styletts2_mel_extractor.h"
#include "libs/sondrel/tts/styletts2/styletts2_model_store.h"
#include "libs/sondrel/tts/styletts2/styletts2_phonemizer.h"
#include "libs/sondrel/tts/styletts2/styletts2_synthesizer.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class StyleTTS2Manager : public korvello::Actor, public std::enable_shared_from_this<StyleTTS2Manager> {
public:
  using ReferenceMel = StyleTTS2MelExtractor::Result;

  // Loads nothing. No directory: the shared speech-synthesis models folder.
  static std::shared_ptr<StyleTTS2Manager> make(std::optional<std::filesystem::path> directory,
                                                korvello::MLComputeUnits computeUnits,
                                                G2PModel& g2p = G2PModel::shared());
  // A manager over `cacheDirectory`, initialized; an initialization error is thrown.
  static korvello::Task<std::shared_ptr<StyleTTS2Manager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory, korvello::MLComputeUnits computeUnits);

  korvello::Task<bool> isAvailable();
  // Loads the models (their errors are thrown) and the front end (its
  // failures are logged as warnings); returns at once when initialized.
  korvello::Task<void> initialize();

  // Each throws `notInitialized` before initialization, `unsupportedReferenceAudio`
  // for a reference that cannot be read, and the phonemizer's, store's and
  // synthesizer's errors unchanged.
  korvello::Task<std::vector<float>> synthesizeText(std::string text, std::filesystem::path referenceAudioURL,
                                                    float alpha, float beta, std::uint64_t noiseSeed);
  korvello::Task<std::vector<float>> synthesizeIpa(std::string ipa, std::filesystem::path referenceAudioURL,
                                                   float alpha, float beta, std::uint64_t noiseSeed);
  // The ids as given: no pad is added.
  korvello::Task<std::vector<float>> synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                        std::filesystem::path referenceAudioURL, float alpha,
                                                        float beta, std::uint64_t noiseSeed);
  // Everything to the synthesizer unchanged: mel band-major, 80 × frames.
  korvello::Task<std::vector<float>> synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                        std::vector<float> referenceMel,
                                                        std::int64_t referenceMelFrames, float alpha, float beta,
                                                        std::uint64_t noiseSeed);
  // The same with the default style weights.
  korvello::Task<std::vector<float>> synthesizeText(std::string text, std::filesystem::path referenceAudioURL,
                                                    std::uint64_t noiseSeed);
  korvello::Task<std::vector<float>> synthesizeIpa(std::string ipa, std::filesystem::path referenceAudioURL,
                                                   std::uint64_t noiseSeed);
  korvello::Task<std::vector<float>> synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                        std::filesystem::path referenceAudioURL,
                                                        std::uint64_t noiseSeed);
  korvello::Task<std::vector<float>> synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                        std::vector<float> referenceMel,
                                                        std::int64_t referenceMelFrames, std::uint64_t noiseSeed);

  // The mel the file operations compute, without their frame test.
  korvello::Task<ReferenceMel> referenceMel(std::filesystem::path url);
  // Releases every component; never fails.
  korvello::Task<void> cleanup();

  const AppLogger& logger() const { return logger_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  korvello::MLComputeUnits computeUnits() const { return computeUnits_; }
  // Actor state, for tests and the starting-values probe: call on the
  // executor or on an idle manager.
  const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }
  const std::optional<StyleTTS2Phonemizer>& phonemizer() const { return phonemizer_; }
  const std::shared_ptr<const StyleTTS2MelExtractor>& melExtractor() const { return melExtractor_; }
  const std::shared_ptr<StyleTTS2Synthesizer>& synthesizer() const { return synthesizer_; }

  // Reference recordings read so far.
  int TEST_referenceReadCount() const { return referenceReads_.load(); }
  // Makes the synthesizer of each later initialization, so that a test
  // observes what reaches it. Call before `initialize()`.
  using SynthesizerFactory = std::function<std::shared_ptr<StyleTTS2Synthesizer>(std::shared_ptr<StyleTTS2ModelStore>)>;
  void TEST_setSynthesizerFactory(SynthesizerFactory factory) { synthesizerFactory_ = std::move(factory); }

  StyleTTS2Manager(std::optional<std::filesystem::path> directory, korvello::MLComputeUnits computeUnits,
                   G2PModel& g2p);

private:
  korvello::Task<StyleTTS2Phonemizer> loadFrontEnd();
  // On the executor: the recording's mel, with the frame test when asked.
  ReferenceMel loadReferenceMel(const StyleTTS2MelExtractor& extractor, const std::filesystem::path& url,
                                bool requireFrame);
  // On the executor: the mel extractor and synthesizer, or `notInitialized`.
  korvello::Task<std::vector<float>> synthesizeIds(std::vector<std::int32_t> ids,
                                                   std::filesystem::path referenceAudioURL, float alpha, float beta,
                                                   std::uint64_t noiseSeed);

  AppLogger logger_{"StyleTTS2Manager"};
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
  G2PModel& g2p_;
  std::atomic<int> referenceReads_{0};
  SynthesizerFactory synthesizerFactory_;
  // Actor state.
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
  std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
  std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace sondrel

// `KokoroAneManager`: the public face of the Kokoro synthesizer for one
// language variant. Prepares the models and front-end assets, turns text
// into phonemes by the variant's route, phonemes into 24 kHz audio through
// the stage pipeline, and hands back the detailed result or a WAV image.
// It does not split long text: more than 510 phoneme characters or 2000
// acoustic frames fail, and callers send shorter pieces.
//
//   KokoroAneManager manager(KokoroAneVariant::english);
//   co_await manager.initialize();
//   std::vector<std::uint8_t> wav = co_await manager.synthesize("Meet at 3:30 pm.");
//
// Thread rule: an actor; every async member runs on its executor, and
// predictions run outside it, so several syntheses may run at once and
// interleave at stage boundaries. Ownership rule: owns its lexicon cache
// and, unless one was given, its store; it must outlive its calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/kokoro/kokoro_english_phonemizer.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {

class KokoroAneManager : public korvello::Actor {
public:
  // Loads nothing. A given store is used as it is (then `directory` and
  // `computeUnits` are not used).
  explicit KokoroAneManager(KokoroAneVariant variant = KokoroAneVariant::english,
                            std::optional<std::string> defaultVoice = std::nullopt,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::default_(),
                            std::shared_ptr<KokoroAneModelStore> modelStore = nullptr);

  // The store, then (English) the shared grapheme-to-phoneme files and model
  // and the lexicon, then each preloaded voice pack in sorted order; the
  // first error stops it and is thrown.
  korvello::Task<void> initialize(std::optional<std::set<std::string>> preloadVoices = std::nullopt);
  korvello::Task<bool> isAvailable();
  // Not checked: an unknown voice fails later, at its voice pack.
  korvello::Task<void> setDefaultVoice(std::string voice);
  // Hands the lexicon to the store: it applies at once to a built Mandarin
  // pipeline and to one built later.
  korvello::Task<void> setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // Drops the cached English phonemizer so the next request uses the map.
  korvello::Task<void> setEnglishCustomLexicon(KokoroAneCustomLexicon lexicon);
  // Unloads the store and drops the cached English phonemizer; the manager
  // reloads on demand afterwards.
  korvello::Task<void> cleanup();

  korvello::Task<std::vector<std::uint8_t>> synthesize(std::string text, std::optional<std::string> voice = std::nullopt,
                                                       float speed = KokoroAneConstants::defaultSpeed);
  korvello::Task<KokoroAneSynthesisResult> synthesizeDetailed(std::string text,
                                                             std::optional<std::string> voice = std::nullopt,
                                                             float speed = KokoroAneConstants::defaultSpeed);
  // English by the lexicon route, Mandarin by the Mandarin route
  // (kokoro_mandarin_route.h); throws `inputProcessingFailed` for Japanese,
  // which takes phonemes only.
  korvello::Task<std::string> phonemes(std::string text);
  korvello::Task<std::vector<std::uint8_t>> synthesizeFromPhonemes(std::string phonemes,
                                                                   std::optional<std::string> voice = std::nullopt,
                                                                   float speed = KokoroAneConstants::defaultSpeed);
  korvello::Task<KokoroAneSynthesisResult> synthesizeFromPhonemesDetailed(
      std::string phonemes, std::optional<std::string> voice = std::nullopt,
      float speed = KokoroAneConstants::defaultSpeed);
  // The shared core of the four synthesis operations.
  korvello::Task<KokoroAneSynthesisResult> synthesizePhonemes(std::string phonemes, std::optional<std::string> voice,
                                                             float speed);
  // Never fails: without the store, its vocabulary or the lexicon it logs a
  // warning (or, without a lexicon folder, nothing) and answers a phonemizer
  // with empty lexicons, which is not kept.
  korvello::Task<std::shared_ptr<const KokoroAneEnglishPhonemizer>> loadEnglishPhonemizer();
  // 16-bit PCM mono WAV; peak-normalized except for Japanese.
  std::vector<std::uint8_t> wavData(const KokoroAneSynthesisResult& result) const;

  // Actor state, for tests and the starting-values probe: call on the executor.
  const AppLogger& logger() const { return logger_; }
  const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }
  KokoroAneVariant variant() const { return variant_; }
  const std::string& defaultVoice() const { return defaultVoice_; }
  const std::shared_ptr<const KokoroAneEnglishPhonemizer>& englishPhonemizer() const { return englishPhonemizer_; }
  const KokoroAneCustomLexicon& englishCustomLexicon() const { return englishCustomLexicon_; }
  const std::shared_ptr<LexiconAssetCache>& englishLexiconCache() const { return englishLexiconCache_; }

  // The phonemizer's word model, for tests; defaults to the shared G2P model.
  void TEST_setWordModel(KokoroAneWordModel wordModel);

private:
  std::shared_ptr<const KokoroAneEnglishPhonemizer> phonemizerWith(LexiconWordMap words, LexiconWordMap caseSensitive,
                                            TtsTextSet allowedPunctuation) const;
  void warnLexiconUnavailable(const std::exception_ptr& error) const;

  AppLogger logger_{"KokoroAneManager"};
  std::shared_ptr<KokoroAneModelStore> store_;
  KokoroAneVariant variant_;
  std::string defaultVoice_;
  // Shared, not copied: the real lexicons hold about a hundred thousand words.
  std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
  KokoroAneCustomLexicon englishCustomLexicon_;
  std::shared_ptr<LexiconAssetCache> englishLexiconCache_ = std::make_shared<LexiconAssetCache>();
  KokoroAneWordModel wordModel_;
};

}  // namespace sondrel

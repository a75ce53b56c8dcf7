/*
 * Turns text into phonemes, phonemes into samples and samples into WAV bytes. Text requests pass
 * through `phonemes` and then `synthesizePhonemes`, while phoneme requests enter at the second
 * step. Each coroutine member hops to the actor's executor before it touches state, but other
 * requests may run during its awaits, so state read after an await can be newer than the call.
 * Loading happens on demand, which makes `initialize` a warm-up and not a precondition. The
 * English phonemizer is cached once its lexicon has loaded, and dropped when the custom lexicon
 * changes or on cleanup.
 */
#include "libs/sondrel/tts/kokoro/kokoro_manager.h"

#include <exception>
#include <utility>

#include "core/concurrency/executor.h"
#include "core/error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/frontend/text_normalizers.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_mandarin_route.h"
#include "libs/sondrel/tts/kokoro/kokoro_resource_downloader.h"
#include "libs/sondrel/tts/kokoro/kokoro_synthesizer.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;

// `initialize` logs this text on versions 26.4 and 26.5. The manager test compares it word for
// word, so both must change together.
constexpr const char* kKokoroManagerBuildWarning =
    "This OS build has a known neural-network library bug that can intermittently crash Kokoro synthesis "
    "(invalid memory access in the library) regardless of compute-unit routing. Version 26.6 fixes it. "
    "See issue 844.";

// Off the manager's executor, so that predictions never hold the actor and
// two syntheses can interleave at stage boundaries.
korvello::Task<KokoroAneSynthesisResult> kokoroManagerRunPipeline(std::vector<std::int32_t> ids,
                                                                 KokoroAneVoicePack::Styles styles, float speed,
                                                                 std::shared_ptr<KokoroAneModelStore> store) {
  co_await korvello::hopTo(korvello::globalExecutor());
  // The ids and styles are owned here and moved on, and the shared pointer keeps the store alive,
  // so the stages depend on no member of the manager.
  korvello::Task<KokoroAneSynthesisResult> running = KokoroAneSynthesizer::synthesize(
      std::move(ids), std::move(styles.styleS), std::move(styles.styleTimbre), speed, std::move(store));
  co_return co_await std::move(running);
}

}  // namespace

// The initializers read the parameter `variant` because `store_` is declared, and so initialized,
// before `variant_`. A given store is not compared with the variant, so the caller must pass a
// matching pair. The `sondrel::` prefix is needed to reach the free function, which the member of
// the same name hides.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore)
    : store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(sondrel::defaultVoice(variant))),
      wordModel_(sharedG2PWordModel()) {}

korvello::Task<void> KokoroAneManager::initialize(std::optional<std::set<std::string>> preloadVoices) {
  co_await korvello::hopTo(executor());
  // An unknown version logs nothing. 26.4 and 26.5 warn, while 26.6 or 27.4 do not.
  if (const auto version = kokoroOperatingSystemVersion();
      version && version->major == 26 && (version->minor == 4 || version->minor == 5)) {
    logger_.warning(kKokoroManagerBuildWarning);
  }
  co_await store_->loadIfNeeded();
  if (variant_ == KokoroAneVariant::english) {
    // Built apart from the co_await: GCC 12 destroys temporaries of a
    // co_await expression twice.
    korvello::Task<void> assets = KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, nullptr);
    co_await std::move(assets);
    // Comes after the step that ensures the model's files.
    co_await G2PModel::shared().ensureLoaded();
    // The folder is not kept, and a missing one is no error here: `loadEnglishPhonemizer` asks
    // again and falls back. The lexicon itself is read at the first English request, not now.
    korvello::Task<std::optional<fs::path>> lexicon = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
    co_await std::move(lexicon);
  }
  // Packs loaded before a failing one are not rolled back. No set and an empty set both load
  // nothing.
  if (preloadVoices) {
    for (const std::string& voice : *preloadVoices) {
      korvello::Task<KokoroAneVoicePack> loading = store_->voicePack(voice);
      co_await std::move(loading);
    }
  }
}

// Reports the store alone. It says nothing about the English lexicon or the grapheme-to-phoneme
// model.
korvello::Task<bool> KokoroAneManager::isAvailable() {
  co_await korvello::hopTo(executor());
  co_return co_await store_->isLoaded();
}

// A synthesis already under way without a voice of its own can still pick this up, because
// `synthesizePhonemes` reads the default after its first awaits.
korvello::Task<void> KokoroAneManager::setDefaultVoice(std::string voice) {
  co_await korvello::hopTo(executor());
  defaultVoice_ = std::move(voice);
}

korvello::Task<void> KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  co_await korvello::hopTo(executor());
  korvello::Task<void> setting = store_->setMandarinCustomLexicon(std::move(lexicon));
  co_await std::move(setting);
}

korvello::Task<void> KokoroAneManager::setEnglishCustomLexicon(KokoroAneCustomLexicon lexicon) {
  co_await korvello::hopTo(executor());
  // The phonemizer holds a copy of the map, so storing the new map is not enough. No await
  // separates the two statements, so no other request on the executor can pair the new map with
  // the old phonemizer.
  englishCustomLexicon_ = std::move(lexicon);
  englishPhonemizer_.reset();
}

korvello::Task<void> KokoroAneManager::cleanup() {
  co_await korvello::hopTo(executor());
  // If this throws, the cached phonemizer stays. The default voice, the custom lexicon and the
  // lexicon cache object outlive a cleanup.
  co_await store_->cleanup();
  englishPhonemizer_.reset();
}

korvello::Task<std::vector<std::uint8_t>> KokoroAneManager::synthesize(std::string text,
                                                                       std::optional<std::string> voice, float speed) {
  co_await korvello::hopTo(executor());
  korvello::Task<KokoroAneSynthesisResult> running = synthesizeDetailed(std::move(text), std::move(voice), speed);
  const KokoroAneSynthesisResult result = co_await std::move(running);
  co_return wavData(result);
}

korvello::Task<KokoroAneSynthesisResult> KokoroAneManager::synthesizeDetailed(std::string text,
                                                                             std::optional<std::string> voice,
                                                                             float speed) {
  co_await korvello::hopTo(executor());
  // The phonemes are complete before the voice is looked up, so an unknown voice is reported only
  // after the text has been processed.
  korvello::Task<std::string> phonemizing = phonemes(std::move(text));
  std::string phonemeText = co_await std::move(phonemizing);
  korvello::Task<KokoroAneSynthesisResult> running = synthesizePhonemes(std::move(phonemeText), std::move(voice), speed);
  co_return co_await std::move(running);
}

korvello::Task<std::string> KokoroAneManager::phonemes(std::string text) {
  co_await korvello::hopTo(executor());
  switch (variant_) {
    case KokoroAneVariant::english: {
      // Numbers and times must become words before the lookup: "3:30 pm" is spoken as "three
      // thirty p m".
      const std::string normalized = EnglishTextNormalizer::normalize(text);
      korvello::Task<std::shared_ptr<const KokoroAneEnglishPhonemizer>> loading = loadEnglishPhonemizer();
      // This local pointer keeps the phonemizer alive while it awaits the word model, even if a
      // new custom lexicon or a cleanup resets the member meanwhile.
      const std::shared_ptr<const KokoroAneEnglishPhonemizer> phonemizer = co_await std::move(loading);
      korvello::Task<std::string> phonemizing = phonemizer->phonemize(normalized);
      co_return co_await std::move(phonemizing);
    }
    case KokoroAneVariant::mandarin: {
      korvello::Task<std::string> routing = KokoroAneMandarinRoute::phonemes(store_, std::move(text));
      co_return co_await std::move(routing);
    }
    case KokoroAneVariant::japanese:
      // Thrown before anything is loaded.
      throw KokoroAneError::inputProcessingFailed(
          "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with "
          "pre-computed IPA.");
  }
  // Reached only by a value outside the enumerators, since each case above returns or throws.
  throw KokoroAneError::inputProcessingFailed("unknown variant");
}

korvello::Task<std::vector<std::uint8_t>> KokoroAneManager::synthesizeFromPhonemes(std::string phonemes,
                                                                                   std::optional<std::string> voice,
                                                                                   float speed) {
  co_await korvello::hopTo(executor());
  korvello::Task<KokoroAneSynthesisResult> running = synthesizePhonemes(std::move(phonemes), std::move(voice), speed);
  const KokoroAneSynthesisResult result = co_await std::move(running);
  co_return wavData(result);
}

korvello::Task<KokoroAneSynthesisResult> KokoroAneManager::synthesizeFromPhonemesDetailed(
    std::string phonemes, std::optional<std::string> voice, float speed) {
  co_await korvello::hopTo(executor());
  korvello::Task<KokoroAneSynthesisResult> running = synthesizePhonemes(std::move(phonemes), std::move(voice), speed);
  co_return co_await std::move(running);
}

korvello::Task<KokoroAneSynthesisResult> KokoroAneManager::synthesizePhonemes(std::string phonemes,
                                                                             std::optional<std::string> voice,
                                                                             float speed) {
  co_await korvello::hopTo(executor());
  // Lets a call work without `initialize`, and again after `cleanup`.
  co_await store_->loadIfNeeded();
  korvello::Task<KokoroAneVocab> reading = store_->vocabulary();
  const KokoroAneVocab vocab = co_await std::move(reading);
  // Only an absent voice selects the default. An empty string counts as a given name.
  korvello::Task<KokoroAneVoicePack> loading = store_->voicePack(voice ? std::move(*voice) : defaultVoice_);
  const KokoroAneVoicePack pack = co_await std::move(loading);
  std::vector<std::int32_t> ids = vocab.encode(phonemes);
  // The style row follows the number of characters, not bytes or ids: "ˈæt" is 3 characters but 5
  // bytes. Characters the vocabulary lacks produce no id, yet they still count here.
  KokoroAneVoicePack::Styles styles =
      pack.slice(static_cast<long long>(tts_text::characters(phonemes).size()));
  korvello::Task<KokoroAneSynthesisResult> running =
      kokoroManagerRunPipeline(std::move(ids), std::move(styles), speed, store_);
  co_return co_await std::move(running);
}

korvello::Task<std::shared_ptr<const KokoroAneEnglishPhonemizer>> KokoroAneManager::loadEnglishPhonemizer() {
  co_await korvello::hopTo(executor());
  // Two first requests can both pass this check while loading awaits. Each then builds its own
  // phonemizer, and the later one stays cached.
  if (englishPhonemizer_) co_return englishPhonemizer_;
  std::exception_ptr failure;
  std::optional<KokoroAneVocab> vocab;
  try {
    co_await store_->loadIfNeeded();
    korvello::Task<KokoroAneVocab> reading = store_->vocabulary();
    vocab = co_await std::move(reading);
  } catch (...) {
    // Both handlers just store the error, and the fallback runs after them, because C++ allows no
    // co_await inside a handler.
    failure = std::current_exception();
  }
  if (failure) {
    warnLexiconUnavailable(failure);
    // Without a vocabulary no punctuation is known either, so marks are dropped from the phonemes.
    // The custom lexicon still applies, since `phonemizerWith` adds it.
    co_return phonemizerWith({}, {}, {});
  }
  TtsTextSet allowedPunctuation;
  TtsTextSet allowedTokens;
  // Every vocabulary character may occur in a lexicon entry, but only marks may pass straight from
  // the text. "," goes into both sets, "t" and " " only into the first.
  for (const auto& entry : vocab->map()) {
    const std::string& character = entry.first;
    allowedTokens.insert(character);
    if (!tts_text::isLetterOrNumberCharacter(character) && !tts_text::isWhitespaceCharacter(character)) {
      allowedPunctuation.insert(character);
    }
  }
  korvello::Task<std::optional<fs::path>> ensuring = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
  const std::optional<fs::path> folder = co_await std::move(ensuring);
  // Nothing is cached, so the next request looks for the lexicon again.
  if (!folder) co_return phonemizerWith({}, {}, std::move(allowedPunctuation));
  LexiconAssetCache::Lexicons lexicons;
  try {
    korvello::Task<void> filling = englishLexiconCache_->ensureLoaded(*folder, std::move(allowedTokens));
    co_await std::move(filling);
    korvello::Task<LexiconAssetCache::Lexicons> reading = englishLexiconCache_->lexicons();
    lexicons = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    warnLexiconUnavailable(failure);
    co_return phonemizerWith({}, {}, std::move(allowedPunctuation));
  }
  // The one result that is kept. The custom lexicon is read at this point, after the last await,
  // so a map set during loading is included.
  englishPhonemizer_ =
      phonemizerWith(std::move(lexicons.word), std::move(lexicons.caseSensitive), std::move(allowedPunctuation));
  co_return englishPhonemizer_;
}

// Reads just the variant, so it works on a manager that has loaded nothing. Whatever the
// conversion throws is rethrown as one error type that carries the original description.
std::vector<std::uint8_t> KokoroAneManager::wavData(const KokoroAneSynthesisResult& result) const {
  try {
    return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate),
                          variant_ != KokoroAneVariant::japanese);
  } catch (...) {
    throw KokoroAneError::audioConversionFailed(korvello::describe(std::current_exception()));
  }
}

// Affects phonemizers built from now on. One already cached keeps its old model, so set it before
// the first English request.
void KokoroAneManager::TEST_setWordModel(KokoroAneWordModel wordModel) { wordModel_ = std::move(wordModel); }

// Copies the current custom lexicon and word model, so the result is a snapshot that later changes
// to the manager do not reach.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::phonemizerWith(
    LexiconWordMap words, LexiconWordMap caseSensitive, TtsTextSet allowedPunctuation) const {
  auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
  phonemizer->wordToPhonemes = std::move(words);
  phonemizer->caseSensitiveWordToPhonemes = std::move(caseSensitive);
  phonemizer->customLexicon = englishCustomLexicon_;
  phonemizer->allowedPunctuation = std::move(allowedPunctuation);
  phonemizer->wordModel = wordModel_;
  return phonemizer;
}

void KokoroAneManager::warnLexiconUnavailable(const std::exception_ptr& error) const {
  logger_.warning("English lexicon unavailable (" + korvello::describe(error) + "); using BART G2P only");
}

}  // namespace sondrel

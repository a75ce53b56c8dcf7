/*
 * Produces speech from text, phonemes or token ids together with a recorded voice prompt. Each
 * entry point joins the same chain at its own stage: text becomes phonemes, phonemes become token
 * ids, and the ids go to the synthesizer with the prompt's samples. The model store, the
 * synthesizer and the pronunciation data are shared between calls and are touched after a hop to
 * the manager's executor. initialize must finish before any synthesis, and cleanup returns the
 * manager to its unloaded state.
 */
#include "libs/sondrel/tts/luxtts/luxtts_manager.h"

#include <exception>
#include <utility>

#include "core/concurrency/concurrency.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_names.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// The whole recording as 32-bit float mono samples at 24 kHz.
std::vector<float> luxTtsPromptSamples(const fs::path& promptAudio) {
  // Whatever goes wrong in opening, decoding or resampling surfaces as one error kind, with the
  // path and the cause in its message.
  try {
    const AudioConverter converter(static_cast<double>(LuxTtsConstants::melSampleRate), false);
    return converter.resampleAudioFile(promptAudio);
  } catch (const std::exception& error) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
  }
}

}  // namespace

// Only stores the settings; models are loaded by initialize.
LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<korvello::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

// The methods call shared_from_this, which works only on an object owned by a shared_ptr, as this
// one creates.
std::shared_ptr<LuxTtsManager> LuxTtsManager::make(std::optional<fs::path> directory, std::optional<std::string> variant,
                                                   std::optional<korvello::MLComputeUnits> computeUnitsOverride) {
  return std::make_shared<LuxTtsManager>(std::move(directory),
                                         variant ? std::move(*variant) : ModelNames::LuxTts::defaultVariant(),
                                         computeUnitsOverride);
}

// A manager is returned only once its models are loaded. If loading throws, the error reaches the
// caller and the new manager is dropped.
korvello::Task<std::shared_ptr<LuxTtsManager>> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::optional<std::string> variant,
    std::optional<korvello::MLComputeUnits> computeUnitsOverride) {
  std::shared_ptr<LuxTtsManager> manager = make(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
  korvello::Task<void> initializing = manager->initialize(nullptr);
  co_await std::move(initializing);
  co_return manager;
}

korvello::Task<bool> LuxTtsManager::isAvailable() {
  // This reference keeps the manager alive while the coroutine is suspended, even if the caller
  // drops its own. The other public methods do the same.
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // The synthesizer is set only after a successful load and is reset by cleanup, so its presence
  // is the answer.
  co_return synthesizer_.has_value();
}

korvello::Task<void> LuxTtsManager::initialize(ProgressHandler progressHandler) {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // With models already loaded the call returns at once, and the progress handler is not called.
  if (synthesizer_) co_return;
  // A failed load drops the new store and leaves the manager as it was.
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
  korvello::Task<void> loading = store->loadIfNeeded(std::move(progressHandler));
  co_await std::move(loading);
  // The fields must be written on the manager's executor, wherever the load happened to resume.
  co_await korvello::hopTo(executor());
  // Nothing suspends between these two assignments, so other work on the executor does not find
  // one field set without the other.
  store_ = store;
  synthesizer_.emplace(store);
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

// Loads the pronunciation data on first use and shares it from then on. If loading throws, the
// pointer stays empty and the next call tries again. The caller must already be on the executor,
// since there is no hop here.
const std::shared_ptr<const LuxTtsG2p>& LuxTtsManager::ensureG2p() {
  if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>(LuxTtsG2p::init());
  return g2p_;
}

// Needs no models, so it works before initialize and after cleanup.
korvello::Task<std::shared_ptr<const LuxTtsG2p>> LuxTtsManager::englishG2p() {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  co_return ensureG2p();
}

korvello::Task<LuxTtsSynthesisResult> LuxTtsManager::synthesize(std::string text, fs::path promptAudio,
                                                                std::string promptText, float speed,
                                                                std::uint64_t seed) {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // Checked before the pronunciation data is touched, so an uninitialized manager fails without
  // loading the lexicon.
  if (!store_) throw LuxTtsError::notInitialized();
  const std::shared_ptr<const LuxTtsG2p> g2p = ensureG2p();
  std::string phonemes = g2p->phonemize(text);
  // The prompt's transcript takes the same path as the text, so both reach the model in the same
  // phoneme notation.
  std::string promptPhonemes = g2p->phonemize(promptText);
  korvello::Task<LuxTtsSynthesisResult> synthesizing =
      synthesizeFromPhonemes(std::move(phonemes), std::move(promptAudio), std::move(promptPhonemes), speed, seed);
  co_return co_await std::move(synthesizing);
}

// Enters the chain after the pronunciation step, so the bundle's lexicon is not needed.
korvello::Task<LuxTtsSynthesisResult> LuxTtsManager::synthesizePhonemes(std::string phonemes, fs::path promptAudio,
                                                                        std::string promptPhonemes, float speed,
                                                                        std::uint64_t seed) {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  korvello::Task<LuxTtsSynthesisResult> synthesizing =
      synthesizeFromPhonemes(std::move(phonemes), std::move(promptAudio), std::move(promptPhonemes), speed, seed);
  co_return co_await std::move(synthesizing);
}

// Takes no reference to the manager itself: the public methods hold one while they await this.
korvello::Task<LuxTtsSynthesisResult> LuxTtsManager::synthesizeFromPhonemes(std::string phonemes,
                                                                            fs::path promptAudio,
                                                                            std::string promptPhonemes, float speed,
                                                                            std::uint64_t seed) {
  co_await korvello::hopTo(executor());
  // Repeated here because synthesizePhonemes arrives without having checked.
  if (!store_) throw LuxTtsError::notInitialized();
  // The local copy keeps the store alive if a cleanup empties the field while the tokenizer is
  // being read.
  const std::shared_ptr<LuxTtsModelStore> store = store_;
  korvello::Task<std::shared_ptr<const LuxTtsTokenizer>> reading = store->tokenizer();
  const std::shared_ptr<const LuxTtsTokenizer> tokenizer = co_await std::move(reading);
  co_await korvello::hopTo(executor());
  std::vector<std::int64_t> textIds = tokenizer->tokenIds(phonemes);
  std::vector<std::int64_t> promptIds = tokenizer->tokenIds(promptPhonemes);
  // If a cleanup ran during that wait, the next stage finds no synthesizer and throws
  // notInitialized.
  korvello::Task<LuxTtsSynthesisResult> synthesizing =
      synthesizeFromIds(std::move(textIds), std::move(promptAudio), std::move(promptIds), speed, seed);
  co_return co_await std::move(synthesizing);
}

// Goes straight to the last stage, which makes the check for loaded models.
korvello::Task<LuxTtsSynthesisResult> LuxTtsManager::synthesizeTokenIds(std::vector<std::int64_t> tokenIds,
                                                                        fs::path promptAudio,
                                                                        std::vector<std::int64_t> promptTokenIds,
                                                                        float speed, std::uint64_t seed) {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  korvello::Task<LuxTtsSynthesisResult> synthesizing =
      synthesizeFromIds(std::move(tokenIds), std::move(promptAudio), std::move(promptTokenIds), speed, seed);
  co_return co_await std::move(synthesizing);
}

korvello::Task<LuxTtsSynthesisResult> LuxTtsManager::synthesizeFromIds(std::vector<std::int64_t> tokenIds,
                                                                       fs::path promptAudio,
                                                                       std::vector<std::int64_t> promptTokenIds,
                                                                       float speed, std::uint64_t seed) {
  co_await korvello::hopTo(executor());
  if (!synthesizer_) throw LuxTtsError::notInitialized();
  // A copy holding the store: a cleanup from here on leaves this run its models.
  const LuxTtsSynthesizer synthesizer = *synthesizer_;
  // The recording is read afresh on each call, and only after the check above, so an uninitialized
  // manager fails without opening the file.
  std::vector<float> samples = luxTtsPromptSamples(promptAudio);
  // The synthesizer takes the prompt's ids before the text's, the reverse of this method's own
  // order. Both are vectors of the same type, so a swap would still compile.
  korvello::Task<LuxTtsSynthesisResult> synthesizing =
      synthesizer.synthesize(std::move(promptTokenIds), std::move(tokenIds), std::move(samples), speed, seed);
  co_return co_await std::move(synthesizing);
}

// Does nothing harmful when no models are loaded. The pronunciation data is kept, so a later
// initialize followed by synthesis does not read the lexicon again.
korvello::Task<void> LuxTtsManager::cleanup() {
  const std::shared_ptr<LuxTtsManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // The local reference keeps the store alive until its unload has finished.
  if (const std::shared_ptr<LuxTtsModelStore> store = store_) {
    korvello::Task<void> unloading = store->unload();
    co_await std::move(unloading);
    co_await korvello::hopTo(executor());
  }
  // The fields are emptied only after the unload, so if that throws they stay as they were.
  store_.reset();
  synthesizer_.reset();
}

}  // namespace sondrel

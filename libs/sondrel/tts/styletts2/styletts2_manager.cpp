/*
 * Turns text, IPA or token ids into speech samples in the voice of a reference recording.
 * initialize() loads the model store, then the text front end, and sets the synthesizer last,
 * which marks the manager as ready. Text becomes phonemes, is split into chunks and encoded to
 * ids; IPA and ready-made ids join that path further down. The members that cleanup() clears are
 * touched on the manager's executor, so methods hop there first and hop back after a suspension
 * before using them again. Calls hold local copies of what they need, because a cleanup may run
 * while they are suspended.
 */
#include "libs/sondrel/tts/styletts2/styletts2_manager.h"

#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/concurrency.h"
#include "core/error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/riririz/riririz_types.h"
#include "libs/sondrel/tts/styletts2/styletts2_resource_downloader.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;

// A coroutine with its own parameters: the pointer and the word live in its frame for as long as
// the task runs.
korvello::Task<std::optional<std::vector<std::string>>> styletts2AskG2P(G2PModel* model, std::string word) {
  korvello::Task<std::optional<std::vector<std::string>>> asking = model->phonemize(std::move(word));
  co_return co_await std::move(asking);
}

// The returned function keeps a bare pointer, so the model must outlive every phonemizer made with
// it. The lambda is not a coroutine itself; its task therefore does not depend on the closure
// staying alive.
StyleTTS2WordModel styletts2WordModel(G2PModel& model) {
  return [model = &model](std::string word) { return styletts2AskG2P(model, std::move(word)); };
}

// Every symbol of the StyleTTS2 table, as the lexicon filter compares them.
const TtsTextSet& styletts2AllowedTokens() {
  static const TtsTextSet tokens = [] {
    TtsTextSet built;
    // The symbols go in through textKey, so lookups in the set must use the same form. The ids
    // play no part.
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) built.insert(tts_text::textKey(symbol));
    return built;
  }();
  return tokens;
}

// Runs one front-end step; a failure other than a cancellation is logged
// and the next step runs, because the engine's other inputs need none of it.
template <class Step>
korvello::Task<bool> styletts2FrontEndStep(const AppLogger& logger, Step step) {
  // Carries the error out of the handler, so describing and logging it happen after the catch
  // block has ended.
  std::exception_ptr failure;
  try {
    // Creating the task is inside the try as well, so a step that throws before its first
    // suspension is handled alike. The step was taken by value and lives in this frame, which
    // keeps a lambda's captures valid while it runs.
    korvello::Task<void> running = step();
    co_await std::move(running);
    co_return true;
  } catch (const korvello::CancellationError&) {
    // A cancellation has to end the whole initialization; swallowed here, the remaining steps
    // would still run.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  logger.warning("G2P assets unavailable (" + korvello::describe(failure) +
                 "); falling back to lexicon-only phonemization");
  co_return false;
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, korvello::MLComputeUnits computeUnits,
                                   G2PModel& g2p)
    : directory_(std::move(directory)), computeUnits_(computeUnits), g2p_(g2p) {}

// The methods call shared_from_this(), which throws std::bad_weak_ptr unless a shared_ptr owns the
// manager, so instances should be made through here.
std::shared_ptr<StyleTTS2Manager> StyleTTS2Manager::make(std::optional<fs::path> directory,
                                                         korvello::MLComputeUnits computeUnits, G2PModel& g2p) {
  return std::make_shared<StyleTTS2Manager>(std::move(directory), computeUnits, g2p);
}

// The caller gets a manager that is ready to use; if initialize() throws, the error passes through
// and the new manager is released.
korvello::Task<std::shared_ptr<StyleTTS2Manager>> StyleTTS2Manager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, korvello::MLComputeUnits computeUnits) {
  std::shared_ptr<StyleTTS2Manager> manager = make(std::move(cacheDirectory), computeUnits);
  korvello::Task<void> initializing = manager->initialize();
  co_await std::move(initializing);
  co_return manager;
}

// True from the end of a successful initialize() until cleanup() drops the synthesizer.
korvello::Task<bool> StyleTTS2Manager::isAvailable() {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  co_return synthesizer_ != nullptr;
}

korvello::Task<void> StyleTTS2Manager::initialize() {
  // Keeps the manager alive across the suspensions below, even if the caller lets go of it.
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // Already loaded: a repeated call does nothing. After cleanup() the synthesizer is gone and the
  // whole load runs again.
  if (synthesizer_) co_return;
  logger_.info(
      "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P model for OOV. Pass IPA "
      "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  korvello::Task<void> loading = store->loadIfNeeded();
  co_await std::move(loading);
  co_await korvello::hopTo(executor());
  // Stored after loading has finished, so a failed load leaves store_ as it was. From here on
  // cleanup() can unload it, even if a later step is cancelled.
  store_ = store;

  korvello::Task<StyleTTS2Phonemizer> preparing = loadFrontEnd();
  StyleTTS2Phonemizer phonemizer = co_await std::move(preparing);
  co_await korvello::hopTo(executor());
  // No suspension follows, so the phonemizer, the extractor and the synthesizer appear together to
  // other calls on this executor.
  phonemizer_ = std::move(phonemizer);
  melExtractor_ = std::make_shared<const StyleTTS2MelExtractor>(
      StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength, StyleTTS2Constants::melHopLength,
      StyleTTS2Constants::melNMels, StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
      StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
  // Assigned last, because initialize() and isAvailable() treat a set synthesizer as the sign of a
  // complete load. A factory, when set, supplies a replacement in place of the standard one.
  synthesizer_ = synthesizerFactory_ ? synthesizerFactory_(store) : std::make_shared<StyleTTS2Synthesizer>(store);
  logger_.info("StyleTTS2 ready (compute units: " + std::string(riririzComputeUnitsName(computeUnits_)) + ")");
}

// Builds the phonemizer from whatever could be loaded. The three steps run one after another and
// their results are ignored: a failed one is logged and just leaves its source out, while a
// cancellation ends the load.
korvello::Task<StyleTTS2Phonemizer> StyleTTS2Manager::loadFrontEnd() {
  // No folder: the word model reads only the home cache, so its files go there.
  korvello::Task<bool> g2pAssets = styletts2FrontEndStep(logger_, []() -> korvello::Task<void> {
    korvello::Task<void> fetching = StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, nullptr);
    co_await std::move(fetching);
  });
  co_await std::move(g2pAssets);
  // Stays empty if the fetch below fails, which skips the lexicon load further down.
  std::optional<fs::path> lexiconFolder;
  // The reference to the local is valid because the step is awaited to its end before this method
  // goes on.
  korvello::Task<bool> lexicon = styletts2FrontEndStep(logger_, [&lexiconFolder]() -> korvello::Task<void> {
    korvello::Task<fs::path> fetching = StyleTTS2ResourceDownloader::ensureLexiconCache();
    lexiconFolder = co_await std::move(fetching);
  });
  co_await std::move(lexicon);
  // Runs after the asset fetch so the files are in place; it is tried even when that fetch failed.
  korvello::Task<bool> g2pLoading = styletts2FrontEndStep(logger_, [this]() -> korvello::Task<void> {
    korvello::Task<void> loading = g2p_.ensureLoaded();
    co_await std::move(loading);
  });
  co_await std::move(g2pLoading);

  // Two empty maps are a usable result: the phonemizer then asks the word model for its words.
  LexiconAssetCache::Lexicons lexicons;
  if (lexiconFolder) {
    std::exception_ptr failure;
    try {
      auto cache = std::make_shared<LexiconAssetCache>();
      // The allowed set holds the text cleaner's symbols, which ties the lexicon's phonemes to
      // what encode() can turn into ids.
      korvello::Task<void> cacheLoading = cache->ensureLoaded(*lexiconFolder, styletts2AllowedTokens());
      co_await std::move(cacheLoading);
      korvello::Task<LexiconAssetCache::Lexicons> reading = cache->lexicons();
      lexicons = co_await std::move(reading);
    } catch (const korvello::CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Back to empty maps, so the phonemizer starts from a known state after a failure.
      lexicons = {};
      logger_.warning("Lexicon cache load failed (" + korvello::describe(failure) +
                      "); falling back to G2P-only path");
    } else {
      logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                   std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
    }
  }
  // The word model is attached even if its loading failed. A word it cannot answer is passed on as
  // written by the phonemizer, so the failure costs pronunciation, not the call.
  co_return StyleTTS2Phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                styletts2WordModel(g2p_));
}

// Reads the file, resamples it to the StyleTTS2 rate and computes the mel. The work is done
// directly, without suspending, so it holds the executor until it returns.
StyleTTS2Manager::ReferenceMel StyleTTS2Manager::loadReferenceMel(const StyleTTS2MelExtractor& extractor,
                                                                  const fs::path& url, bool requireFrame) {
  // Counted before the read, so attempts that fail are included.
  ++referenceReads_;
  std::vector<float> samples;
  try {
    const AudioConverter converter(static_cast<double>(StyleTTS2Constants::sampleRate));
    samples = converter.resampleAudioFile(url);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (...) {
    // Read and conversion failures reach the caller as one error kind with the cause in its text.
    // Errors from compute() below are outside this try and keep their own type.
    throw StyleTTS2Error::unsupportedReferenceAudio(korvello::describe(std::current_exception()));
  }
  ReferenceMel mel = extractor.compute(samples);
  // Synthesis needs at least one frame; referenceMel() passes false and accepts an empty result.
  if (requireFrame && mel.frames < 1) {
    throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                    " yielded 0 mel frames");
  }
  return mel;
}

korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeText(std::string text, fs::path referenceAudioURL,
                                                                    float alpha, float beta,
                                                                    std::uint64_t noiseSeed) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // Checked before any work, so a call made before initialize() fails without reading the audio.
  if (!phonemizer_) throw StyleTTS2Error::notInitialized();
  // A copy: a cleanup during the suspension leaves this call its phonemizer.
  const StyleTTS2Phonemizer phonemizer = *phonemizer_;
  korvello::Task<std::string> phonemizing = phonemizer.phonemize(std::move(text));
  const std::string phonemes = co_await std::move(phonemizing);
  co_await korvello::hopTo(executor());
  // The split is made on the phonemes, not on the text, because the limit counts phoneme
  // characters and a word's phonemes can be longer than its spelling.
  const std::vector<std::string> chunks =
      splitTextIntoChunks(phonemes, StyleTTS2Constants::maxPhonemeChunkChars, chunkBreakCharacters());
  // Zero or one chunk: the full phoneme string is encoded, not the chunk. Blank text gives an
  // empty string here, which encodes to the single id 0.
  if (chunks.size() < 2) {
    korvello::Task<std::vector<float>> whole =
        synthesizeIds(StyleTTS2TextCleaner::encode(phonemes, true), std::move(referenceAudioURL), alpha, beta,
                      noiseSeed);
    co_return co_await std::move(whole);
  }

  const std::shared_ptr<const StyleTTS2MelExtractor> extractor = melExtractor_;
  // A cleanup may have run while the phonemizer was working, so the extractor is checked
  // separately.
  if (!extractor) throw StyleTTS2Error::notInitialized();
  // Read once before the loop and used for all chunks, so the voice stays the same and the file is
  // not decoded again.
  const ReferenceMel mel = loadReferenceMel(*extractor, referenceAudioURL, true);
  std::vector<float> samples;
  for (const std::string& chunk : chunks) {
    // Lets a cancelled call stop between chunks instead of finishing a long text.
    korvello::checkCancellation();
    std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode(chunk, true);
    // Fetched anew for each chunk: if cleanup() ran during the previous one, the call ends with
    // notInitialized and the samples gathered so far are dropped.
    const std::shared_ptr<StyleTTS2Synthesizer> synthesizer = synthesizer_;
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    // mel is passed without a move because the next chunk needs it too. The noise seed is also the
    // same for each chunk, so a repeated call starts from the same inputs.
    korvello::Task<std::vector<float>> synthesizing =
        synthesizer->synthesize(std::move(ids), mel.mel, mel.frames, alpha, beta, noiseSeed);
    const std::vector<float> chunkSamples = co_await std::move(synthesizing);
    // The synthesizer may resume this call elsewhere; the next round reads synthesizer_ again.
    co_await korvello::hopTo(executor());
    // Chunks are joined end to end, with no silence put in between.
    samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
  }
  co_return samples;
}

// The IPA is encoded whole and not split into chunks, so its length is limited by what the
// synthesizer accepts. Characters without a symbol are dropped by encode().
korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeIpa(std::string ipa, fs::path referenceAudioURL,
                                                                   float alpha, float beta,
                                                                   std::uint64_t noiseSeed) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  korvello::Task<std::vector<float>> synthesizing =
      synthesizeIds(StyleTTS2TextCleaner::encode(ipa, true), std::move(referenceAudioURL), alpha, beta, noiseSeed);
  co_return co_await std::move(synthesizing);
}

// The ids are used as given. Text and IPA get a leading 0 from encode(); here the caller has to
// include it.
korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                                        fs::path referenceAudioURL, float alpha,
                                                                        float beta, std::uint64_t noiseSeed) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  korvello::Task<std::vector<float>> synthesizing =
      synthesizeIds(std::move(tokenIds), std::move(referenceAudioURL), alpha, beta, noiseSeed);
  co_return co_await std::move(synthesizing);
}

// Common end of the single-pass calls: one reference read, one synthesis. Both pointers are copied
// without a suspension in between, so they come from the same load, and the objects stay alive if
// cleanup() runs meanwhile.
korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeIds(std::vector<std::int32_t> ids,
                                                                   fs::path referenceAudioURL, float alpha,
                                                                   float beta, std::uint64_t noiseSeed) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  const std::shared_ptr<const StyleTTS2MelExtractor> extractor = melExtractor_;
  const std::shared_ptr<StyleTTS2Synthesizer> synthesizer = synthesizer_;
  if (!extractor || !synthesizer) throw StyleTTS2Error::notInitialized();
  ReferenceMel mel = loadReferenceMel(*extractor, referenceAudioURL, true);
  korvello::Task<std::vector<float>> synthesizing =
      synthesizer->synthesize(std::move(ids), std::move(mel.mel), mel.frames, alpha, beta, noiseSeed);
  co_return co_await std::move(synthesizing);
}

// The caller brings a finished mel, for example from referenceMel(), so the extractor is not
// needed and no audio is read. That saves the decoding when many calls share one voice.
korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                                        std::vector<float> referenceMel,
                                                                        std::int64_t referenceMelFrames, float alpha,
                                                                        float beta, std::uint64_t noiseSeed) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  const std::shared_ptr<StyleTTS2Synthesizer> synthesizer = synthesizer_;
  if (!synthesizer) throw StyleTTS2Error::notInitialized();
  korvello::Task<std::vector<float>> synthesizing = synthesizer->synthesize(
      std::move(tokenIds), std::move(referenceMel), referenceMelFrames, alpha, beta, noiseSeed);
  co_return co_await std::move(synthesizing);
}

// The overloads without alpha and beta fill in the default pair and hand back the other overload's
// task, adding no coroutine of their own.
korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeText(std::string text, fs::path referenceAudioURL,
                                                                    std::uint64_t noiseSeed) {
  return synthesizeText(std::move(text), std::move(referenceAudioURL), StyleTTS2Constants::defaultAlpha,
                        StyleTTS2Constants::defaultBeta, noiseSeed);
}

korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeIpa(std::string ipa, fs::path referenceAudioURL,
                                                                   std::uint64_t noiseSeed) {
  return synthesizeIpa(std::move(ipa), std::move(referenceAudioURL), StyleTTS2Constants::defaultAlpha,
                       StyleTTS2Constants::defaultBeta, noiseSeed);
}

korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                                        fs::path referenceAudioURL,
                                                                        std::uint64_t noiseSeed) {
  return synthesizeTokenIds(std::move(tokenIds), std::move(referenceAudioURL), StyleTTS2Constants::defaultAlpha,
                            StyleTTS2Constants::defaultBeta, noiseSeed);
}

korvello::Task<std::vector<float>> StyleTTS2Manager::synthesizeTokenIds(std::vector<std::int32_t> tokenIds,
                                                                        std::vector<float> referenceMel,
                                                                        std::int64_t referenceMelFrames,
                                                                        std::uint64_t noiseSeed) {
  return synthesizeTokenIds(std::move(tokenIds), std::move(referenceMel), referenceMelFrames,
                            StyleTTS2Constants::defaultAlpha, StyleTTS2Constants::defaultBeta, noiseSeed);
}

// Gives callers a mel to reuse with the token-id overload that takes one. A recording too short
// for a frame returns 0 frames here instead of throwing, so check the count before passing it on.
korvello::Task<StyleTTS2Manager::ReferenceMel> StyleTTS2Manager::referenceMel(fs::path url) {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  const std::shared_ptr<const StyleTTS2MelExtractor> extractor = melExtractor_;
  if (!extractor) throw StyleTTS2Error::notInitialized();
  co_return loadReferenceMel(*extractor, url, false);
}

korvello::Task<void> StyleTTS2Manager::cleanup() {
  const std::shared_ptr<StyleTTS2Manager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // The local pointer keeps the store alive during the unload. Without a store, as before the
  // first initialize(), the unload is skipped and the resets below do nothing harmful.
  if (const std::shared_ptr<StyleTTS2ModelStore> store = store_) {
    korvello::Task<void> unloading = store->unload();
    co_await std::move(unloading);
    // The members are cleared after the unload and back on the executor, so other calls can still
    // find them set while the unload is suspended.
    co_await korvello::hopTo(executor());
  }
  store_.reset();
  phonemizer_.reset();
  melExtractor_.reset();
  // With the synthesizer gone, isAvailable() is false and the next initialize() loads everything
  // anew.
  synthesizer_.reset();
}

}  // namespace sondrel

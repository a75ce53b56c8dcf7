/*
 * Runs the way from English text to samples: the text is phonemized, the phonemes are cut into
 * chunks, and each chunk becomes symbol ids and then audio that is appended to the result.
 * initialize fills the store, the synthesizer and the phonemizer, which the synthesis calls need
 * and cleanup drops. The public member coroutines hold a shared pointer to the manager, so it
 * outlives their suspensions, and they hop back to the executor before they touch those three
 * members again.
 */
#include "libs/sondrel/tts/riririz/riririz_manager.h"

#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/concurrency.h"
#include "core/error.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/styletts2/styletts2_resource_downloader.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;

// A free coroutine with parameters by value keeps the model pointer and the word in its own frame.
// Were the lambda in riririzWordModel itself the coroutine, its capture would be gone if the
// lambda were destroyed before the task finished.
korvello::Task<std::optional<std::vector<std::string>>> riririzAskG2P(G2PModel* model, std::string word) {
  korvello::Task<std::optional<std::vector<std::string>>> asking = model->phonemize(std::move(word));
  co_return co_await std::move(asking);
}

// Captures only the model's address, so the model must outlive the returned function and the
// phonemizer that holds it.
StyleTTS2WordModel riririzWordModel(G2PModel& model) {
  return [model = &model](std::string word) { return riririzAskG2P(model, std::move(word)); };
}

// Uses the same lookup as riririzSymbolIds, so the count equals the number of ids the chunk will
// give.
std::size_t riririzKnownScalars(std::string_view chunk) {
  std::size_t known = 0;
  for (char32_t scalar : korvello::text::toUtf32(chunk)) {
    if (riririzSymbolId(scalar)) ++known;
  }
  return known;
}

// The length counts characters but the limit counts scalars, and one character may consist of
// several scalars. A chunk of 240 characters can therefore still hold 300 known scalars; it is
// then split at 120 characters and each piece is checked again.
void riririzAppendFitting(const std::string& chunk, std::vector<std::string>& out) {
  const std::size_t length = tts_text::characters(chunk).size();
  // The test for a length of at most 1 ends the recursion, since a single character cannot be
  // halved and is kept even when over the limit.
  if (riririzKnownScalars(chunk) <= static_cast<std::size_t>(RiririzConstants::maxKnownScalarsPerChunk) ||
      length <= 1) {
    out.push_back(chunk);
    return;
  }
  // Rounds up, so 3 gives 2 and 2 gives 1. From length 2 on the half is at least 1 and smaller
  // than the length.
  const int half = static_cast<int>((length + 1) / 2);
  for (const std::string& piece : splitTextIntoChunks(chunk, half, chunkBreakCharacters())) {
    riririzAppendFitting(piece, out);
  }
}

// Built once, on the first call, and shared by later ones. The symbols go in as text keys, the
// form in which the set stores them.
const TtsTextSet& riririzAllowedTokens() {
  static const TtsTextSet tokens = [] {
    TtsTextSet built;
    for (const std::string& symbol : riririzSymbols()) built.insert(tts_text::textKey(symbol));
    return built;
  }();
  return tokens;
}

}  // namespace

// Scalars without a symbol are dropped silently, so the result may be empty; synthesizeIpa skips
// such a chunk.
std::vector<std::int32_t> riririzSymbolIds(std::string_view chunk) {
  std::vector<std::int32_t> ids;
  for (char32_t scalar : korvello::text::toUtf32(chunk)) {
    if (std::optional<std::int32_t> id = riririzSymbolId(scalar)) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> riririzPhonemeChunks(std::string_view ipa) {
  std::vector<std::string> chunks;
  for (const std::string& chunk : splitTextIntoChunks(ipa, RiririzConstants::maxPhonemeChunkChars, chunkBreakCharacters())) {
    riririzAppendFitting(chunk, chunks);
  }
  return chunks;
}

RiririzManager::RiririzManager(RiririzVariant variant, std::optional<fs::path> directory,
                               korvello::MLComputeUnits computeUnits, float noiseScale, float speed, G2PModel& g2p)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      g2p_(g2p) {}

std::shared_ptr<RiririzManager> RiririzManager::make(RiririzVariant variant, std::optional<fs::path> directory,
                                                     korvello::MLComputeUnits computeUnits, float noiseScale,
                                                     float speed, G2PModel& g2p) {
  // make_shared calls the constructor from outside the class, which is why the constructor is
  // public. The members need the shared pointer for shared_from_this.
  return std::make_shared<RiririzManager>(variant, std::move(directory), computeUnits, noiseScale, speed, g2p);
}

// An exception from initialize passes to the caller, and the manager made here is released.
korvello::Task<std::shared_ptr<RiririzManager>> RiririzManager::downloadAndCreate(RiririzVariant variant,
                                                                                  std::optional<fs::path> directory,
                                                                                  korvello::MLComputeUnits computeUnits,
                                                                                  G2PModel* g2p) {
  std::shared_ptr<RiririzManager> manager =
      make(variant, std::move(directory), computeUnits, RiririzConstants::defaultNoiseScale,
           RiririzConstants::defaultSpeed, g2p != nullptr ? *g2p : G2PModel::shared());
  korvello::Task<void> initializing = manager->initialize();
  co_await std::move(initializing);
  co_return manager;
}

korvello::Task<void> RiririzManager::initialize() {
  const std::shared_ptr<RiririzManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  if (synthesizer_) co_return;
  // The new store stays local until its models are loaded. If loading throws, the members are
  // unchanged and initialize can be called again.
  auto store = std::make_shared<RiririzModelStore>(variant_, directory_, computeUnits_);
  korvello::Task<void> loading = store->loadIfNeeded();
  co_await std::move(loading);
  co_await korvello::hopTo(executor());
  // From here on isAvailable answers true and phoneme input works, while synthesizeText still
  // throws notInitialized until the front end below is in place.
  store_ = store;
  synthesizer_ = RiririzSynthesizer{store, variant_};
  korvello::Task<StyleTTS2Phonemizer> preparing = loadFrontEnd();
  StyleTTS2Phonemizer phonemizer = co_await std::move(preparing);
  co_await korvello::hopTo(executor());
  phonemizer_ = std::move(phonemizer);
}

// Fetches the files, loads the word model and reads the lexicons into a phonemizer. Failures other
// than cancellation still give a phonemizer, so initialize can finish.
korvello::Task<StyleTTS2Phonemizer> RiririzManager::loadFrontEnd() {
  std::exception_ptr failure;
  try {
    // No folder: the grapheme-to-phoneme model reads only the home cache.
    korvello::Task<void> g2pAssets = StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, nullptr);
    co_await std::move(g2pAssets);
    korvello::Task<fs::path> lexicon = StyleTTS2ResourceDownloader::ensureLexiconCache();
    const fs::path lexiconFolder = co_await std::move(lexicon);
    korvello::Task<void> g2pLoading = g2p_.ensureLoaded();
    co_await std::move(g2pLoading);
    auto cache = std::make_shared<LexiconAssetCache>();
    korvello::Task<void> cacheLoading = cache->ensureLoaded(lexiconFolder, riririzAllowedTokens());
    co_await std::move(cacheLoading);
    korvello::Task<LexiconAssetCache::Lexicons> reading = cache->lexicons();
    LexiconAssetCache::Lexicons lexicons = co_await std::move(reading);
    // Counted now because the next statement moves the lexicon away.
    const std::size_t entries = lexicons.word.size();
    StyleTTS2Phonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                   riririzWordModel(g2p_));
    logger_.info("Riririz " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " + std::to_string(entries) +
                 " entries, compute " + std::string(riririzComputeUnitsName(computeUnits_)));
    co_return phonemizer;
  } catch (const korvello::CancellationError&) {
    // Cancellation must reach the caller and not be taken for missing front-end files.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = korvello::describe(failure);
  logger_.warning("English frontend load failed (" + text + "); text synthesis unavailable, " +
                  "use synthesize(ipa:). Detail: " + text);
  // With empty lexicons the phonemizer has only the word model to turn to. phonemizer_ is still
  // set, so synthesizeText gets past its first check.
  co_return StyleTTS2Phonemizer({}, {}, riririzWordModel(g2p_));
}

// Tells about the models only; the front end may still be loading or may have failed.
korvello::Task<bool> RiririzManager::isAvailable() {
  const std::shared_ptr<RiririzManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  co_return synthesizer_.has_value();
}

korvello::Task<std::vector<float>> RiririzManager::synthesizeText(std::string text, std::uint64_t noiseSeed) {
  const std::shared_ptr<RiririzManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  if (!phonemizer_) throw RiririzError::notInitialized();
  // A copy: a cleanup during the suspension leaves this call its phonemizer.
  const StyleTTS2Phonemizer phonemizer = *phonemizer_;
  std::string phonemes;
  std::string failure;
  try {
    korvello::Task<std::string> phonemizing = phonemizer.phonemize(std::move(text));
    phonemes = co_await std::move(phonemizing);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) throw RiririzError::phonemizationFailed(failure);
  co_await korvello::hopTo(executor());
  // synthesizeIpa reads synthesizer_ anew, so if a cleanup finished during the phonemizing this
  // call ends with notInitialized.
  korvello::Task<std::vector<float>> synthesizing = synthesizeIpa(std::move(phonemes), noiseSeed);
  co_return co_await std::move(synthesizing);
}

korvello::Task<std::vector<float>> RiririzManager::synthesizeIpa(std::string ipa, std::uint64_t noiseSeed) {
  const std::shared_ptr<RiririzManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  if (!synthesizer_) throw RiririzError::notInitialized();
  // Works on a copy, so a cleanup between two chunks does not take the synthesizer from the loop.
  const RiririzSynthesizer synthesizer = *synthesizer_;
  const std::vector<std::string> chunks = riririzPhonemeChunks(ipa);
  if (chunks.empty()) throw RiririzError::inputProcessingFailed("no speakable phonemes in input");
  std::vector<float> samples;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::vector<std::int32_t> ids = riririzSymbolIds(chunks[i]);
    // Skips the chunk together with its pause. The index still advances, so the seeds of later
    // chunks do not shift.
    if (ids.empty()) continue;
    // The pause comes from the text of the chunk directly before, whether or not that chunk gave
    // audio.
    if (i >= 1) samples.insert(samples.end(), static_cast<std::size_t>(riririzPauseSamples(chunks[i - 1])), 0.0f);
    // Puts a 0 before, between and after the ids: {5, 9} becomes {0, 5, 0, 9, 0}. A chunk of n ids
    // gives 2n + 1 tokens, so 255 ids give 511.
    std::vector<std::int32_t> tokens(2 * ids.size() + 1, 0);
    for (std::size_t k = 0; k < ids.size(); ++k) tokens[2 * k + 1] = ids[k];
    // Wraps modulo 2^64.
    const std::uint64_t seed = noiseSeed + static_cast<std::uint64_t>(i);
    korvello::Task<std::vector<float>> synthesizing =
        synthesizer.synthesize(std::move(tokens), seed, noiseScale_, speed_);
    const std::vector<float> chunkSamples = co_await std::move(synthesizing);
    samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
  }
  co_await korvello::hopTo(executor());
  // Reached with no samples when the chunks held no known symbol or the synthesizer returned
  // nothing for them.
  if (samples.empty()) throw RiririzError::inputProcessingFailed("synthesis produced no audio");
  co_return samples;
}

// Unloads the store first and empties the members afterwards, so a later initialize loads
// everything again. Without a store it only resets the members.
korvello::Task<void> RiririzManager::cleanup() {
  const std::shared_ptr<RiririzManager> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // The local pointer keeps the store alive during the unload, even if another call replaces
  // store_ meanwhile.
  if (const std::shared_ptr<RiririzModelStore> store = store_) {
    korvello::Task<void> unloading = store->unload();
    co_await std::move(unloading);
    co_await korvello::hopTo(executor());
  }
  store_.reset();
  synthesizer_.reset();
  phonemizer_.reset();
}

}  // namespace sondrel

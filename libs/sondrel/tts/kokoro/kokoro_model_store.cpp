/*
 * Gets one variant's models from disk into memory: the resource downloader yields a folder or
 * file, this store loads it and keeps the result in its members. loadIfNeeded comes first, because
 * it sets repoDirectory_, which uncached voice packs and the Mandarin pipeline need; until then
 * the lookups throw modelNotLoaded. Coroutine members hop to the actor's executor before they
 * touch shared members. cleanup goes back to the unloaded state, so loadIfNeeded can run again.
 * The compute-unit presets at the top settle which hardware each stage is loaded for.
 */
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/executor.h"
#include "core/file_io.h"
#include "libs/sondrel/tts/kokoro/kokoro_resource_downloader.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;

// Guards the slot below. As a function-local static it is built on first use, which the language
// makes thread-safe.
std::mutex& kokoroVersionMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference, so the caller must hold kokoroVersionMutex for the whole read or write
// and not just for this call.
std::optional<KokoroOperatingSystemVersion>& kokoroVersionSlot() {
  static std::optional<KokoroOperatingSystemVersion> version;
  return version;
}

// Fills the struct by position: albert, postAlbert, alignment, prosody, noise, vocoder, tail. The
// fifth and seventh values are therefore noise and tail. Reordering the fields in the header would
// still compile but would give stages the wrong units.
KokoroAneComputeUnits kokoroUnits(MLComputeUnits main, MLComputeUnits noiseAndTail) {
  return {main, main, main, main, noiseAndTail, main, noiseAndTail};
}

// The steady clock does not jump when the wall clock is set, and the double keeps fractions of a
// millisecond.
double kokoroMillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Returns a copy made under the lock, so the caller can use it after the lock is gone.
std::optional<KokoroOperatingSystemVersion> kokoroOperatingSystemVersion() {
  std::lock_guard lock(kokoroVersionMutex());
  return kokoroVersionSlot();
}

void setKokoroOperatingSystemVersionForTesting(std::optional<KokoroOperatingSystemVersion> version) {
  std::lock_guard lock(kokoroVersionMutex());
  kokoroVersionSlot() = version;
}

// Only noise and tail go to the GPU pair; vocoder, though it sits between them, stays on the
// neural accelerator with the other stages.
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() {
  return kokoroUnits(MLComputeUnits::cpuAndNeuralAccelerator, MLComputeUnits::cpuAndGPU);
}
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() {
  return kokoroUnits(MLComputeUnits::cpuAndNeuralAccelerator, MLComputeUnits::cpuOnly);
}
KokoroAneComputeUnits KokoroAneComputeUnits::allAne() {
  return kokoroUnits(MLComputeUnits::cpuAndNeuralAccelerator, MLComputeUnits::cpuAndNeuralAccelerator);
}
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() {
  return kokoroUnits(MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU);
}
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() {
  return kokoroUnits(MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly);
}

// An unset version short-circuits to aneTailGpu. Major 26 also gives aneTailGpu and 27 gives
// aneTailCpu; minor plays no part.
KokoroAneComputeUnits KokoroAneComputeUnits::default_() {
  const auto version = kokoroOperatingSystemVersion();
  return version && version->major >= 27 ? aneTailCpu() : aneTailGpu();
}

// There is no case for aneTailCpu, so a preset reaches it only by way of default_. The return
// after the switch serves a value that matches no case.
KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::default_: return default_();
    case TtsComputeUnitPreset::allAne: return allAne();
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
  }
  return default_();
}

// Must name the same field as the stage; a value that matches no case gets albert's units.
MLComputeUnits KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
  switch (stage) {
    case KokoroAneStage::albert: return albert;
    case KokoroAneStage::postAlbert: return postAlbert;
    case KokoroAneStage::alignment: return alignment;
    case KokoroAneStage::prosody: return prosody;
    case KokoroAneStage::noise: return noise;
    case KokoroAneStage::vocoder: return vocoder;
    case KokoroAneStage::tail: return tail;
  }
  return albert;
}

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

// Loads into locals first and fills the members only when all stages and the vocabulary have
// succeeded. A throw before that leaves the store unloaded, and the next call starts again.
korvello::Task<void> KokoroAneModelStore::loadIfNeeded() {
  co_await korvello::hopTo(executor());
  // One test is enough because models_ is assigned as a complete map, never stage by stage.
  if (!models_.empty()) co_return;
  korvello::Task<fs::path> ensuring = KokoroAneResourceDownloader::ensureModels(variant_, directory_, nullptr);
  const fs::path folder = co_await std::move(ensuring);
  logger_.info("Loading 7 KokoroAne models from " + folder.string() + "...");
  const auto start = std::chrono::steady_clock::now();
  std::map<KokoroAneStage, std::shared_ptr<korvello::MLModel>> loadedModels;
  for (KokoroAneStage stage : allKokoroAneStages()) {
    const std::string bundle(bundleName(stage));
    const fs::path file = folder / bundle;
    // With an error_code, exists reports a failed file query as false instead of throwing, so an
    // unreadable path also ends in modelNotLoaded with the bundle's name.
    std::error_code error;
    if (!fs::exists(file, error)) throw KokoroAneError::modelNotLoaded(bundle);
    korvello::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.forStage(stage);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto stageStart = std::chrono::steady_clock::now();
    loadedModels.emplace(stage, korvello::MLModel::load(file, configuration));
    logger_.info(fmt::format("  loaded {} in {:.0f} ms", bundle, kokoroMillisecondsSince(stageStart)));
  }
  // Milliseconds become seconds here: 2500 ms is logged as 2.50s.
  logger_.info(fmt::format("All 7 KokoroAne models loaded in {:.2f}s", kokoroMillisecondsSince(start) / 1000.0));
  KokoroAneVocab loadedVocab = KokoroAneVocab::load(folder / "vocab.json");
  logger_.info("Loaded vocab (" + std::to_string(loadedVocab.map().size()) + " entries)");
  // These assignments must come before the preload: voicePack throws on a cache miss while
  // repoDirectory_ is empty.
  models_ = std::move(loadedModels);
  vocab_ = std::move(loadedVocab);
  repoDirectory_ = folder;
  korvello::Task<KokoroAneVoicePack> preloading = voicePack(std::string(defaultVoice(variant_)));
  co_await std::move(preloading);
}

// The observer runs before the lookup, so it also sees stages that then throw. The caller shares
// ownership of the model, which stays alive for it even if cleanup clears the map.
korvello::Task<std::shared_ptr<korvello::MLModel>> KokoroAneModelStore::model(KokoroAneStage stage) {
  co_await korvello::hopTo(executor());
  if (lookupObserver_) lookupObserver_(stage);
  auto it = models_.find(stage);
  if (it == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
  co_return it->second;
}

// Returns a copy, so a later cleanup does not affect the caller's vocabulary.
korvello::Task<KokoroAneVocab> KokoroAneModelStore::vocabulary() {
  co_await korvello::hopTo(executor());
  if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
  co_return *vocab_;
}

// The cache key is the name as given, while the downloader strips it for the file name: "a-b" and
// "ab" both read ab.bin but take two entries. A cached pack is returned before repoDirectory_ is
// looked at.
korvello::Task<KokoroAneVoicePack> KokoroAneModelStore::voicePack(std::string name) {
  co_await korvello::hopTo(executor());
  if (auto it = voicePacks_.find(name); it != voicePacks_.end()) co_return it->second;
  if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
  korvello::Task<fs::path> ensuring = KokoroAneResourceDownloader::ensureVoicePack(name, *repoDirectory_, variant_);
  const fs::path file = co_await std::move(ensuring);
  KokoroAneVoicePack pack = KokoroAneVoicePack::load(file);
  voicePacks_.insert_or_assign(name, pack);
  logger_.info("Loaded voice pack '" + name + "'");
  co_return pack;
}

// Needs seven models and the vocabulary; voice packs do not count.
korvello::Task<bool> KokoroAneModelStore::isLoaded() {
  co_await korvello::hopTo(executor());
  co_return loaded();
}

// Builds in three steps: the pinyin dictionaries, which must load, then the jieba tables and the
// g2pW model, each of which may end up null without stopping the build.
korvello::Task<MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline() {
  co_await korvello::hopTo(executor());
  if (mandarinG2P_) co_return *mandarinG2P_;
  if (variant_ != KokoroAneVariant::mandarin) {
    throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
  }
  if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
  // A copy, because cleanup can reset the member while a download below is suspended.
  const fs::path repo = *repoDirectory_;
  korvello::Task<fs::path> ensuringDict = KokoroAneResourceDownloader::ensureMandarinG2P(repo, nullptr);
  const fs::path dictFolder = co_await std::move(ensuringDict);
  // Back to the executor after the await, since the code that follows works with the actor's
  // members.
  co_await korvello::hopTo(executor());
  auto dict = std::make_shared<const MandarinPinyinDict>(
      MandarinPinyinDict::load(dictFolder / KokoroAneConstants::g2pPinyinSingleFile,
                               dictFolder / KokoroAneConstants::g2pPinyinPhrasesFile));

  korvello::Task<std::optional<fs::path>> ensuringJieba = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo);
  const std::optional<fs::path> jiebaFolder = co_await std::move(ensuringJieba);
  co_await korvello::hopTo(executor());
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm;
  if (jiebaFolder) {
    // Reading and parsing share one handler, so a single bad table leaves jiebaHmm null and the
    // build goes on without it.
    try {
      const std::string start = korvello::readFileContents((*jiebaFolder / KokoroAneConstants::jiebaHmmStartFile).string());
      const std::string trans = korvello::readFileContents((*jiebaFolder / KokoroAneConstants::jiebaHmmTransFile).string());
      const std::string emit = korvello::readFileContents((*jiebaFolder / KokoroAneConstants::jiebaHmmEmitFile).string());
      MandarinJiebaHmmTables tables(start, trans, emit);
      // The count is logged before the tables are moved into the segmenter on the next step.
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit.size()) + ")");
      jiebaHmm = std::make_shared<const MandarinJiebaHmm>(std::move(tables));
    } catch (...) {
      logger_.warning("Jieba HMM tables failed to parse (" + korvello::describe(std::current_exception()) +
                      "); HMM segmentation disabled.");
    }
  }

  korvello::Task<std::shared_ptr<MandarinG2pwModel>> loadingG2pw = loadMandarinG2pw(repo);
  std::shared_ptr<MandarinG2pwModel> g2pw = co_await std::move(loadingG2pw);
  co_await korvello::hopTo(executor());

  MandarinG2P pipeline(dict, jiebaHmm, g2pw);
  // Read after the last suspension point, so a lexicon set while the downloads ran is the one
  // applied.
  pipeline.setCustomLexicon(mandarinCustomLexicon_);
  mandarinG2P_ = pipeline;
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases.size()) +
               ", singles=" + std::to_string(dict->singles.size()) + ", jieba=" + (jiebaHmm ? "true" : "false") +
               ", g2pw=" + (g2pw ? "on" : "off") + ")");
  co_return pipeline;
}

// A null result means that the pipeline runs without the polyphone model. Load errors are logged
// and turned into null.
korvello::Task<std::shared_ptr<MandarinG2pwModel>> KokoroAneModelStore::loadMandarinG2pw(fs::path repoDirectory) {
  co_await korvello::hopTo(executor());
  korvello::Task<std::optional<fs::path>> ensuring = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory);
  const std::optional<fs::path> folder = co_await std::move(ensuring);
  co_await korvello::hopTo(executor());
  if (!folder) co_return nullptr;
  try {
    MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
    MandarinPolyphoneCatalog catalog =
        MandarinPolyphoneCatalog::load(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile);
    korvello::MLModelConfiguration configuration;
    configuration.computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;
    auto model = korvello::MLModel::load(*folder / KokoroAneConstants::g2pwModelBundle, configuration);
    co_return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                  MandarinBertTokenizer::defaultMaxLength);
  } catch (const korvello::CancellationError&) {
    // Cancellation has to reach the caller. Swallowed here, it would look like a missing model,
    // and a pipeline without g2pW would be cached.
    throw;
  } catch (...) {
    logger_.info("g2pW load failed (" + korvello::describe(std::current_exception()) +
                 ") \u2014 Mandarin G2P will run dict-only");
  }
  co_return nullptr;
}

// With no pipeline built yet the lexicon is just stored, and mandarinG2PPipeline applies it when
// it builds one.
korvello::Task<void> KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  co_await korvello::hopTo(executor());
  mandarinCustomLexicon_ = std::move(lexicon);
  if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

// Emptying models_ is what lets loadIfNeeded load again. With repoDirectory_ gone, voice packs and
// the Mandarin pipeline throw until it has.
korvello::Task<void> KokoroAneModelStore::cleanup() {
  co_await korvello::hopTo(executor());
  mandarinG2P_.reset();
  models_.clear();
  voicePacks_.clear();
  vocab_.reset();
  repoDirectory_.reset();
}

// Assigns without a hop to the executor, so call it before lookups begin or from the executor. An
// empty function turns observing off.
void KokoroAneModelStore::TEST_setModelLookupObserver(std::function<void(KokoroAneStage)> observer) {
  lookupObserver_ = std::move(observer);
}

}  // namespace sondrel

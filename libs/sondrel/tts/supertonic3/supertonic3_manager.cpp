/*
 * Turns text into speech by cutting it into chunks, synthesizing them one after another and
 * joining the audio with silence between them. Initialization loads a model store and the unicode
 * indexer from its folder, and sets the store and synthesizer members once both have succeeded;
 * until then synthesis is refused. The instance coroutines hop to the manager's executor before
 * touching members, while a chunk's predictions run on the global one. Cleanup unloads the models
 * and drops both members, after which initialization can run again.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_manager.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/concurrency/executor.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Sample counts travel as 32-bit integers elsewhere in the engine.
constexpr double kSupertonic3ManagerSampleLimit = 2147483648.0;

// Used for the ready message in the log. The cases go by number, so renumbering the enum would
// change the names without a compile error; values outside 0 to 3 read "unknown".
std::string_view supertonic3UnitsName(korvello::MLComputeUnits units) {
  switch (static_cast<int>(units)) {
    case 0: return "cpuOnly";
    case 1: return "cpuAndGPU";
    case 2: return "all";
    case 3: return "cpuAndNeuralEngine";
    default: return "unknown";
  }
}

// Off the manager's executor: the chunk's predictions must not hold the actor.
korvello::Task<Supertonic3Synthesis> supertonic3SynthesizeChunk(Supertonic3Synthesizer synthesizer, std::string text,
                                                                std::string language, Supertonic3VoiceStyle style,
                                                                int totalSteps, float speed) {
  // The arguments are taken by value so that they live in this coroutine's frame across the hop
  // and the wait.
  co_await korvello::hopTo(korvello::globalExecutor());
  korvello::Task<Supertonic3Synthesis> running =
      synthesizer.synthesize(std::move(text), std::move(language), std::move(style), totalSteps, speed);
  co_return co_await std::move(running);
}

}  // namespace

// Stores the settings and loads nothing. A null random source is replaced by the system one, so
// random_ is set from here on.
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, korvello::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       std::shared_ptr<Supertonic3RandomSource> random)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(std::move(vectorEstimator)),
      random_(random ? std::move(random) : std::make_shared<Supertonic3SystemRandomSource>()) {}

// If initialization throws, the error goes to the caller and no half-ready manager is returned.
korvello::Task<std::shared_ptr<Supertonic3Manager>> Supertonic3Manager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, korvello::MLComputeUnits computeUnits,
    Supertonic3VectorEstimator vectorEstimator) {
  auto manager = std::make_shared<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, std::move(vectorEstimator));
  co_await manager->initialize();
  co_return manager;
}

korvello::Task<bool> Supertonic3Manager::isAvailable() {
  co_await korvello::hopTo(executor());
  co_return synthesizer_.has_value();
}

korvello::Task<void> Supertonic3Manager::initialize() {
  co_await korvello::hopTo(executor());
  // A repeated call after success does nothing; new models need cleanup() first.
  if (synthesizer_) co_return;
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  co_await store->loadIfNeeded();
  const fs::path repo = co_await store->repoDir();
  std::shared_ptr<const std::vector<std::int64_t>> indexer =
      Supertonic3UnicodeProcessor::loadIndexer((repo / ModelNames::Supertonic3::unicodeIndexerFile).string());
  // Members are set only after the load and the indexer have succeeded, so a failure above leaves
  // the manager uninitialized and a later call can try again.
  store_ = store;
  synthesizer_.emplace(store, Supertonic3UnicodeProcessor(std::move(indexer)), random_);
  if (predictionHook_) synthesizer_->setPredictionHook(predictionHook_);
  logger_.info(fmt::format("Supertonic-3 ready (compute units: {})", supertonic3UnitsName(computeUnits_)));
}

korvello::Task<Supertonic3Synthesis> Supertonic3Manager::synthesize(std::string text, std::string language,
                                                                    Supertonic3VoiceStyle style, int totalSteps,
                                                                    float speed, float silenceDuration) {
  co_await korvello::hopTo(executor());
  if (!synthesizer_) throw Supertonic3Error::notInitialized();
  // Copies keep both objects alive if cleanup() resets the members while this coroutine is
  // suspended.
  const Supertonic3Synthesizer synthesizer = *synthesizer_;
  const std::shared_ptr<Supertonic3ModelStore> store = store_;
  const int limit = Supertonic3Constants::isCjkLanguage(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                   : Supertonic3Constants::maxChunkLengthLatin;
  const std::vector<std::string> chunks = chunkText(text, limit);
  if (chunks.empty()) throw Supertonic3Error::emptyText();
  const Supertonic3Config config = co_await store->config();
  const float scaled = silenceDuration * static_cast<float>(config.ae.sampleRate);
  // Checked before the cast below, since converting NaN or infinity to an integer is undefined. At
  // 44100 Hz, 48695 s still passes and 48696 s is refused. The check applies even when the text
  // gives a single chunk.
  if (!std::isfinite(scaled) || static_cast<double>(scaled) >= kSupertonic3ManagerSampleLimit) {
    throw Supertonic3Error::inferenceFailed("silence",
                                            fmt::format("silence duration {} s gives no sample count", silenceDuration));
  }
  // A negative silence removes no samples, so it shortens no duration either.
  const float gap = silenceDuration > 0 ? silenceDuration : 0.0f;
  // The fraction is cut off: 0.5 s at 44100 Hz gives 22050 samples, and a pause shorter than one
  // sample gives none.
  const std::int64_t silence = scaled > 0 ? static_cast<std::int64_t>(scaled) : 0;

  Supertonic3Synthesis result;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    korvello::Task<Supertonic3Synthesis> running =
        supertonic3SynthesizeChunk(synthesizer, chunks[i], language, style, totalSteps, speed);
    Supertonic3Synthesis chunk = co_await std::move(running);
    // The first chunk has no silence before it, so n chunks get n - 1 gaps. Chunks of 2.0, 1.5 and
    // 1.0 s with a 0.5 s gap add up to 5.5 s.
    if (i == 0) {
      result = std::move(chunk);
      continue;
    }
    result.samples.insert(result.samples.end(), static_cast<std::size_t>(silence), 0.0f);
    result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
    result.duration += chunk.duration + gap;
  }
  co_return result;
}

korvello::Task<void> Supertonic3Manager::cleanup() {
  co_await korvello::hopTo(executor());
  // Unloads before the members are reset, while the store can still be reached. Without a store
  // this step is skipped, so a second cleanup does no harm.
  if (store_) co_await store_->unload();
  store_.reset();
  synthesizer_.reset();
}

// The hook is handed over when initialize() builds the synthesizer, so it has to be set before
// that call. It survives cleanup() and applies again after the next initialization.
void Supertonic3Manager::TEST_setPredictionHook(Supertonic3Synthesizer::PredictionHook hook) {
  predictionHook_ = std::move(hook);
}

}  // namespace sondrel

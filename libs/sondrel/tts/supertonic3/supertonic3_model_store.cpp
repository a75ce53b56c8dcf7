/*
 * Fills a set of model pointers in one load and hands them out as shared pointers, throwing
 * notInitialized while a pointer is null. The load settles the repository folder first, then the
 * configuration, then the models, because each later step reads from that folder. Dynamic
 * estimators are loaded with the other models, while bucketed ones wait for the first request of a
 * matching latent length and are then kept in a map. Each coroutine hops to the actor's executor
 * before it touches a member, which is why there are no locks.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_model_store.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json_file.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_resource_downloader.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace {
namespace fs = std::filesystem;
using korvello::MLComputeUnits;

// The units are recorded with the model; the runtime here has one device.
korvello::MLModelConfiguration supertonic3Units(MLComputeUnits units) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}
}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

korvello::Task<void> Supertonic3ModelStore::loadIfNeeded() {
  co_await korvello::hopTo(executor());
  // After unload() this pointer is null again, so the next call runs the whole load once more.
  if (textEncoderModel_) co_return;
  korvello::Task<fs::path> ensuring = Supertonic3ResourceDownloader::ensureModels(directory_, variantString(veOption_));
  const fs::path repo = co_await std::move(ensuring);
  // Kept beyond this call, since the path accessors and the later bucket loads need the folder.
  repoDirectory_ = repo;

  const fs::path configPath = repo / ModelNames::Supertonic3::configFile;
  // A missing file leaves the defaults without a message; one that cannot be read, decoded or used
  // leaves them with a warning. Neither stops the models from loading.
  if (korvello::pathExists(configPath.string())) {
    try {
      const Supertonic3Config decoded = Supertonic3Config::decode(korvello::readBoundedJsonText(configPath.string()));
      // Values the synthesis cannot divide or size by count as undecodable.
      if (const auto reason = decoded.unusableReason()) throw std::runtime_error(*reason);
      // Assigned only after decoding and the check have both passed, so a rejected file cannot
      // leave a half-changed configuration.
      config_ = decoded;
    } catch (const std::exception& error) {
      logger_.warning(fmt::format("Failed to decode tts.json ({}); using compile-time defaults", error.what()));
    }
  }

  logger_.info("Loading Supertonic-3 models from " + repo.string() + "\u2026");
  // A steady clock, so a change of the system time cannot distort the logged duration.
  const auto start = std::chrono::steady_clock::now();
  const korvello::MLModelConfiguration configuration = supertonic3Units(computeUnits_);
  textEncoderModel_ = loadModel(std::string(ModelNames::Supertonic3::textEncoderFile), repo, configuration);
  durationPredictorModel_ = loadModel(std::string(ModelNames::Supertonic3::durationPredictorFile), repo, configuration);
  vocoderModel_ = loadModel(std::string(ModelNames::Supertonic3::vocoderFile), repo, configuration);
  // A bucketed option matches neither branch and loads no estimator here; vectorEstimator() does
  // that on demand.
  if (const auto* dynamic = std::get_if<supertonic3_estimator::Dynamic>(&veOption_)) {
    // This variant runs on CPU and GPU whatever else was asked for: `all` becomes cpuAndGPU, and
    // only cpuOnly stays as it is. The Fp16Dynamic branch below takes the caller's units
    // unchanged.
    const korvello::MLModelConfiguration estimator = supertonic3Units(
        computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU);
    vectorEstimatorModel_ = loadModel(ModelNames::Supertonic3::vectorEstimatorFile(rawValue(dynamic->q)), repo, estimator);
  } else if (std::holds_alternative<supertonic3_estimator::Fp16Dynamic>(veOption_)) {
    vectorEstimatorModel_ = loadModel(ModelNames::Supertonic3::vectorEstimatorFile(), repo, configuration);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger_.info(fmt::format("Supertonic-3 models loaded in {:.2f}s", elapsed.count()));
}

Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::loadModel(
    const std::string& name, const fs::path& folder, const korvello::MLModelConfiguration& configuration) const {
  const fs::path location = folder / name;
  // Checked apart from the load so that an absent file and an unreadable one give different
  // errors. Only MLModelError is translated below; other exceptions pass through as they are.
  if (!korvello::pathExists(location.string())) throw Supertonic3Error::modelFileNotFound(name);
  ModelPointer model;
  try {
    model = korvello::MLModel::load(location, configuration);
  } catch (const korvello::MLModelError& error) {
    throw Supertonic3Error::corruptedModel(name, error.what());
  }
  logger_.info("Loaded " + name);
  return model;
}

// Returns its own shared pointer, so a model already handed out stays alive for its user after
// unload() has dropped the store's reference.
Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::requireLoaded(const ModelPointer& model) const {
  if (!model) throw Supertonic3Error::notInitialized();
  return model;
}

korvello::Task<Supertonic3ModelStore::ModelPointer> Supertonic3ModelStore::textEncoder() {
  co_await korvello::hopTo(executor());
  co_return requireLoaded(textEncoderModel_);
}

korvello::Task<Supertonic3ModelStore::ModelPointer> Supertonic3ModelStore::durationPredictor() {
  co_await korvello::hopTo(executor());
  co_return requireLoaded(durationPredictorModel_);
}

korvello::Task<Supertonic3ModelStore::ModelPointer> Supertonic3ModelStore::vocoder() {
  co_await korvello::hopTo(executor());
  co_return requireLoaded(vocoderModel_);
}

korvello::Task<std::pair<Supertonic3ModelStore::ModelPointer, int>> Supertonic3ModelStore::vectorEstimator(
    int latentLength) {
  co_await korvello::hopTo(executor());
  const auto* bucketed = std::get_if<supertonic3_estimator::AneBucketed>(&veOption_);
  // Dynamic variants take any length, so the given length comes back as it is and needs no
  // padding.
  if (!bucketed) co_return std::pair{requireLoaded(vectorEstimatorModel_), latentLength};
  std::optional<int> bucket;
  // Takes the first bucket that is large enough, so the list has to be in ascending order for that
  // to be the smallest fit. A length of 15 gets 128, and 600 is beyond the largest and throws.
  for (int b : ModelNames::Supertonic3::aneBuckets) {
    if (b >= latentLength) {
      bucket = b;
      break;
    }
  }
  if (!bucket) {
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator", fmt::format("latent length {} exceeds largest ANE bucket 512; use a dynamic VectorEstimator",
                                        latentLength));
  }
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) {
    // The caller gets the bucket and not its own length, because the input has to be padded to
    // that size.
    co_return std::pair{found->second, *bucket};
  }
  // Unset until loadIfNeeded() has found the folder; a bucket cannot be loaded before that.
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  // The counterpart of the dynamic rule: everything but cpuOnly becomes cpuAndNeuralAccelerator,
  // even a request for cpuAndGPU.
  const korvello::MLModelConfiguration configuration = supertonic3Units(
      computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralAccelerator);
  ModelPointer model =
      loadModel(ModelNames::Supertonic3::vectorEstimatorFile(rawValue(bucketed->q), *bucket), *repoDirectory_,
                configuration);
  // Stored only after a successful load, so a failure leaves no entry and the next request tries
  // again.
  bucketModels_[*bucket] = model;
  co_return std::pair{model, *bucket};
}

korvello::Task<fs::path> Supertonic3ModelStore::repoDir() {
  co_await korvello::hopTo(executor());
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  co_return *repoDirectory_;
}

korvello::Task<fs::path> Supertonic3ModelStore::unicodeIndexerURL() {
  co_await korvello::hopTo(executor());
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  co_return *repoDirectory_ / ModelNames::Supertonic3::unicodeIndexerFile;
}

korvello::Task<Supertonic3Config> Supertonic3ModelStore::config() {
  co_await korvello::hopTo(executor());
  // Does not throw before a load; it then gives the compile-time defaults.
  co_return config_;
}

korvello::Task<void> Supertonic3ModelStore::unload() {
  co_await korvello::hopTo(executor());
  // Resetting this pointer also clears the mark of a finished load.
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vectorEstimatorModel_.reset();
  bucketModels_.clear();
  vocoderModel_.reset();
}

}  // namespace sondrel

/*
 * Loads the speech models lazily and hands out shared pointers to them. loadIfNeeded() has the
 * downloader ensure the defaults, remembers the folder it returns and fills the eight fields;
 * bucketModel() later uses that folder to fetch and cache larger buckets. Public operations first
 * hop to the actor's executor, which is what protects the fields and maps without a lock. A
 * download suspends the operation, so state read before it is checked again afterwards, whereas
 * loadModel() runs without suspending.
 */
#include "libs/sondrel/tts/styletts2/styletts2_model_store.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string_view>

#include "core/concurrency/concurrency.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/tts/styletts2/styletts2_resource_downloader.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;

namespace {

// The smallest bucket that holds the count, if any.
std::optional<int> styleTTS2BucketFor(int tokenCount) {
  // Returns the first size that fits, which is the smallest only while bucketTokenSizes is in
  // ascending order. 65 passes over 64 and gets 128; zero or a negative count gets the first size.
  for (int bucket : StyleTTS2Constants::bucketTokenSizes) {
    if (bucket >= tokenCount) return bucket;
  }
  return std::nullopt;
}

// A size without a case gives an empty name, which bucketModel() reports as noBucketAvailable. A
// new bucket size therefore needs a case here as well as an entry in bucketTokenSizes.
std::string_view styleTTS2BucketFile(bool bert, int bucket) {
  switch (bucket) {
    case 64:
      return bert ? ModelNames::StyleTTS2::bertT64File : ModelNames::StyleTTS2::fusedDiffusionSamplerT64File;
    case 128:
      return bert ? ModelNames::StyleTTS2::bertT128File : ModelNames::StyleTTS2::fusedDiffusionSamplerT128File;
    case 256:
      return bert ? ModelNames::StyleTTS2::bertT256File : ModelNames::StyleTTS2::fusedDiffusionSamplerT256File;
    default:
      return {};
  }
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

korvello::Task<void> StyleTTS2ModelStore::loadIfNeeded() {
  co_await korvello::hopTo(executor());
  // The eight defaults, in loading order, with their stage's compute units.
  struct DefaultModel {
    // A pointer to member lets the completeness check and the loading loop share one table. A
    // model added here also needs its reset in unload(), or it would survive there.
    ModelPointer StyleTTS2ModelStore::* field;
    std::string_view file;
    MLComputeUnits units;
  };
  static constexpr std::array<DefaultModel, 8> defaults{{
      {&StyleTTS2ModelStore::textEncoderModel_, ModelNames::StyleTTS2::textEncoderFile, MLComputeUnits::cpuOnly},
      {&StyleTTS2ModelStore::bertModel_, ModelNames::StyleTTS2::bertFile, MLComputeUnits::all},
      {&StyleTTS2ModelStore::refEncoderModel_, ModelNames::StyleTTS2::refEncoderFile, MLComputeUnits::cpuAndGPU},
      {&StyleTTS2ModelStore::fusedDiffusionSamplerModel_, ModelNames::StyleTTS2::fusedDiffusionSamplerFile,
       MLComputeUnits::all},
      {&StyleTTS2ModelStore::durationPredictorModel_, ModelNames::StyleTTS2::durationPredictorFile,
       MLComputeUnits::cpuOnly},
      {&StyleTTS2ModelStore::fusedF0nHarSourceModel_, ModelNames::StyleTTS2::fusedF0nHarSourceFile,
       MLComputeUnits::cpuOnly},
      {&StyleTTS2ModelStore::decoderPreModel_, ModelNames::StyleTTS2::decoderPreFile,
       MLComputeUnits::cpuAndNeuralAccelerator},
      {&StyleTTS2ModelStore::decoderUpsampleModel_, ModelNames::StyleTTS2::decoderUpsampleFile,
       MLComputeUnits::cpuOnly},
  }};
  const auto allLoaded = [this] {
    for (const DefaultModel& model : defaults) {
      if (!(this->*model.field)) return false;
    }
    return true;
  };
  if (allLoaded()) co_return;

  korvello::Task<fs::path> ensuring = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, nullptr);
  const fs::path repo = co_await std::move(ensuring);
  // Back on the executor before any field is touched, wherever the download finished.
  co_await korvello::hopTo(executor());
  // Stored before the models load, so the folder is known to bucketModel() and repoDir() even if a
  // load below throws.
  repoDirectory_ = repo;
  // Another load may have finished during the download.
  if (allLoaded()) co_return;

  logger_.info("Loading StyleTTS2 models from " + repo.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  // Nothing in this loop suspends, so two overlapping calls cannot both load the same field. If
  // loadModel() throws, the fields already set stay set.
  for (const DefaultModel& model : defaults) {
    // A load that failed part-way keeps what it loaded; only the rest is loaded now.
    if (this->*model.field) continue;
    this->*model.field = loadModel(repo, std::string(model.file), model.units);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger_.info(fmt::format("StyleTTS2 default models loaded in {:.2f}s", seconds));
}

namespace {

// Returns a copy of the pointer, so a caller's model stays alive after unload() has reset the
// field.
StyleTTS2ModelStore::ModelPointer styleTTS2Loaded(const StyleTTS2ModelStore::ModelPointer& model) {
  if (!model) throw StyleTTS2Error::notInitialized();
  return model;
}

}  // namespace

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::textEncoder() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(textEncoderModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::bert() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(bertModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::refEncoder() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(refEncoderModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::fusedDiffusionSampler() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(fusedDiffusionSamplerModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::durationPredictor() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(durationPredictorModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::fusedF0nHarSource() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(fusedF0nHarSourceModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::decoderPre() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(decoderPreModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::decoderUpsample() {
  co_await korvello::hopTo(executor());
  co_return styleTTS2Loaded(decoderUpsampleModel_);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::bertModel(int tokenCount) {
  return bucketModel(BucketKind::bert, tokenCount);
}

korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::samplerModel(int tokenCount) {
  return bucketModel(BucketKind::sampler, tokenCount);
}

// Serves both model kinds: counts within the default size use the default model, larger ones look
// in the kind's map, and only a miss there leads to a download and a load.
korvello::Task<StyleTTS2ModelStore::ModelPointer> StyleTTS2ModelStore::bucketModel(BucketKind kind, int tokenCount) {
  co_await korvello::hopTo(executor());
  const bool isBert = kind == BucketKind::bert;
  // This limit lies below the smallest bucket: 57 tokens use the default model and 58 the 64-token
  // bucket, although resolveBucket() answers 64 for both.
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
    co_return styleTTS2Loaded(isBert ? bertModel_ : fusedDiffusionSamplerModel_);
  }
  const std::optional<int> bucket = styleTTS2BucketFor(tokenCount);
  if (!bucket) throw StyleTTS2Error::noBucketAvailable(tokenCount);
  // Refers to the member map itself, so it stays valid across the suspension below. An iterator or
  // lookup result might not, which is why the search is repeated afterwards.
  std::map<int, ModelPointer>& models = isBert ? bucketBertModels_ : bucketSamplerModels_;
  // Looked up before the folder is required, so a cached bucket needs neither folder nor download.
  if (auto found = models.find(*bucket); found != models.end()) co_return found->second;
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  // Copied, so that a loadIfNeeded() running during the suspension cannot change the path under
  // this request.
  const fs::path repo = *repoDirectory_;

  korvello::Task<void> ensuring = StyleTTS2ResourceDownloader::ensureBucket(*bucket, repo);
  co_await std::move(ensuring);
  co_await korvello::hopTo(executor());
  // A request that overlapped this one's download may have loaded the
  // bucket already: the model in the map is the one every caller gets.
  if (auto found = models.find(*bucket); found != models.end()) co_return found->second;

  const std::string_view file = styleTTS2BucketFile(isBert, *bucket);
  // Must come before loadModel(): joined with an empty name, the location would be the folder
  // itself, which passes the existence check.
  if (file.empty()) throw StyleTTS2Error::noBucketAvailable(*bucket);
  // Loaded without a suspension, so nothing else reaches the map meanwhile.
  ModelPointer model = loadModel(repo, std::string(file), MLComputeUnits::all);
  models.emplace(*bucket, model);
  co_return model;
}

// Pure arithmetic on the count: it works before anything is loaded and takes no account of the
// default model's own range.
korvello::Task<int> StyleTTS2ModelStore::resolveBucket(int tokenCount) {
  co_await korvello::hopTo(executor());
  const std::optional<int> bucket = styleTTS2BucketFor(tokenCount);
  if (!bucket) throw StyleTTS2Error::noBucketAvailable(tokenCount);
  co_return *bucket;
}

korvello::Task<fs::path> StyleTTS2ModelStore::repoDir() {
  co_await korvello::hopTo(executor());
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  co_return *repoDirectory_;
}

// Because repoDirectory_ is kept, a bucket above the default size can still be loaded afterwards,
// while the default getters throw until loadIfNeeded() runs again. A bucket request suspended in
// its download during this call still adds its model to the map when it resumes.
korvello::Task<void> StyleTTS2ModelStore::unload() {
  co_await korvello::hopTo(executor());
  textEncoderModel_.reset();
  bertModel_.reset();
  refEncoderModel_.reset();
  fusedDiffusionSamplerModel_.reset();
  durationPredictorModel_.reset();
  fusedF0nHarSourceModel_.reset();
  decoderPreModel_.reset();
  decoderUpsampleModel_.reset();
  bucketBertModels_.clear();
  bucketSamplerModels_.clear();
}

// Only a cpuOnly preference overrides the stage. With another preference each stage keeps the
// units it was given in the table or by bucketModel().
korvello::MLModelConfiguration StyleTTS2ModelStore::configurationFor(MLComputeUnits stageUnits) const {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : stageUnits;
  return configuration;
}

StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::loadModel(const fs::path& folder, const std::string& name,
                                                                 MLComputeUnits stageUnits) const {
  const korvello::MLModelConfiguration configuration = configurationFor(stageUnits);
  const fs::path location = folder / name;
  // Checked before loading so that an absent file is reported as modelFileNotFound and not as a
  // corrupted model.
  if (!korvello::pathExists(location.string())) throw StyleTTS2Error::modelFileNotFound(name);
  ModelPointer model;
  // Only MLModelError is translated, keeping its text as the detail; other exceptions pass through
  // unchanged.
  try {
    model = korvello::MLModel::load(location, configuration);
  } catch (const korvello::MLModelError& error) {
    throw StyleTTS2Error::corruptedModel(name, error.what());
  }
  logger_.info("Loaded " + name);
  return model;
}

}  // namespace sondrel

/*
 * Loads an LS-EEND model bundle, from disk or through the model hub, and runs predictions on it.
 * Loading reads and validates the configuration stored in the bundle, which then fixes the shape
 * used to read the results. A prediction writes into the arrays bound by its LSEENDInput, and the
 * rows after the warm-up are copied out as a flat vector. The hub path downloads only when the
 * cached bundle is incomplete and allows one fresh download after a failed load.
 */
#include "libs/sondrel/diarization/lseend/lseend_model.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/diarization/lseend/lseend_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

const AppLogger& lseendModelLogger() {
  static const AppLogger logger("LS-EEND Model");
  return logger;
}

LSEENDMetadata lseendMetadataOf(const korvello::MLModel& model) {
  const auto& entries = model.modelDescription().creatorDefinedMetadata;
  const auto config = entries.find("config");
  if (config == entries.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
  LSEENDMetadata metadata = LSEENDMetadata::decodeBundleConfig(config->second);
  metadata.validate();
  return metadata;
}

// Present with its model inside and no unfinished file.
bool lseendBundleComplete(const fs::path& location) {
  return ModelHub::missingOrIncompleteFiles(location.parent_path(), {location.filename().string()}).empty();
}

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// across the suspension.
korvello::Task<void> lseendFetch(Repo repo, std::string relativePath, fs::path repositoryDirectory,
                                 ProgressHandler progressHandler) {
  korvello::Task<void> downloading = ModelHub::download(repo, std::move(relativePath), std::move(repositoryDirectory),
                                                        DownloadConfig::defaultConfig(), std::move(progressHandler), {});
  co_await std::move(downloading);
}

}  // namespace

std::vector<float> readLSEENDProbabilities(const korvello::MLMultiArray& probs, std::int64_t warmupFrames,
                                           std::int64_t chunkSize, std::int64_t maxSpeakers) {
  // A negative warm-up would read before the buffer.
  const std::int64_t first = std::max<std::int64_t>(0, warmupFrames);
  // Ten frames with a warm-up of 2 leave 8 rows; a warm-up of 10 or more leaves none, and the
  // result is empty.
  const std::int64_t rows = chunkSize - first;
  if (rows < 1 || maxSpeakers < 1) return {};
  const auto& strides = probs.strides();
  // Each row is copied as one block, which is correct only if neighbouring speakers are adjacent
  // in memory.
  if (strides.size() < 2 || strides.back() != 1) {
    throw LSEENDError::inferenceFailed(
        fmt::format("Probs innermost stride must be 1. The model produced strides: [{}].", fmt::join(strides, ", ")));
  }
  // Rows may be padded, so the source steps by the stride while the output is packed. With 4
  // speakers and a stride of 16, frame 2 starts at float 32 and four floats are copied.
  const std::int64_t frameStride = strides[strides.size() - 2];
  const auto* base = static_cast<const float*>(probs.dataPointer());
  std::vector<float> out(static_cast<std::size_t>(rows * maxSpeakers));
  for (std::int64_t r = 0; r < rows; ++r) {
    std::memcpy(out.data() + r * maxSpeakers, base + (first + r) * frameStride,
                static_cast<std::size_t>(maxSpeakers) * sizeof(float));
  }
  return out;
}

LSEENDModel::LSEENDModel(const fs::path& modelURL, korvello::MLComputeUnits computeUnits) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto model = korvello::MLModel::load(modelURL, configuration);
  // A missing or invalid configuration throws here, so a constructed model has metadata that
  // passed validation.
  metadata_ = lseendMetadataOf(*model);
  model_ = std::move(model);
}

std::vector<float> LSEENDModel::predict(const LSEENDInput& input) const {
  // The lock is held until the probabilities are copied, so another call on this model with the
  // same input cannot overwrite them first. Although the input is const, the prediction changes
  // the contents of its state and output arrays.
  std::lock_guard guard(lock_);
  model_->prediction(input, input.predictionOptions());
  return readLSEENDProbabilities(*input.outputProbs(), input.warmupFrames(), metadata_.chunkSize,
                                 metadata_.maxSpeakers);
}

korvello::Task<std::shared_ptr<LSEENDModel>> LSEENDModel::loadFromModelHub(ModelNames::LSEEND::Variant variant,
                                                                            ModelNames::LSEEND::StepSize stepSize,
                                                                            std::optional<fs::path> cacheDirectory,
                                                                            korvello::MLComputeUnits computeUnits,
                                                                            ProgressHandler progressHandler) {
  const fs::path base = cacheDirectory ? *cacheDirectory : defaultModelsRootDirectory();
  fs::create_directories(base);
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
  const auto sub = subPath(repo);
  // Some repositories keep their bundles in a subfolder, which becomes part of both the hub path
  // and the local path.
  const std::string relativePath = sub ? std::string(*sub) + "/" + fileName : fileName;
  const fs::path repositoryDirectory = base / folderName(repo);
  const fs::path location = repositoryDirectory / relativePath;

  // Unfinished bundles count as missing, so an interrupted transfer resumes.
  if (!lseendBundleComplete(location)) {
    lseendModelLogger().info("Models not found in cache at " + location.string() + "; downloading " + relativePath +
                             "\u2026");
    // The arguments are passed as copies rather than moved, because the recovery below may need
    // them again.
    co_await lseendFetch(repo, relativePath, repositoryDirectory, progressHandler);
  }
  // Catches a download that finished without delivering the bundle, before the loader is asked to
  // open it.
  if (!fs::exists(location)) {
    throw LSEENDError::initializationFailed("hub download completed but mlmodelc missing at " + location.string() +
                                            ". " + "Expected hub path: " + fileName);
  }
  // The exception is stored because co_await is not allowed inside a catch handler, so the second
  // download has to happen after the block.
  std::exception_ptr firstError;
  try {
    co_return std::make_shared<LSEENDModel>(location, computeUnits);
  } catch (...) {
    firstError = std::current_exception();
  }
  // One recovery: the bundle's own folder is fetched afresh.
  if (!ModelHub::detail::prepareRetryAfterFirstFailure(firstError, location)) std::rethrow_exception(firstError);
  co_await lseendFetch(repo, relativePath, repositoryDirectory, progressHandler);
  // A second failure is not caught and reaches the caller.
  co_return std::make_shared<LSEENDModel>(location, computeUnits);
}

}  // namespace sondrel

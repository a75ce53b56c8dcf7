// `LSEENDModel`: a loaded LS-EEND model bundle with the configuration its
// metadata carries, and its prediction step: the probabilities land in the
// input's "probs" buffer and the new state in the input's own state arrays.
//
//   auto model = co_await LSEENDModel::loadFromModelHub(Variant::dihard3, StepSize::step100ms);
//   std::vector<float> probs = model->predict(input);  // frame-major, maxSpeakers per frame
//
// A bundle is fetched into "<models root>/ls-eend/<variant>/optimized/<variant>/<step>/..." when
// it is missing or incomplete; a bundle that fails to load is fetched again
// once, except offline, on cancellation and after transient network errors.
//
// Thread rule: immutable after loading; predictions of one model are
// serialized on its own lock, so pipelines may share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/diarization/lseend/lseend_input.h"
#include "libs/sondrel/diarization/lseend/lseend_metadata.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/sortformer_selectors.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// `chunkSize` − `warmupFrames` rows of `maxSpeakers` values from the
// probability buffer, starting at row `warmupFrames` (a negative one counts
// as 0), each row read at its own stride. Empty for no rows or no speakers.
// Throws LSEENDError::inferenceFailed "Probs innermost stride must be 1.
// The model produced strides: [a, b, c]." for a buffer whose innermost
// stride is not 1 or that has fewer than two dimensions.
std::vector<float> readLSEENDProbabilities(const korvello::MLMultiArray& probs, std::int64_t warmupFrames,
                                           std::int64_t chunkSize, std::int64_t maxSpeakers);

class LSEENDModel {
public:
  // Throws the loader's errors, LSEENDError::initializationFailed "No
  // `config` found in model metadata", the configuration's JsonError, or
  // its validation error.
  LSEENDModel(const std::filesystem::path& modelURL, korvello::MLComputeUnits computeUnits);
  LSEENDModel(const LSEENDModel&) = delete;
  LSEENDModel& operator=(const LSEENDModel&) = delete;

  const LSEENDMetadata& metadata() const { return metadata_; }

  // One chunk; the prediction's errors pass through as the runtime reported them.
  std::vector<float> predict(const LSEENDInput& input) const;

  // The bundle in the local cache, fetched first when missing or
  // incomplete. Throws the hub's errors, or
  // LSEENDError::initializationFailed "hub download completed but mlmodelc
  // missing at <path>. Expected hub path: <step>/<file>".
  static korvello::Task<std::shared_ptr<LSEENDModel>> loadFromModelHub(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuOnly, ProgressHandler progressHandler = {});

  // The prediction lock, for tests that show each model has its own.
  std::mutex& TEST_lock() const { return lock_; }

private:
  LSEENDMetadata metadata_;
  std::shared_ptr<const korvello::MLModel> model_;
  mutable std::mutex lock_;
};

}  // namespace sondrel

// A loaded model, run by ONNX Runtime. A "<name>.mlmodelc" folder holds the model as "model.onnx"; a path
// to an ".onnx" file is accepted as well.
//
//   auto model = MLModel::load(dir / "Encoder.mlmodelc");
//   MLDictionaryFeatureProvider input({{"audio", MLFeatureValue::multiArray(samples)}});
//   auto output = model->prediction(input);
//
// A file listed in the table of known interfaces (ml_model_interfaces.h) is
// shown under the table's names. A model may also be code rather than a
// graph (`computed`), behind the same description and checks.
//
// A stateful model (see ml_model_description.h) predicts with a state it made
// (`makeState()`), which the prediction reads and replaces.
//
// Immutable after loading and shareable: predictions may run on any number of
// threads at once. Every failure is an MLModelError; inputs are checked
// against the model description before the runtime sees them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model_configuration.h"
#include "platform/mlmodel/ml_model_description.h"
#include "platform/mlmodel/ml_model_error.h"
#include "platform/mlmodel/ml_state.h"

namespace korvello {

// The prediction of a model made of code. Called on any thread, possibly
// several at once; must not keep the inputs.
class MLModelComputation {
public:
  virtual ~MLModelComputation() = default;
  // `inputs` holds every described input, already checked against the
  // description and contiguous, and each state S under its name. Returns
  // every described output and, for each state S, the next one as "S_out".
  virtual std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const = 0;
};

class MLModel : public std::enable_shared_from_this<MLModel> {
public:
  // Throws MLModelError: modelNotFound when the folder or its "model.onnx"
  // (or the configuration's "<function>.onnx") is missing, invalidModel when the runtime cannot load it or it uses an
  // element type that multi-arrays cannot hold. A file of a size the
  // interface table knows is read for its hash through `fileSystem`.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& url,
                                       const MLModelConfiguration& configuration = {},
                                       const std::shared_ptr<DurableFileSystem>& fileSystem =
                                           DurableFileSystem::production());
  // The same on a thread of its own.
  static std::future<std::shared_ptr<MLModel>> loadAsync(std::filesystem::path url,
                                                         MLModelConfiguration configuration = {});

  // Compiles a model package for loading: a ".mlpackage" folder holding
  // "model.onnx" is already in the form `load` reads, so its compiled model
  // is the package itself, and nothing is written. Anything else throws
  // MLModelError (invalidModel).
  static std::filesystem::path compileModel(const std::filesystem::path& url);

  // A model whose predictions are the computation's, checked against the
  // description. Models of one computation loaded with a function name are
  // the functions of one multifunction model.
  static std::shared_ptr<MLModel> computed(MLModelDescription description,
                                           std::shared_ptr<const MLModelComputation> computation,
                                           const MLModelConfiguration& configuration = {});

  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  const MLModelDescription& modelDescription() const { return description_; }
  const MLModelConfiguration& configuration() const { return configuration_; }

  // Runs the model once. Outputs are arrays over the runtime's memory (no
  // copy), or the option's output backings.
  std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options = {}) const;

  // A new state of this model, every array zero. Throws MLModelError
  // (invalidModel) for a model that lists no state.
  std::shared_ptr<MLState> makeState() const;

  // Runs the model once with the state, which it reads and replaces; the
  // only form a stateful model accepts. Throws MLModelError (invalidModel)
  // for a state another model made, unless another function of the same
  // multifunction folder made it and the state descriptions are equal. Waits while another prediction uses the
  // state.
  std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options = {}) const;

  // The same on a thread of its own; the input stays alive until it ends. An
  // error is delivered through the future.
  std::future<std::unique_ptr<MLFeatureProvider>> predictionAsync(
      std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options = {}) const;

  // The same on the calling task, stopped by the task's cancellation: the
  // runtime is told to end the run, and the run ends with CancellationError
  // (also when the task was cancelled before it began). The prediction runs
  // on the awaiting thread; `input` must outlive the `co_await`.
  Task<std::unique_ptr<MLFeatureProvider>> cancellablePrediction(const MLFeatureProvider& input,
                                                                 MLPredictionOptions options = {}) const;
  // With a state, which must outlive the `co_await` too. A cancelled run
  // leaves the state as it was.
  Task<std::unique_ptr<MLFeatureProvider>> cancellablePrediction(const MLFeatureProvider& input, MLState& state,
                                                                 MLPredictionOptions options = {}) const;

  // One prediction per item, in order; the first failure ends the batch.
  std::unique_ptr<MLBatchProvider> predictions(const MLBatchProvider& batch,
                                               const MLPredictionOptions& options = {}) const;

  // Predictions of every model of the process so far, so tests count runs
  // without faking the runtime.
  static std::int64_t TEST_predictionCount() { return predictionCounter().load(); }

private:
  static std::atomic<std::int64_t>& predictionCounter();
  struct Impl;
  struct RunTermination;
  std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, const MLPredictionOptions& options,
                                             RunTermination* termination, MLState* state) const;
  Task<std::unique_ptr<MLFeatureProvider>> cancellableRun(const MLFeatureProvider& input, MLPredictionOptions options,
                                                          MLState* state) const;
  MLModel(std::unique_ptr<Impl> impl, MLModelDescription description, MLModelConfiguration configuration);
  static bool stateFits(const MLState& state, const MLModelDescription& description);

  std::unique_ptr<Impl> impl_;
  MLModelDescription description_;
  MLModelConfiguration configuration_;
  // Tells this model's states from other models' ones.
  std::uint64_t identity_;
  // What this model's states carry: its own identity, or the one the
  // functions of its multifunction folder share.
  std::uint64_t stateIdentity_;
};

}  // namespace korvello

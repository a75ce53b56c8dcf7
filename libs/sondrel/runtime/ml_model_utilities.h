// Small model helpers: the library's default model configuration, an
// awaitable prediction, a cancellable one whose failures become the
// caller's error, filling an array with one number and touching an
// array's memory before a prediction reads it.
//
// Compute units are recorded in the configuration and logged by the loaders;
// every model runs on the processor here. Any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

namespace MLModelConfigurationUtils {

// The given compute units, low-precision accumulation allowed.
korvello::MLModelConfiguration defaultConfiguration(korvello::MLComputeUnits computeUnits);

}  // namespace MLModelConfigurationUtils

// "<name>.mlmodelc" in the folder, else "<name>.mlpackage" compiled wherever
// the compiler leaves it (nothing moves into the folder); null when the
// folder holds neither. Load errors pass through.
std::shared_ptr<korvello::MLModel> loadCompiledOrPackagedModel(const std::filesystem::path& folder,
                                                               std::string_view name,
                                                               const korvello::MLModelConfiguration& configuration);

// Runs one prediction off the caller's executor and returns its output;
// errors pass through. The model and the input must outlive the await.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> compatPrediction(
    const korvello::MLModel& model, const korvello::MLFeatureProvider& input,
    korvello::MLPredictionOptions options = {});
// The same with the model's state, which must outlive the await as well.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> compatPrediction(
    const korvello::MLModel& model, const korvello::MLFeatureProvider& input, korvello::MLState& state,
    korvello::MLPredictionOptions options = {});

// The model's cancellable prediction. A cancellation passes unchanged; any
// other failure, and a prediction that gives no output, is thrown as
// `failed(text)`: the error's text, or "prediction gave no result". The
// model and the input must outlive the await.
template <class Failed>
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> cancellablePredictionOr(
    const korvello::MLModel& model, const korvello::MLFeatureProvider& input, Failed failed) {
  std::unique_ptr<korvello::MLFeatureProvider> output;
  std::string failure;
  try {
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = model.cancellablePrediction(input);
    output = co_await std::move(running);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!output) throw failed(failure.empty() ? std::string("prediction gave no result") : std::move(failure));
  co_return output;
}

// Writes the number into the first element-count elements of the array's
// memory: as a float for float32, truncated for int32; other types are left alone.
void fill(korvello::MLMultiArray& array, double value);

// Reads the first and the last element so their pages are resident; nothing else.
void prefetchArrayMemory(const korvello::MLMultiArray& array);

}  // namespace sondrel

// Small model helpers: the library's default model configuration, an
// awaitable prediction, filling an array with one number and touching an
// array's memory before a prediction reads it.
//
// Compute units are recorded in the configuration and logged by the loaders;
// every model runs on the processor here. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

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

// Writes the number into the first element-count elements of the array's
// memory: as a float for float32, truncated for int32; other types are left alone.
void fill(korvello::MLMultiArray& array, double value);

// Reads the first and the last element so their pages are resident; nothing else.
void prefetchArrayMemory(const korvello::MLMultiArray& array);

}  // namespace sondrel

// Finding a named model in a model folder, reading a loaded model's input
// and output shapes, the loading interface of a component that owns one
// model, asynchronous prediction, and the text forms of the compute units.
//
// Two layouts are recognised for a model <name> in a folder: the compiled
// model "<name>.mlmodelc" directly in the folder (preferred), and the
// model package's model file "<name>.mlpackage/Data/com.apple.CoreML/
// model.mlmodel" (the package path keeps the other platform's spelling: it is
// a file layout). Nothing here compiles or loads a model; callers load the
// path they receive and report a missing model themselves.
//
// Stateless; any thread. The location functions never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "platform/mlmodel/ml_model.h"

namespace brintholm {

struct ModelUtilities {
  // The package's model file when it exists and the compiled model does not;
  // else the compiled model's path, whether or not it exists.
  static std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name);
  // With `recursive`: the compiled model directly in the folder, else the
  // first "<name>.mlmodelc" found walking the tree depth-first (packages are
  // not searched), else the compiled path that does not exist.
  static std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name,
                                              bool recursive);
  // The first compiled model in the folder, else the model file of the first
  // package, else nothing (also for a folder that cannot be listed).
  static std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

  // The shape of a multi-array input or output; nothing for a missing model,
  // name or constraint.
  static std::optional<std::vector<std::int64_t>> getModelInputShape(const korvello::MLModel* model,
                                                                     std::string_view name);
  static std::optional<std::vector<std::int64_t>> getModelOutputShape(const korvello::MLModel* model,
                                                                      std::string_view name);
  // One entry of that shape; nothing for a position outside it.
  static std::optional<std::int64_t> getModelInputDimension(const korvello::MLModel* model, std::string_view name,
                                                            std::int64_t position);
  static std::optional<std::int64_t> getModelOutputDimension(const korvello::MLModel* model, std::string_view name,
                                                             std::int64_t position);
};

// A component that owns one model and can load and unload it. Whoever
// implements it says where its members run.
class MLModelLoading {
public:
  virtual ~MLModelLoading() = default;
  // `prewarmMode` asks for a load that only prepares the model, not one for use.
  virtual korvello::Task<void> loadModel(std::filesystem::path url, korvello::MLComputeUnits computeUnits,
                                         bool prewarmMode) = 0;
  virtual void unloadModel() = 0;
  korvello::Task<void> loadModel(std::filesystem::path url, korvello::MLComputeUnits computeUnits) {
    return loadModel(std::move(url), computeUnits, false);
  }
};

// Runs `model.predictionAsync` and awaits its result without holding the
// caller's executor; the model's error reaches the caller unchanged. The
// model must outlive the await.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> asyncPrediction(
    const korvello::MLModel& model, std::shared_ptr<const korvello::MLFeatureProvider> input,
    korvello::MLPredictionOptions options = {});

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralAccelerator", else "unknown".
std::string_view description(korvello::MLComputeUnits units);
// "CPU", "GPU", "All", "Neural Accelerator", else "Unknown".
std::string_view displayName(korvello::MLComputeUnits units);

}  // namespace brintholm

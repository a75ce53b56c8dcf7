/*
 * Locates model files by building the expected paths and probing the file system, and reads shapes
 * out of a loaded model's description. The location functions use the error_code forms of the file
 * system calls, so a failed probe becomes a fallback path or an empty result. The shape getters go
 * through shapeOf(), and the dimension getters pick one number from that shape with entry().
 * asyncPrediction() moves the wait for a prediction off the caller's executor.
 */
#include "libs/brintholm_core/model_utilities.h"

#include <system_error>

#include "core/concurrency/run_blocking.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageModelFile = "Data/com.apple.CoreML/model.mlmodel";

fs::path compiledURL(const fs::path& folder, std::string_view name) {
  // The suffix is appended to the name, not set with replace_extension(), so a dotted name keeps
  // its dots: "a.b" gives "a.b.mlmodelc".
  return folder / (std::string(name) + ".mlmodelc");
}

fs::path packageURL(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".mlpackage") / kPackageModelFile;
}

// An error while probing, such as a denied permission, reads as "does not exist".
bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Gives nothing for an unknown name, for a feature that is not a multi-array, and for a
// multi-array without a constraint. The shape is returned as a copy, so it does not depend on the
// model's lifetime.
std::optional<std::vector<std::int64_t>> shapeOf(
    const std::map<std::string, korvello::MLFeatureDescription, std::less<>>& descriptions, std::string_view name) {
  const auto it = descriptions.find(name);
  if (it == descriptions.end()) return std::nullopt;
  const auto& feature = it->second;
  if (feature.type != korvello::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
  return feature.multiArrayConstraint->shape;
}

std::optional<std::int64_t> entry(const std::optional<std::vector<std::int64_t>>& shape, std::int64_t position) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index. For the
  // shape {1, 80, 3000}, position 1 gives 80, while 3 and -1 give nothing.
  if (!shape || position < 0 || position >= static_cast<std::int64_t>(shape->size())) return std::nullopt;
  return (*shape)[static_cast<std::size_t>(position)];
}

}  // namespace

fs::path ModelUtilities::detectModelURL(const fs::path& folder, std::string_view name) {
  const fs::path compiled = compiledURL(folder, name);
  const fs::path package = packageURL(folder, name);
  // The package is chosen only when it is the sole one present. With both or neither there, the
  // compiled path is returned.
  if (pathExists(package) && !pathExists(compiled)) return package;
  return compiled;
}

fs::path ModelUtilities::detectModelURL(const fs::path& folder, std::string_view name, bool recursive) {
  if (!recursive) return detectModelURL(folder, name);
  const fs::path compiled = compiledURL(folder, name);
  // A model directly in the folder wins over deeper ones and saves the walk.
  if (pathExists(compiled)) return compiled;
  const std::string wanted = std::string(name) + ".mlmodelc";
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened gives the same answer as a search without a match.
  if (ec) return compiled;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    // Unreadable folders are skipped by the iterator; any other failure ends the walk.
    if (ec) break;
    // Compares the whole file name, so a search for "enc" does not stop at "encoder.mlmodelc".
    if (it->path().filename() == wanted) return it->path();
  }
  return compiled;
}

std::optional<fs::path> ModelUtilities::detectModelURL(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> firstPackage;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& path = it->path();
    // Directory order is unspecified, so with several compiled models the one returned depends on
    // the file system.
    if (path.extension() == ".mlmodelc") return path;
    // Only remembered, because a compiled model may still follow and takes precedence. The model
    // file inside the package is not checked for existence.
    if (path.extension() == ".mlpackage" && !firstPackage) firstPackage = path / kPackageModelFile;
  }
  return firstPackage;
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelInputShape(const korvello::MLModel* model,
                                                                            std::string_view name) {
  if (!model) return std::nullopt;
  return shapeOf(model->modelDescription().inputDescriptionsByName, name);
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelOutputShape(const korvello::MLModel* model,
                                                                             std::string_view name) {
  if (!model) return std::nullopt;
  return shapeOf(model->modelDescription().outputDescriptionsByName, name);
}

std::optional<std::int64_t> ModelUtilities::getModelInputDimension(const korvello::MLModel* model,
                                                                   std::string_view name, std::int64_t position) {
  return entry(getModelInputShape(model, name), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimension(const korvello::MLModel* model,
                                                                    std::string_view name, std::int64_t position) {
  return entry(getModelOutputShape(model, name), position);
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> asyncPrediction(
    const korvello::MLModel& model, std::shared_ptr<const korvello::MLFeatureProvider> input,
    korvello::MLPredictionOptions options) {
  // The future lives in the coroutine frame, which stays alive while suspended, so the lambda
  // below may hold it by reference.
  auto future = model.predictionAsync(std::move(input), std::move(options));
  // The wait happens on the blocking pool, so the caller's executor stays free.
  co_return co_await korvello::runBlocking([&future] { return future.get(); });
}

std::string_view description(korvello::MLComputeUnits units) {
  switch (units) {
    case korvello::MLComputeUnits::cpuOnly: return "cpuOnly";
    case korvello::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case korvello::MLComputeUnits::all: return "all";
    case korvello::MLComputeUnits::cpuAndNeuralAccelerator: return "cpuAndNeuralAccelerator";
  }
  // Covers a value outside the enumerators; the switch has no default, which lets compilers warn
  // about an unhandled one.
  return "unknown";
}

// The shorter form for display: cpuAndGPU reads "GPU" and leaves out the CPU share that
// description() spells out.
std::string_view displayName(korvello::MLComputeUnits units) {
  switch (units) {
    case korvello::MLComputeUnits::cpuOnly: return "CPU";
    case korvello::MLComputeUnits::cpuAndGPU: return "GPU";
    case korvello::MLComputeUnits::all: return "All";
    case korvello::MLComputeUnits::cpuAndNeuralAccelerator: return "Neural Accelerator";
  }
  return "Unknown";
}

}  // namespace brintholm

/*
 * Wraps the model interface for the rest of the library: it builds a configuration, loads a model
 * from a folder, runs predictions away from the caller's executor, and fills or touches array
 * memory. Loading prefers the compiled form and compiles a package only when that form is absent.
 * Both prediction overloads pass the blocking call to runBlocking and suspend until it ends. No
 * state is kept between calls.
 */
#include "libs/sondrel/runtime/ml_model_utilities.h"

#include <algorithm>
#include <cmath>

#include "core/concurrency/run_blocking.h"

namespace sondrel {

namespace MLModelConfigurationUtils {

korvello::MLModelConfiguration defaultConfiguration(korvello::MLComputeUnits computeUnits) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

}  // namespace MLModelConfigurationUtils

std::shared_ptr<korvello::MLModel> loadCompiledOrPackagedModel(const std::filesystem::path& folder,
                                                               std::string_view name,
                                                               const korvello::MLModelConfiguration& configuration) {
  // With an error code, exists() answers false instead of throwing when a path cannot be examined,
  // so such a failure moves on to the next form and finally to null.
  std::error_code ec;
  const std::filesystem::path compiled = folder / (std::string(name) + ".mlmodelc");
  if (std::filesystem::exists(compiled, ec)) return korvello::MLModel::load(compiled, configuration);
  const std::filesystem::path package = folder / (std::string(name) + ".mlpackage");
  if (std::filesystem::exists(package, ec)) {
    // The compiled result is not remembered here, so each call that finds only a package compiles
    // it again.
    return korvello::MLModel::load(korvello::MLModel::compileModel(package), configuration);
  }
  return nullptr;
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> compatPrediction(const korvello::MLModel& model,
                                                                             const korvello::MLFeatureProvider& input,
                                                                             korvello::MLPredictionOptions options) {
  // Capturing by reference works because this coroutine stays suspended, with its options alive in
  // the frame, until the blocking call ends.
  co_return co_await korvello::runBlocking([&] { return model.prediction(input, options); });
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> compatPrediction(const korvello::MLModel& model,
                                                                             const korvello::MLFeatureProvider& input,
                                                                             korvello::MLState& state,
                                                                             korvello::MLPredictionOptions options) {
  co_return co_await korvello::runBlocking([&] { return model.prediction(input, state, options); });
}

void fill(korvello::MLMultiArray& array, double value) {
  // The fill covers this many consecutive elements from the data pointer and does not consult the
  // strides.
  const auto count = static_cast<std::size_t>(array.count());
  switch (array.dataType()) {
    case korvello::MLMultiArrayDataType::float32: {
      auto* data = static_cast<float*>(array.dataPointer());
      std::fill(data, data + count, static_cast<float>(value));
      break;
    }
    case korvello::MLMultiArrayDataType::int32: {
      auto* data = static_cast<std::int32_t*>(array.dataPointer());
      // Out-of-range numbers saturate instead of being undefined.
      const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, -2147483648.0, 2147483647.0);
      // The cast drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2. A value of 3e9
      // arrives here as 2147483647, and NaN as 0.
      std::fill(data, data + count, static_cast<std::int32_t>(clamped));
      break;
    }
    case korvello::MLMultiArrayDataType::float64: {
      auto* data = static_cast<double*>(array.dataPointer());
      std::fill(data, data + count, value);
      break;
    }
    // These types keep their contents, and the caller gets no error.
    case korvello::MLMultiArrayDataType::float16:
    case korvello::MLMultiArrayDataType::int8: break;
  }
}

void prefetchArrayMemory(const korvello::MLMultiArray& array) {
  // An empty array has no first element, and its last index would be -1.
  if (array.count() == 0) return;
  // Volatile keeps the compiler from dropping reads whose values are not used.
  volatile float first = array.floatValue(0);
  volatile float last = array.floatValue(array.count() - 1);
  (void)first;
  (void)last;
}

}  // namespace sondrel

// How a model is loaded and how one prediction runs. Plain values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {

// Where a model may run. Everything runs on the processor here; the choice is
// kept so that callers can read back and log what they asked for.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralAccelerator = 3 };

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // Threads one prediction may use, at most the processors this process may
  // use; unset shares the process's one pool, a thread per such processor.
  // Small models that predict often run fastest on one.
  std::optional<int> threadCount;
  // The function of a multifunction model to load: its folder holds
  // "<function>.onnx" per function. Unset loads "model.onnx".
  std::optional<std::string> functionName;
};

struct MLPredictionOptions {
  // Arrays the named outputs are written into instead of new ones. Each must
  // be of the output's type and exactly its shape. A strided backing, or one
  // sharing memory with an input, gets its values after the run, so every
  // input is read before any output is written.
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> outputBackings;
};

}  // namespace korvello

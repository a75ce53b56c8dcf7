// `Diarizer`: the interface every diarization back end implements (the
// facade holds one), and `TessivaneModels`, the descriptions of a loaded
// model set.
//
// Thread rule: implementations say where their members run; `diarize` may
// call the progress callback from another executor, so the callback must be
// safe to call concurrently. Ownership rule: the samples passed to
// `diarize` must stay alive until the returned task ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/progress.h"
#include "libs/brintholm_core/model_downloader.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/tessivane/configuration/diarization_options.h"
#include "libs/tessivane/result/diarization_result.h"

namespace tessivane {

// Receives the diarization's progress (100 units).
using DiarizationProgressCallback = std::function<void(const std::shared_ptr<korvello::Progress>&)>;

class Diarizer {
public:
  virtual ~Diarizer() = default;
  // The local folder of the models, if known.
  virtual std::optional<std::string> modelFolder() const = 0;
  virtual brintholm::ModelState modelState() const = 0;
  virtual korvello::Task<void> downloadModels() = 0;
  virtual korvello::Task<void> loadModels() = 0;
  virtual korvello::Task<void> unloadModels() = 0;
  // 16 kHz mono samples; options of a type the back end does not know count
  // as none.
  virtual korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                                    std::shared_ptr<const DiarizationOptions> options,
                                                    DiarizationProgressCallback progressCallback) = 0;
};

class TessivaneModels {
public:
  virtual ~TessivaneModels() = default;
  virtual std::vector<brintholm::ModelInfo> modelInfos() const = 0;
};

}  // namespace tessivane

// `CanaryModels`: the Canary recognizer's four models (preprocessor,
// encoder, decoder, projection) of one `CanaryPrecision` with the id-to-text
// vocabulary "vocab.json", kept in "<models root>/canary-1b-v2".
//
//   CanaryModels models = co_await CanaryModels::downloadAndLoad(CanaryPrecision::int8);
//
// A model lies in the folder as "<stem>.mlmodelc" or, compiled at load,
// "<stem>.mlpackage"; only the compiled names count as present. Compute
// units: the preprocessor on the processor alone; encoder and decoder there
// for int8 and with the neural accelerator for int4 and fp16; the
// projection with the neural accelerator. Logs at info level under
// "CanaryModels".
//
// A value: copies share the read-only models and vocabulary. No shared state
// but the logger; `download` suspends, `load` blocks the caller.
#pragma once

#include <filesystem>
#include <memory>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/canary_precision.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct CanaryModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> encoder;
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const korvello::MLModel> projection;
  std::shared_ptr<const Tokenizer> tokenizer;

  // `download` without forcing, then `load` of its folder.
  static korvello::Task<CanaryModels> downloadAndLoad(CanaryPrecision precision, ProgressHandler progressHandler = {});
  // <models root>/canary-1b-v2, fetched for the precision unless complete
  // ("Canary models already present at: <path>"). `force` removes the folder
  // first; offline it throws DownloadError::networkDisabled
  // "download(canary-1b-v2)" before anything is deleted. Download failures
  // pass through.
  static korvello::Task<std::filesystem::path> download(CanaryPrecision precision, bool force,
                                                        ProgressHandler progressHandler = {});
  // Throws ASRError::processingFailed "Canary model not found: <stem>", the
  // compiler's and loader's errors, and the vocabulary's read errors.
  static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
  // Every required name of the precision exists (file or folder).
  static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
};

}  // namespace sondrel

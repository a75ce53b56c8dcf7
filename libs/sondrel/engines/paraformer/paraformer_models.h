// `ParaformerModels`: the Paraformer engine's four models (preprocessor,
// encoder, CIF weights, decoder) of one `ParaformerPrecision` with the token
// vocabulary, kept in "<models root>/paraformer-large-zh".
//
//   ParaformerModels models = co_await ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16);
//
// A model lies in the folder as "<name>.mlmodelc" or, compiled at load,
// "<name>.mlpackage"; only the compiled names count as present. The
// preprocessor runs on the processor alone, the others with the neural
// accelerator. Logs at info level under "ParaformerModels".
//
// A value: copies share the read-only models and vocabulary. No shared state
// but the logger; `download` suspends, `load` blocks the caller.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/engines/paraformer/paraformer_config.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct ParaformerModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> encoder;
  std::shared_ptr<const korvello::MLModel> cifAlphas;
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const TokenVocabulary> vocabulary;

  // The four compiled models of the precision and "vocab.json".
  static std::set<std::string> requiredFiles(ParaformerPrecision precision);

  // The hub's load with one recovery over `load`, requiring (and fetching
  // when missing) only the precision's files.
  static korvello::Task<ParaformerModels> downloadAndLoad(ParaformerPrecision precision,
                                                          ProgressHandler progressHandler = {});
  // <models root>/paraformer-large-zh, fetched unless the precision's files
  // are present and complete ("Paraformer models already present at:
  // <path>"). `force` removes the folder first; offline it throws
  // DownloadError::networkDisabled "download(paraformer-large-zh)" before
  // anything is deleted. Download failures pass through.
  static korvello::Task<std::filesystem::path> download(ParaformerPrecision precision, bool force,
                                                        ProgressHandler progressHandler = {});
  // Throws ASRError::processingFailed "Paraformer model not found: <name>"
  // or "Failed to parse vocab.json (expected array or dict)", and the
  // compiler's, loader's and file system's errors.
  static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
  static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
};

}  // namespace sondrel

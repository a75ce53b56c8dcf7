// `SenseVoiceModels`: the SenseVoice recognizer's model set, the
// preprocessor (CPU only), the encoder of one precision and the vocabulary,
// all in the folder "sensevoice-small" of the library's model cache. It
// finds each model as a compiled ".mlmodelc" folder, else as an
// ".mlpackage", downloads what a precision lacks and loads with the hub's
// recovery.
//
//   SenseVoiceModels models = co_await SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8);
//
// Immutable value; the models are shareable. `load` and `modelsExist` block
// the calling thread; the progress handler may run on any thread. Logs
// under "SenseVoiceModels".
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "libs/sondrel/streaming/sense_voice_config.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct SenseVoiceModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> encoder;
  TokenVocabulary vocabulary;

  // Downloads what the precision lacks into the default cache and loads,
  // with one recovery pass when loading fails.
  static korvello::Task<SenseVoiceModels> downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                          ProgressHandler progressHandler = {});
  // The model folder once the precision's files are there; `force`
  // downloads them again. Offline, `force` throws DownloadError
  // networkDisabled "download(sensevoice-small)" and deletes nothing.
  static korvello::Task<std::filesystem::path> download(SenseVoiceEncoderPrecision precision, bool force = false,
                                                        ProgressHandler progressHandler = {});
  // Throws ASRError processingFailed "SenseVoice model not found: <name>",
  // the vocabulary's errors and the runtime's load errors.
  static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
  static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

  static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
  static std::shared_ptr<korvello::MLModel> loadModel(std::string_view name, const std::filesystem::path& folder,
                                                      const korvello::MLModelConfiguration& configuration);
  // The default cache root + "sensevoice-small".
  static std::filesystem::path modelFolder();
};

}  // namespace sondrel

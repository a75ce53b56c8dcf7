// `CtcModels`: the CTC keyword models (a mel front end and an audio encoder
// with a CTC head) with their token vocabulary, and the operations that fetch
// a variant's folder into the model cache, check it and load it.
//
//   std::filesystem::path folder = co_await CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
//   CtcModels models = co_await CtcModels::load(folder, CtcModelVariant::ctc110m);
//
// `download` and `load` go through the model hub (`ModelAccess`, by default
// `ModelHub::loadModels`, which fetches what is missing unless offline and
// recovers once from a broken cache); `loadDirect` opens the bundles itself
// through a `CtcModelOpener`. Logs go to the category "CtcModels".
//
// Thread rule: the operations share nothing but their logger; two
// operations on one folder are not coordinated. A loaded set is immutable:
// copies share the models and the vocabulary.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m,
                                                                    CtcModelVariant::ctc06b};
std::string_view rawValue(CtcModelVariant variant);
// Exactly "ctc110m" or "ctc06b"; anything else gives none.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw);
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

// How `loadDirect` opens a bundle: `load` (by default `MLModel::load`) and,
// when that fails, `compile` (by default `MLModel::compileModel`) whose
// result is loaded.
struct CtcModelOpener {
  std::function<std::shared_ptr<korvello::MLModel>(const std::filesystem::path&,
                                                   const korvello::MLModelConfiguration&)>
      load;
  std::function<std::filesystem::path(const std::filesystem::path&)> compile;

  static CtcModelOpener platform();
};

struct CtcModels {
  std::shared_ptr<const korvello::MLModel> melSpectrogram;
  std::shared_ptr<const korvello::MLModel> encoder;
  std::shared_ptr<const korvello::MLModelConfiguration> configuration;
  std::shared_ptr<const TokenVocabulary> vocabulary;
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  // cpuAndNeuralAccelerator, low-precision GPU accumulation allowed.
  static korvello::MLModelConfiguration defaultConfiguration();
  // <models root>/<the variant's folder name>; creates nothing.
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);

  // Both bundles and "vocab.json" exist in the folder; nothing is opened.
  static bool modelsExist(const std::filesystem::path& directory);

  // Fetches the models (front end first, one hub call each) unless `force`
  // is off and the folder is complete; `force` removes the folder first.
  // Returns the folder.
  static korvello::Task<std::filesystem::path> download(std::optional<std::filesystem::path> directory,
                                                        CtcModelVariant variant, bool force,
                                                        ModelAccess access = hubModelAccess());
  // Opens both models through the hub (which works in the folder's parent
  // joined with the variant's folder name) and reads the vocabulary from
  // the folder given.
  static korvello::Task<CtcModels> load(std::filesystem::path directory, CtcModelVariant variant,
                                        ModelAccess access = hubModelAccess());
  // Opens both bundles of the folder without the hub.
  static korvello::Task<CtcModels> loadDirect(std::filesystem::path directory, CtcModelVariant variant,
                                              CtcModelOpener opener = CtcModelOpener::platform());
  static korvello::Task<CtcModels> downloadAndLoad(std::optional<std::filesystem::path> directory,
                                                   CtcModelVariant variant, ModelAccess access = hubModelAccess());

  // "vocab.json" of the folder: every key that reads as a decimal integer
  // with its text. Throws AsrModelsError (modelNotFound, or loadingFailed
  // when the file is not an object of texts or yields no id), FileError or
  // JsonError.
  static TokenVocabulary loadVocabulary(const std::filesystem::path& directory);
};

}  // namespace sondrel

/*
 * Assembles the models and PLDA parameters that the offline diarizer runs on into one value. The
 * load first looks at which compiled models the repository folder holds, then asks the hub for the
 * two networks, plus the PLDA model if the set has its own. What the set lacks is built in code
 * instead. Psi follows the same choice: it comes from the computed projection, or from a JSON
 * document whose Base64 text is decoded into float32 values. A model absent from the hub's result,
 * or a document of the wrong shape, ends the load with an exception, so no partly filled value is
 * returned.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"

#include <bit>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "libs/sondrel/diarization/offline/fbank_features.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/plda_projection.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;

// Allocated once on first use and never deleted, so the logger stays usable even while other
// static objects are being destroyed at exit.
const AppLogger& logger() {
  static const auto* log = new AppLogger("OfflineDiarizerModels");
  return *log;
}

// Returns the 6-bit value of a symbol, or -1 for anything else. Padding '=' also gives -1, so the
// decoder has to test for it separately.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 that skips characters outside its alphabet (line breaks
// and the like); padding may only end the text. None when it does not decode.
std::optional<std::string> decodeBase64IgnoringUnknown(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (base64Value(c) >= 0 || c == '=') symbols += c;
  }
  // Counted after filtering, so line breaks do not matter, but text without its padding is
  // rejected. Empty text passes and decodes to zero bytes, which is different from no result.
  if (symbols.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = symbols.ends_with("==") ? 2 : symbols.ends_with("=") ? 1 : 0;
  // The first '=' must sit where the padding begins. "QQ==" has it at index 2 of 4 with padding 2
  // and passes; "Q===" has it at index 1 and is rejected. Without any '=', find gives npos, which
  // is never below the size.
  if (symbols.find('=') < symbols.size() - padding) return std::nullopt;
  std::string bytes;
  bytes.reserve(symbols.size() / 4 * 3);
  for (std::size_t i = 0; i < symbols.size(); i += 4) {
    std::uint32_t group = 0;
    int valid = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = base64Value(symbols[i + k]);
      // Padding adds six zero bits, which keeps the real symbols in their places, while valid
      // counts how many of the four carried data.
      group = group << 6 | static_cast<std::uint32_t>(v < 0 ? 0 : v);
      if (v >= 0) ++valid;
    }
    bytes += static_cast<char>(group >> 16 & 0xff);
    // Two valid symbols yield one byte, three yield two and four yield three. "QUI=" has the
    // values 16, 20 and 8, giving 0x41 and 0x42; the third byte would be padding only and is left
    // out.
    if (valid >= 3) bytes += static_cast<char>(group >> 8 & 0xff);
    if (valid == 4) bytes += static_cast<char>(group & 0xff);
  }
  return bytes;
}

// The pointer refers into the map, so it holds only while the map lives and is unchanged. Null
// means the name has no entry.
const std::shared_ptr<korvello::MLModel>* find(const ModelHub::ModelMap& models, std::string_view file) {
  const auto it = models.find(std::string(file));
  return it == models.end() ? nullptr : &it->second;
}

std::vector<double> readPldaPsi(const fs::path& folder) {
  static constexpr std::string_view candidates[] = {
      "plda-parameters.json",
      "speaker-diarization/plda-parameters.json",
      "speaker-diarization-coreml/plda-parameters.json",
      "speaker-diarization-offline/plda-parameters.json",
  };
  // The first candidate that exists wins. If that file cannot be read or decoded the error goes to
  // the caller, and later candidates are not tried.
  for (std::string_view candidate : candidates) {
    const fs::path path = folder / candidate;
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    if (!fs::exists(path, ec)) continue;
    return OfflineDiarizerModels::decodePldaPsi(korvello::readBoundedJsonText(path.string()));
  }
  throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + folder.string());
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::string OfflineDiarizerModels::computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case MLComputeUnits::all: return ".all";
    case MLComputeUnits::cpuAndNeuralAccelerator: return ".cpuAndNeuralAccelerator";
  }
  // Reached only by a value outside the listed enumerators. With no default case, compilers can
  // warn when a new enumerator is not handled.
  return ".unknown";
}

std::vector<double> OfflineDiarizerModels::decodePldaPsi(std::string_view parametersJson) {
  const korvello::Json document = korvello::parseBoundedJson(parametersJson);
  const auto failed = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
  // Each level is checked for its type before the next lookup, so a document of the wrong shape
  // ends in the same processingFailed error and not in one from the JSON library.
  if (!document.is_object()) throw failed();
  const auto tensors = document.find("tensors");
  if (tensors == document.end() || !tensors->is_object()) throw failed();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw failed();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw failed();
  const auto bytes = decodeBase64IgnoringUnknown(data->get_ref<const std::string&>());
  if (!bytes) throw failed();
  if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  // Integer division drops an incomplete last value: 10 bytes give 2 values. The check above
  // guarantees at least one.
  std::vector<double> values(bytes->size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    // Copying the bytes avoids reading a float through a char pointer that may be misaligned. The
    // swap then applies only on big-endian hosts, because the stored order is little-endian.
    std::memcpy(&word, bytes->data() + i * 4, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    values[i] = static_cast<double>(std::bit_cast<float>(word));
  }
  return values;
}

korvello::Task<OfflineDiarizerModels> OfflineDiarizerModels::load(std::optional<fs::path> directory,
                                                                  std::optional<korvello::MLModelConfiguration> configuration,
                                                                  ProgressHandler progressHandler) {
  const fs::path folder = directory ? *directory : defaultModelsDirectory();
  logger().info("Loading offline diarization models from " + folder.string());
  const auto start = std::chrono::steady_clock::now();
  // Only the compute units are taken from the configuration; its other settings have no effect
  // here.
  const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;

  namespace Names = ModelNames::OfflineDiarizer;
  // The published set brings the two networks and the PLDA parameters;
  // FBANK and PldaRho are computed. A set that brings its own compiled
  // FBANK or PldaRho model (and then "plda-parameters.json") uses those.
  const fs::path repository = folder / folderName(Repo::diarizer);
  std::error_code ec;
  // Both choices are made before the hub runs and stay fixed for this call. A missing folder sets
  // the error code and reads as false.
  const bool ownPlda = fs::is_directory(repository / Names::pldaRhoFile, ec);
  const bool ownFbank = fs::is_directory(repository / Names::fbankFile, ec);
  std::vector<std::string> mainNames = {std::string(Names::segmentationFile), std::string(Names::embeddingFile)};
  if (ownPlda) mainNames.emplace_back(Names::pldaRhoFile);
  // The handler is copied, not moved, because the FBANK load further down may need it again.
  korvello::Task<ModelHub::ModelMap> loadingMain = ModelHub::loadModels(
      Repo::diarizer, std::move(mainNames), folder, units, std::string("offline"), DownloadConfig::defaultConfig(),
      progressHandler);
  const ModelHub::ModelMap main = co_await std::move(loadingMain);
  OfflineDiarizerModels models;
  const auto* segmentation = find(main, Names::segmentationFile);
  if (segmentation == nullptr) throw OfflineDiarizationError::modelNotLoaded("Segmentation");
  const auto* embedding = find(main, Names::embeddingFile);
  if (embedding == nullptr) throw OfflineDiarizationError::modelNotLoaded("Embedding");
  models.segmentationModel = *segmentation;
  models.embeddingModel = *embedding;
  if (ownPlda) {
    const auto* plda = find(main, Names::pldaRhoFile);
    if (plda == nullptr) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    models.pldaRhoModel = *plda;
  } else {
    auto projection = std::make_shared<const PldaProjection>(
        PldaProjection::load(repository / Names::pldaFile, repository / Names::xvecTransformFile));
    // Psi must be taken before the next line moves the projection away, since the pointer is null
    // afterwards.
    models.pldaPsi = projection->phi();
    models.pldaRhoModel = makePldaRhoModel(std::move(projection));
  }

  if (ownFbank) {
    // A separate hub call, because one call applies a single compute unit setting to all its
    // models and this one is pinned to the processor.
    korvello::Task<ModelHub::ModelMap> loadingFbank =
        ModelHub::loadModels(Repo::diarizer, {std::string(Names::fbankFile)}, folder, MLComputeUnits::cpuOnly,
                             std::string("offline"), DownloadConfig::defaultConfig(), progressHandler);
    const ModelHub::ModelMap fbankGroup = co_await std::move(loadingFbank);
    const auto* fbank = find(fbankGroup, Names::fbankFile);
    if (fbank == nullptr) throw OfflineDiarizationError::modelNotLoaded("FBank");
    models.fbankModel = *fbank;
  } else {
    models.fbankModel = makeFbankModel();
  }

  // Runs only for a set with its own PLDA model; otherwise psi was already filled from the
  // projection.
  if (ownPlda) models.pldaPsi = readPldaPsi(folder);
  // The steady clock is immune to wall clock changes. The span includes the hub's work, so any
  // download time counts too.
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger().info(fmt::format(
      "Offline diarization models ready (compile: {:.2f}s, computeUnits: segmentation/embedding/plda={}, fbank={})",
      models.compilationDuration, computeUnitsName(units), computeUnitsName(MLComputeUnits::cpuOnly)));
  co_return models;
}

}  // namespace sondrel

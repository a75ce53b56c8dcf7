/*
 * Loads the Sortformer model, either from a local path that is compiled first or through ModelHub,
 * and runs it on one chunk at a time. Both loaders end in the same constructor, which allocates
 * the input arrays from the config. runMainModel() refills those arrays, runs the prediction and
 * copies the results into plain vectors, accepting alternative output names. Because the arrays
 * are reused from call to call, calls on one object must not overlap, even though the method is
 * const.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_models.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/system_info.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using SortformerModelsClock = std::chrono::steady_clock;

const AppLogger& sortformerModelsLogger() {
  // Built on first use and kept for the life of the process, so the loading coroutines can hold a
  // reference to it across a suspension.
  static const AppLogger logger("SortformerModels");
  return logger;
}

// The steady clock keeps the durations right when the wall clock is adjusted during a load.
double sortformerModelsSecondsSince(SortformerModelsClock::time_point start) {
  return std::chrono::duration<double>(SortformerModelsClock::now() - start).count();
}

std::string sortformerTwoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string_view sortformerVariantCaseName(ModelNames::Sortformer::Variant variant) {
  using ModelNames::Sortformer::Variant;
  // There is no default label, so a compiler that checks enum switches can point out a newly added
  // variant. The views refer to string literals and stay valid indefinitely.
  switch (variant) {
    case Variant::fastV2: return "fastV2";
    case Variant::fastV2_1: return "fastV2_1";
    case Variant::balancedV2: return "balancedV2";
    case Variant::balancedV2_1: return "balancedV2_1";
    case Variant::highContextV2: return "highContextV2";
    case Variant::highContextV2_1: return "highContextV2_1";
    case Variant::efficientV2_1: return "efficientV2_1";
  }
  return "";
}

// An optional sign, at least one digit, nothing else, within 64 bits.
std::optional<std::int64_t> sortformerMetadataInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Rejects both an empty string and a lone sign.
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen. The division rounds toward zero, which for these
    // negative numbers gives the smallest value that still has room for the digit. With value at
    // -922337203685477580, digit 8 passes and yields exactly the 64-bit minimum, while digit 9
    // makes the bound -922337203685477579 and is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 is refused without a minus
    // sign and accepted with one.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// An output that is absent, is not an array or has another element type gives nullptr in each
// case, which lets runMainModel() go on to the next name or type.
std::shared_ptr<MLMultiArray> sortformerOutput(const korvello::MLFeatureProvider& outputs, std::string_view name,
                                               MLMultiArrayDataType type) {
  const std::optional<korvello::MLFeatureValue> value = outputs.featureValue(name);
  if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != type) return nullptr;
  return value->multiArrayValue();
}

// Goes through floatValue() for each element instead of copying the memory as a block, because
// runMainModel() also passes float16 arrays here.
std::vector<float> sortformerFloats(const MLMultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = array.floatValue(i);
  return out;
}

// The length arrays hold int32, so the value must fit in 32 bits; a larger one would be changed by
// the cast. Exactly four bytes are written, at the offset of element 0.
void sortformerStoreLength(MLMultiArray& array, std::int64_t value) {
  const auto narrow = static_cast<std::int32_t>(value);
  std::memcpy(static_cast<char*>(array.dataPointer()) + array.byteOffset(0), &narrow, sizeof narrow);
}

}  // namespace

// The array shapes are fixed here by the config, with a leading batch dimension of 1. A caller
// must therefore feed runMainModel() data cut for this same config, since a config passed later
// does not resize anything.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<korvello::MLModel> main,
                                   double duration)
    : mainModel(std::move(main)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<AlignedMemoryOptimizer>()) {
  constexpr std::int64_t dims = SortformerConfig::preEncoderDims;
  chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures},
                                                   MLMultiArrayDataType::float32);
  fifoArray = memoryOptimizer->createAlignedArray({1, config.fifoLen, dims}, MLMultiArrayDataType::float32);
  spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, dims}, MLMultiArrayDataType::float32);
  chunkLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  fifoLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  // Rows of 128 and 512 values need no padding: the refill writes the arrays as flat memory.
  assert(chunkArray->isContiguous() && fifoArray->isContiguous() && spkcacheArray->isContiguous());
}

// The config and path are taken by value so that they live in the coroutine frame and not in the
// caller's. Nothing is caught here, so errors from compiling or loading are not turned into a
// SortformerError.
korvello::Task<SortformerModels> SortformerModels::load(SortformerConfig config, fs::path mainModelPath,
                                                        std::optional<korvello::MLComputeUnits> computeUnits) {
  const AppLogger& logger = sortformerModelsLogger();
  logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = SortformerModelsClock::now();
  logger.info("Compiling main model...");
  const fs::path compiled = korvello::MLModel::compileModel(mainModelPath);
  korvello::MLModelConfiguration configuration;
  // An explicit choice by the caller wins; the memory-based recommendation applies only when none
  // was given.
  configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  std::shared_ptr<korvello::MLModel> model = korvello::MLModel::load(compiled, configuration);
  logger.info("Loaded main Sortformer model (computeUnits=" +
              std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  // Covers compilation and loading together, although it ends up in compilationDuration.
  const double duration = sortformerModelsSecondsSince(start);
  logger.info("Models loaded in " + sortformerTwoDecimals(duration) + "s");
  co_return SortformerModels(config, std::move(model), duration);
}

korvello::Task<SortformerModels> SortformerModels::loadFromModelHub(SortformerConfig config,
                                                                    std::optional<fs::path> cacheDirectory,
                                                                    std::optional<korvello::MLComputeUnits> computeUnits,
                                                                    ProgressHandler progressHandler) {
  const AppLogger& logger = sortformerModelsLogger();
  logger.info("Loading Sortformer models from ModelHub...");
  const auto start = SortformerModelsClock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  // Must come before the file name is built, which dereferences the variant. It also makes an
  // unsupported config fail before any download starts.
  if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
  logger.info("Downloading Sortformer models from ModelHub from bundle: " + file + "...");
  const korvello::MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  korvello::Task<ModelHub::ModelMap> loading = ModelHub::loadModels(
      Repo::sortformer, {file}, directory, units, file, DownloadConfig::defaultConfig(), std::move(progressHandler));
  const ModelHub::ModelMap models = co_await std::move(loading);
  // The map is searched by the same file name that was requested. A missing entry and a null model
  // both count as failure, so the constructor below gets a real model.
  const auto found = models.find(file);
  if (found == models.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from ModelHub");
  }
  // Includes the time spent waiting for ModelHub, and so any download.
  const double duration = sortformerModelsSecondsSince(start);
  logger.info("Sortformer models loaded from ModelHub in " + sortformerTwoDecimals(duration) + "s");
  co_return SortformerModels(config, found->second, duration);
}

// Reads the host's memory and leaves the decision to the overload, which takes the size as an
// argument and can be called for any machine.
korvello::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
  return recommendedComputeUnits(config, SystemInfo::readHostFacts().physicalMemoryBytes);
}

korvello::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                                   std::uint64_t physicalMemoryBytes) {
  using ModelNames::Sortformer::Variant;
  // An unset variant compares unequal to both values, so large is false then, and the dereference
  // in the warning below is reached only with a variant present.
  const bool large = config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
  const double gibibytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
  // The limit is strict: 8589934592 bytes is exactly 8.0 and still gets all units, while
  // 6442450944 bytes is 6.0 and gets the CPU only. The logged figure is rounded, so 7.96 appears
  // as 8.0 although it is under the limit.
  if (large && config.precision == ModelNames::Sortformer::ModelPrecision::fp16 && gibibytes < 8.0) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.1f", gibibytes);
    sortformerModelsLogger().warning(
        "Loading large fp16 " + std::string(sortformerVariantCaseName(*config.modelVariant)) + " head on a " + figure +
        "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use SortformerConfig.precision = "
        ".palettized for an ANE-friendly ~330MB build, or pass computeUnits explicitly to override.");
    return korvello::MLComputeUnits::cpuOnly;
  }
  return korvello::MLComputeUnits::all;
}

korvello::MLModelConfiguration SortformerModels::defaultConfiguration() {
  // Only the presence of the variable counts; CI set to an empty string or to 0 also selects the
  // narrower units.
  const bool continuousIntegration = std::getenv("CI") != nullptr;
  return MLModelConfigurationUtils::defaultConfiguration(
      continuousIntegration ? korvello::MLComputeUnits::cpuAndNeuralAccelerator : korvello::MLComputeUnits::all);
}

// All or nothing: without a model, or with one key missing or not a whole number, the result is
// nullopt and never a partly filled config.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  if (!mainModel) return std::nullopt;
  const auto& metadata = mainModel->modelDescription().creatorDefinedMetadata;
  std::int64_t values[5] = {};
  // The order matters, because the parsed values are passed to EmbeddedConfig by position below.
  const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
  for (int i = 0; i < 5; ++i) {
    const auto found = metadata.find(keys[i]);
    if (found == metadata.end()) return std::nullopt;
    const std::optional<std::int64_t> value = sortformerMetadataInteger(found->second);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
  // The three data arrays and three lengths must all be refilled before the prediction, since they
  // still hold the previous call's input. The lengths are stored as given and are not checked
  // against the spans.
  memoryOptimizer->optimizedCopy(chunk, *chunkArray, 0, true);
  memoryOptimizer->optimizedCopy(fifo, *fifoArray, 0, true);
  memoryOptimizer->optimizedCopy(spkcache, *spkcacheArray, 0, true);
  sortformerStoreLength(*chunkLengthArray, chunkLength);
  sortformerStoreLength(*fifoLengthArray, fifoLength);
  sortformerStoreLength(*spkcacheLengthArray, spkcacheLength);
  using korvello::MLFeatureValue;
  // These keys must match the input names of the model itself.
  const ZeroCopyDiarizerFeatureProvider input(FeatureMap{
      {"chunk", MLFeatureValue::multiArray(chunkArray)},
      {"chunk_lengths", MLFeatureValue::multiArray(chunkLengthArray)},
      {"spkcache", MLFeatureValue::multiArray(spkcacheArray)},
      {"spkcache_lengths", MLFeatureValue::multiArray(spkcacheLengthArray)},
      {"fifo", MLFeatureValue::multiArray(fifoArray)},
      {"fifo_lengths", MLFeatureValue::multiArray(fifoLengthArray)},
  });
  const std::unique_ptr<korvello::MLFeatureProvider> outputs = mainModel->prediction(input);

  MainModelOutput out;
  // The name with the _out suffix is tried first, then the plain one. A float32 type is required
  // for both, so a wrongly typed first output also leads to the second.
  std::shared_ptr<MLMultiArray> preds = sortformerOutput(*outputs, "speaker_preds_out", MLMultiArrayDataType::float32);
  if (!preds) preds = sortformerOutput(*outputs, "speaker_preds", MLMultiArrayDataType::float32);
  if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  out.predictions = sortformerFloats(*preds);

  std::shared_ptr<MLMultiArray> length =
      sortformerOutput(*outputs, "chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32);
  // An empty array is treated like a missing one because element 0 is read below.
  if (!length || length->count() == 0) {
    length = sortformerOutput(*outputs, "chunk_pre_encoder_lengths", MLMultiArrayDataType::int32);
  }
  if (!length || length->count() == 0) {
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  }
  std::int32_t first = 0;
  std::memcpy(&first, static_cast<const char*>(length->dataPointer()) + length->byteOffset(0), sizeof first);
  out.chunkLength = first;

  std::shared_ptr<MLMultiArray> embeddings =
      sortformerOutput(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
  if (!embeddings) embeddings = sortformerOutput(*outputs, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
  // The last resort is a float16 array, looked up only under the suffixed name; sortformerFloats()
  // then widens it to float.
  if (!embeddings) embeddings = sortformerOutput(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
  if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  out.chunkEmbeddings = sortformerFloats(*embeddings);
  return out;
}

}  // namespace sondrel

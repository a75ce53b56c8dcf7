/*
 * Brings one language's speech pipeline from disk into memory and hands its parts to callers
 * through coroutines that first hop to the store's executor. loadIfNeeded() fetches the folder,
 * builds a complete LoadedParts away from the executor in one of two loaders chosen by placement,
 * then swaps it into parts_. Until that has happened, the part accessors throw. Voices and the
 * speaker projection are found relative to the language folder that loadIfNeeded() records, so
 * they need that call first. The Mimi encoder has its own load call, and cloning throws until that
 * has succeeded.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"

#include <chrono>
#include <cstring>
#include <fmt/format.h>

#include "core/concurrency/run_blocking.h"
#include "core/file_io.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_downloader.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;
namespace PocketNames = ModelNames::PocketTTS;
using korvello::MLComputeUnits;

// Number of floats in each of the two projection files. At four bytes per float that makes 131072
// bytes, the one size loadPocketProjectionFile() accepts.
constexpr std::int64_t kProjectionFloats = 32768;

// Uses the steady clock, so a change of the system time during a load can't distort the logged
// duration.
double pocketSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets functionName in any case, to none unless a name is given. The state pipeline passes one
// because both of its models come from the same file and differ only in the function they run.
korvello::MLModelConfiguration pocketConfiguration(MLComputeUnits units,
                                                   std::optional<std::string> functionName = std::nullopt) {
  korvello::MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(units);
  configuration.functionName = std::move(functionName);
  return configuration;
}

// The file's floats, or nothing: a missing file silently, another size with a warning.
std::optional<std::vector<float>> loadPocketProjectionFile(const fs::path& file, std::int64_t expectedFloatCount,
                                                     const AppLogger& logger) {
  std::string bytes;
  // Any exception from the read counts as an absent file, so an unreadable file is as silent here
  // as a missing one.
  try {
    bytes = korvello::readFileContents(file.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto expectedBytes = static_cast<std::size_t>(expectedFloatCount) * sizeof(float);
  // The size must match exactly, as the copy below writes bytes.size() bytes into a buffer of
  // expectedFloatCount floats. With 32768 floats expected, 131068 bytes (one float short) and
  // 131076 bytes (one too many) are both turned down.
  if (bytes.size() != expectedBytes) {
    logger.warning(fmt::format("PocketTTS projection file {} has {} bytes, expected {}; ignoring.",
                               file.filename().string(), bytes.size(), expectedBytes));
    return std::nullopt;
  }
  std::vector<float> floats(static_cast<std::size_t>(expectedFloatCount));
  // The bytes are taken over as they are, without conversion, so the file has to hold floats in
  // the machine's own byte order.
  std::memcpy(floats.data(), bytes.data(), bytes.size());
  return floats;
}

// Returns a copy, so for a shared pointer the caller shares ownership and keeps the part alive
// even if the store later replaces its own. The message is wrapped by the error: "X not loaded"
// reads "Model X not loaded not found".
template <class T>
T requirePocketPart(const T& part, const char* message) {
  if (!part) throw PocketTTSError::modelNotFound(message);
  return part;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : directory_(std::move(directory)), language_(language), precision_(precision), placement_(placement) {}

// Both loaders call this last. If the constants can't be read, the exception drops the models
// loaded before them along with the local LoadedParts.
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::loadConstants(const fs::path& folder) const {
  auto bundle = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(folder));
  logger_.info("PocketTTS constants loaded");
  return bundle;
}

// Runs off the executor, so it reads nothing but the const members and gathers its results in a
// local struct. It must not touch parts_ or other actor state.
PocketTtsModelStore::LoadedParts PocketTtsModelStore::loadStepPipeline(const fs::path& folder) const {
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  const std::string condName(ane ? PocketNames::condPrefillAneFile : PocketNames::condPrefillFile);
  // Precision picks the flow-LM file only outside the ane placement: fp16 gives flowlm_step and
  // int8 gives flowlm_stepv2, while ane has a single file for both.
  const std::string flowlmName(ane ? PocketNames::flowlmStepAneFile : PocketNames::flowlmStepFile(precision_));
  const auto start = std::chrono::steady_clock::now();
  // Loads one model and logs its compute units as the enum's number, for example 2 for all and 0
  // for cpuOnly.
  auto load = [&](const std::string& name, MLComputeUnits units) {
    const auto configuration = pocketConfiguration(units);
    ModelPointer model = korvello::MLModel::load(folder / name, configuration);
    logger_.info(fmt::format("Loaded {} (computeUnits={})", name, static_cast<int>(configuration.computeUnits)));
    return model;
  };
  LoadedParts parts;
  // Set here although loadIfNeeded() has already stored it: the finished struct replaces parts_ as
  // a whole, and without this line the folder would be lost.
  parts.languageRootDirectory = folder;
  ModelPointer conditioning = load(condName, MLComputeUnits::all);
  // Under ane the flow-LM step is the one model limited to CPU and neural accelerator.
  // Conditioning and flow decoder keep all units in both placements.
  parts.flowlmStepModel = load(flowlmName, ane ? MLComputeUnits::cpuAndNeuralAccelerator : MLComputeUnits::all);
  parts.flowDecoderModel = load(std::string(PocketNames::flowDecoderFusedFile), MLComputeUnits::all);
  parts.mimiDecoderModel = load(std::string(PocketNames::mimiDecoderFile), MLComputeUnits::cpuOnly);
  // One model object serves both the single-step and the prefill use, so condStep() and
  // condPrefill() return the same pointer.
  parts.condStepModel = conditioning;
  parts.condPrefillModel = conditioning;

  const std::int64_t layers = transformerLayers(language_);
  // The ane files use key names that follow from the layer count alone. For the other files the
  // names are looked up on the loaded models, which is why this comes after the loads.
  if (ane) {
    parts.condLayerKeys = std::make_shared<const PocketTtsLayerKeys>(PocketTtsLayerKeys::fixedNames(layers, false));
    parts.flowlmLayerKeys = std::make_shared<const PocketTtsLayerKeys>(PocketTtsLayerKeys::fixedNames(layers, true));
  } else {
    parts.condLayerKeys = std::make_shared<const PocketTtsLayerKeys>(
        PocketTtsLayerKeys::discover(*conditioning, false, layers, PocketNames::condPrefill));
    parts.flowlmLayerKeys = std::make_shared<const PocketTtsLayerKeys>(
        PocketTtsLayerKeys::discover(*parts.flowlmStepModel, true, layers, PocketNames::flowlmStep));
  }
  parts.condPrefillLayerKeys = parts.condLayerKeys;
  // Also serves as a check: it throws if the decoder has no [1, 1, 1920] audio output, and the
  // whole load then fails.
  parts.mimiDecoderKeys = std::make_shared<const PocketTtsMimiKeys>(PocketTtsMimiKeys::discover(*parts.mimiDecoderModel));
  // Logged before the constants are read, so the time covers the models and their keys but not the
  // constants.
  logger_.info(fmt::format("All PocketTTS models loaded in {:.2f}s", pocketSecondsSince(start)));
  parts.constants = loadConstants(folder);
  return parts;
}

// Fills only the state models, the Mimi decoder with its keys, the constants and the folder. The
// step models and layer keys stay empty, so condStep() and its siblings throw after this load too.
PocketTtsModelStore::LoadedParts PocketTtsModelStore::loadStatePipeline(const fs::path& folder) const {
  const auto start = std::chrono::steady_clock::now();
  const fs::path state = folder / PocketNames::pocketStateFile;
  LoadedParts parts;
  parts.languageRootDirectory = folder;
  PocketTtsStateModels models;
  // The same file is loaded twice, once per function, and gives two model objects.
  models.prefill = korvello::MLModel::load(
      state, pocketConfiguration(MLComputeUnits::cpuAndNeuralAccelerator, std::string(PocketNames::StateFunction::prefill)));
  models.generate = korvello::MLModel::load(
      state, pocketConfiguration(MLComputeUnits::cpuAndNeuralAccelerator, std::string(PocketNames::StateFunction::generate)));
  parts.stateModels = models;
  logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
  parts.mimiDecoderModel =
      korvello::MLModel::load(folder / PocketNames::mimiDecoderFile, pocketConfiguration(MLComputeUnits::cpuOnly));
  parts.mimiDecoderKeys = std::make_shared<const PocketTtsMimiKeys>(PocketTtsMimiKeys::discover(*parts.mimiDecoderModel));
  logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
  logger_.info(fmt::format("PocketTTS state-pipeline models loaded in {:.2f}s", pocketSecondsSince(start)));
  parts.constants = loadConstants(folder);
  return parts;
}

korvello::Task<void> PocketTtsModelStore::loadIfNeeded() {
  co_await korvello::hopTo(executor());
  // Either field marks a finished load, since each pipeline sets just one of them. Testing
  // condStepModel alone would reload the state pipeline on every call.
  if (parts_.condStepModel || parts_.stateModels) co_return;
  korvello::Task<fs::path> ensuring =
      PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {});
  // Stays in the coroutine frame until the load is over, because the lambda passed to
  // runBlocking() refers to it.
  const fs::path folder = co_await std::move(ensuring);
  // Recorded ahead of the load, so repoDir(), voiceData() and the encoder check work even if
  // loading the models then throws.
  parts_.languageRootDirectory = folder;
  logger_.info(fmt::format("Loading PocketTTS models (language={}, precision={})...", rawValue(language_),
                           caseName(precision_)));
  // Newest system here: the state pipeline needs no version gate.
  const bool statePipeline = placement_ == PocketTtsModelPlacement::aneState;
  // The whole pipeline is assigned at once: a partly loaded store would
  // count as loaded and every synthesis would then fail on a missing part.
  LoadedParts loaded = co_await korvello::runBlocking(
      [&] { return statePipeline ? loadStatePipeline(folder) : loadStepPipeline(folder); });
  parts_ = std::move(loaded);
}

// Independent of loadIfNeeded(): it starts from directory_, not from the language folder, so the
// two can be called in either order.
korvello::Task<void> PocketTtsModelStore::loadMimiEncoderIfNeeded() {
  co_await korvello::hopTo(executor());
  if (mimiEncoderModel_) co_return;
  korvello::Task<fs::path> ensuring = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
  const fs::path encoder = co_await std::move(ensuring);
  logger_.info("Loading Mimi encoder for voice cloning...");
  // Started after the download has returned, so the logged time is that of the load alone.
  const auto start = std::chrono::steady_clock::now();
  ModelPointer model = co_await korvello::runBlocking(
      [&] { return korvello::MLModel::load(encoder, pocketConfiguration(MLComputeUnits::cpuAndGPU)); });
  // Reached only if the load succeeded. After a failure the member stays empty and the next call
  // tries again.
  mimiEncoderModel_ = std::move(model);
  logger_.info(fmt::format("Mimi encoder loaded in {:.2f}s", pocketSecondsSince(start)));
}

// Looks for the file on disk, two levels above the language folder, and says nothing about whether
// the encoder has been loaded.
korvello::Task<bool> PocketTtsModelStore::isMimiEncoderAvailable() {
  co_await korvello::hopTo(executor());
  if (!parts_.languageRootDirectory) co_return false;
  std::error_code ec;
  // The error_code overload makes a failing file system query answer false instead of throwing.
  co_return fs::exists(parts_.languageRootDirectory->parent_path().parent_path() / PocketNames::mimiEncoderFile, ec);
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::condStep() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.condStepModel, "PocketTTS cond_step model not loaded");
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::condPrefill() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.condPrefillModel, "PocketTTS cond_prefill model not loaded");
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::flowlmStep() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.flowlmStepModel, "PocketTTS flowlm_step model not loaded");
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::flowDecoder() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.flowDecoderModel, "PocketTTS flow_decoder model not loaded");
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::mimiDecoder() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
}

// Filled by both pipelines, as is the Mimi decoder, so unlike the step models it is there after
// any successful load.
korvello::Task<std::shared_ptr<const PocketTtsConstantsBundle>> PocketTtsModelStore::constants() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(parts_.constants, "PocketTTS constants not loaded");
}

// Gives the language folder. The folder with the files shared between languages lies two levels
// above it.
korvello::Task<fs::path> PocketTtsModelStore::repoDir() {
  co_await korvello::hopTo(executor());
  if (!parts_.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  co_return *parts_.languageRootDirectory;
}

korvello::Task<PocketTtsModelStore::ModelPointer> PocketTtsModelStore::mimiEncoder() {
  co_await korvello::hopTo(executor());
  co_return requirePocketPart(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// False before a load, and also after a state pipeline load, which has no conditioning model.
korvello::Task<bool> PocketTtsModelStore::hasCondPrefill() {
  co_await korvello::hopTo(executor());
  co_return parts_.condPrefillModel != nullptr;
}

// Hands out a copy whose pointers share ownership, so a caller's set stays consistent if the store
// later assigns another.
korvello::Task<PocketTtsModelStore::LoadedParts> PocketTtsModelStore::loadedParts() {
  co_await korvello::hopTo(executor());
  co_return parts_;
}

// Setting condStepModel or stateModels through this also makes loadIfNeeded() return at once, as
// if a load had taken place.
korvello::Task<void> PocketTtsModelStore::TEST_setLoadedParts(LoadedParts parts) {
  co_await korvello::hopTo(executor());
  parts_ = std::move(parts);
}

korvello::Task<std::size_t> PocketTtsModelStore::TEST_cachedVoiceCount() {
  co_await korvello::hopTo(executor());
  co_return voiceCache_.size();
}

korvello::Task<PocketTtsVoiceData> PocketTtsModelStore::voiceData(std::string name) {
  co_await korvello::hopTo(executor());
  // The name alone is enough as key because a store's language can't change. The cache is asked
  // before the folder check, so a cached voice needs no files.
  if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) co_return cached->second;
  if (!parts_.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  korvello::Task<PocketTtsVoiceData> ensuring =
      PocketTtsResourceDownloader::ensureVoice(name, language_, *parts_.languageRootDirectory);
  PocketTtsVoiceData voice = co_await std::move(ensuring);
  // Not reached if fetching the voice threw, so a failure isn't cached. Another call for the same
  // name may have stored its result during the wait, and this one replaces it.
  voiceCache_.insert_or_assign(name, voice);
  co_return voice;
}

korvello::Task<PocketTtsVoiceData> PocketTtsModelStore::cloneVoice(fs::path audioFile) {
  co_await korvello::hopTo(executor());
  // Checked before the audio is read, so a missing encoder fails without that work. The returned
  // copy is dropped, as cloneSamples() takes its own.
  requirePocketPart(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  std::vector<float> samples = co_await korvello::runBlocking([&] { return PocketTtsVoiceCloner::loadAudio(audioFile); });
  co_return co_await cloneSamples(std::move(samples));
}

korvello::Task<PocketTtsVoiceData> PocketTtsModelStore::cloneVoice(std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  co_return co_await cloneSamples(std::move(samples));
}

korvello::Task<PocketTtsVoiceData> PocketTtsModelStore::cloneSamples(std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  // The local pointer keeps the encoder alive across the waits below, while the cloning code uses
  // it through a plain reference.
  ModelPointer encoder = requirePocketPart(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  // Fetched before leaving the executor, since it reads and may fill actor state. Without a
  // projection the cloning still goes ahead and is passed an empty optional.
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection = co_await speakerProjection();
  co_return co_await korvello::runBlocking(
      [&] { return PocketTtsVoiceCloner::cloneVoice(std::span<const float>(samples), *encoder, projection); });
}

korvello::Task<std::optional<PocketTtsVoiceCloner::SpeakerProjection>> PocketTtsModelStore::speakerProjection() {
  co_await korvello::hopTo(executor());
  if (speakerProjectionCache_) co_return speakerProjectionCache_;
  if (!parts_.languageRootDirectory) co_return std::nullopt;
  const fs::path language = *parts_.languageRootDirectory;
  // This matrix is shared between languages and lies two levels above the language folder, while
  // the one below belongs to the language. Both are read regardless of the other's outcome, so two
  // files of wrong size give two warnings.
  auto pinv = loadPocketProjectionFile(language.parent_path().parent_path() / PocketNames::encoderRecoverPinvFile,
                                       kProjectionFloats, logger_);
  auto target = loadPocketProjectionFile(language / PocketNames::constantsBinDir / PocketNames::speakerProjWeightFile,
                                         kProjectionFloats, logger_);
  // Just a complete pair is cached. With one file missing the next call reads both again, so files
  // added later are picked up without a new store, and the warnings below repeat until then.
  if (pinv && target) {
    speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    co_return speakerProjectionCache_;
  }
  const std::string raw(rawValue(language_));
  // With 24 layers the absent files are what stands in the way, so the warning names them. A
  // six-layer pack other than english is told to use another variant, and english gets no message
  // here.
  if (transformerLayers(language_) == 24) {
    logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                    " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                    "Live voice cloning will not place the voice correctly until they are available.");
  } else if (language_ != PocketTtsLanguage::english) {
    // The suggested name is built from the raw one: german becomes german_24l.
    logger_.warning("PocketTTS live voice cloning is not supported for the " + raw +
                    " (6-layer) pack \u2014 the upstream model produces garbled/truncated output for cloned voices. "
                    "Use the 24-layer variant (" + raw + "_24l) for voice cloning.");
  }
  co_return std::nullopt;
}

}  // namespace sondrel

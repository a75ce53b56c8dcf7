/*
 * Assembles the recognition stages from a configuration, with defaults for those left out, and
 * takes them through setup, optional prewarming, loading and unloading. Creation builds the object
 * first and then awaits setup, since loading throws unless a model folder is set by then. A full
 * load ends with the tokenizer, whose choice depends on sizes reported by the decoder and encoder.
 * Timings and the progress pointer share one mutex. The free functions at the end look for
 * tokenizer files locally and turn to the hub only when downloads are allowed.
 */
#include "libs/lomarind/facade/lomarind.h"

#include <chrono>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/error.h"
#include "libs/brintholm_core/hub_api_wrapper.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/brintholm_core/tokenizer_wrappers/tokenizer_wrapper.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/text_decoder.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/whisper_ml_model.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {
namespace {

using brintholm::Logging;
using brintholm::ModelState;

// Coroutine rule: runtime format.
template <class... Args>
std::string facadeText(std::string_view pattern, const Args&... args) {
  // The arguments are only referenced, which is enough because the finished text is returned
  // before they can go away. A pattern that does not fit its arguments throws fmt::format_error at
  // run time instead of failing the build.
  return fmt::vformat(pattern, fmt::make_format_args(args...));
}

// Uses the monotonic clock, so a change of the system time cannot distort a measured duration.
double facadeSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hub's address when a configuration names none: the build's setting,
// else the public hub.
std::string defaultFacadeEndpoint() {
  std::string endpoint = brintholm::HubSettings::publicBaseURL();
  return endpoint.empty() ? std::string(Constants::defaultRemoteEndpoint) : endpoint;
}

// Stages are held by interface, and a caller may supply one that is not a WhisperMLModel. The cast
// then gives null, and loading and unloading pass over that stage.
template <class Stage>
std::shared_ptr<WhisperMLModel> loadableStage(const std::shared_ptr<Stage>& stage) {
  return std::dynamic_pointer_cast<WhisperMLModel>(stage);
}

}  // namespace

// Only wires up the members and the log level. Model setup has to be awaited, which a constructor
// cannot do, so create runs finishCreation for that part.
Lomarind::Lomarind(const LomarindConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputOptions_(config.audioInputConfig.value_or(AudioInputOptions{})),
      audioProcessor_(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      progress_(korvello::Progress::make(0)) {
  // An absent list leaves the decoder's filters alone, while a list that is present but empty is
  // still handed over.
  if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
  segmentSeeker_ = config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>();
  voiceActivityDetector_ = config.voiceActivityDetector;
  tokenizerFolder_ = config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase;
  useBackgroundDownloadSession_ = config.useBackgroundDownloadSession;
  download_ = config.download;
  currentTimings_ = TranscriptionTimings{};
  // With verbose off the level is none, whatever logLevel says.
  Logging::updateLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
}

Lomarind::~Lomarind() {
  // The processor may still be capturing into buffers that the members below own.
  if (audioProcessor_) audioProcessor_->stopRecording();
}

// The configuration is taken by value so that it lives in the coroutine frame across the await; a
// reference could outlast the caller's object. If finishCreation throws, the facade is released
// and the exception reaches the awaiting caller.
korvello::Task<std::shared_ptr<Lomarind>> Lomarind::create(LomarindConfig config) {
  std::shared_ptr<Lomarind> facade(new Lomarind(config));
  co_await facade->finishCreation(config);
  co_return facade;
}

// Gathers the arguments into a configuration and delegates. Fields without a parameter here, such
// as modelToken, modelEndpoint, audioInputConfig and voiceActivityDetector, keep their defaults,
// so a caller who needs them must use the other overload.
korvello::Task<std::shared_ptr<Lomarind>> Lomarind::create(
    std::optional<std::string> model, std::optional<std::filesystem::path> downloadBase,
    std::optional<std::string> modelRepo, std::optional<std::string> modelFolder,
    std::optional<std::filesystem::path> tokenizerFolder, std::optional<ModelComputeOptions> computeOptions,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<TextDecoding> textDecoder,
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters,
    std::shared_ptr<SegmentSeeking> segmentSeeker, bool verbose, Logging::LogLevel logLevel,
    std::optional<bool> prewarm, std::optional<bool> load, bool download, bool useBackgroundDownloadSession) {
  LomarindConfig config;
  config.model = std::move(model);
  config.downloadBase = std::move(downloadBase);
  config.modelRepo = std::move(modelRepo);
  config.modelFolder = std::move(modelFolder);
  config.tokenizerFolder = std::move(tokenizerFolder);
  config.computeOptions = computeOptions;
  config.audioProcessor = std::move(audioProcessor);
  config.featureExtractor = std::move(featureExtractor);
  config.audioEncoder = std::move(audioEncoder);
  config.textDecoder = std::move(textDecoder);
  config.logitsFilters = std::move(logitsFilters);
  config.segmentSeeker = std::move(segmentSeeker);
  config.verbose = verbose;
  config.logLevel = logLevel;
  config.prewarm = prewarm;
  config.load = load;
  config.download = download;
  config.useBackgroundDownloadSession = useBackgroundDownloadSession;
  co_return co_await create(std::move(config));
}

// Runs setup, then prewarming, then loading, each awaited to its end before the next starts.
// Prewarming and loading are chosen independently, and an explicit load setting wins either way:
// false with a modelFolder loads nothing, and true also loads a model that setup downloaded.
korvello::Task<void> Lomarind::finishCreation(LomarindConfig config) {
  co_await setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder,
                       config.download, "config.json", config.modelEndpoint.value_or(defaultFacadeEndpoint()));
  if (config.prewarm.value_or(false)) {
    Logging::info("Prewarming models...");
    co_await prewarmModels();
  }
  // A folder that setup downloaded does not count: only the caller's own folder loads by default.
  if (config.load.value_or(config.modelFolder.has_value())) {
    Logging::info("Loading models...");
    co_await loadModels(false);
  }
}

// The facade and the decoder must hold the same tokenizer, so changes go through here. The member
// is passed on because the parameter is empty after the move.
void Lomarind::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
  tokenizer_ = std::move(tokenizer);
  textDecoder_->setTokenizer(tokenizer_);
}

TranscriptionTimings Lomarind::currentTimings() const {
  std::lock_guard lock(stateMutex_);
  return currentTimings_;
}

// The lock covers reading the pointer only; the Progress object itself is shared with the caller.
std::shared_ptr<korvello::Progress> Lomarind::progress() const {
  std::lock_guard lock(stateMutex_);
  return progress_;
}

// The change runs with stateMutex_ held, so it should be short and must not call currentTimings,
// progress or updateTimings, which take the same lock.
void Lomarind::updateTimings(const std::function<void(TranscriptionTimings&)>& change) {
  std::lock_guard lock(stateMutex_);
  change(currentTimings_);
}

void Lomarind::setModelState(ModelState state) {
  // Storing the new state and fetching the old one is a single step, so the callback gets the
  // state that was really replaced. It is also called when both are equal.
  const ModelState previous = modelState_.exchange(state);
  if (modelStateCallback_) modelStateCallback_(previous, state);
}

void Lomarind::reportTranscriptionState(TranscriptionState state) const {
  if (transcriptionStateCallback_) transcriptionStateCallback_(state);
}

korvello::Task<void> Lomarind::prewarmModels() { co_await loadModels(true); }

// Takes the stages one after another. In prewarm mode each stage receives the flag, the durations
// go to the specialization fields instead of the load fields, and the method returns before the
// tokenizer step.
korvello::Task<void> Lomarind::loadModels(bool prewarmMode) {
  setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
  const auto start = std::chrono::steady_clock::now();
  if (!modelFolder_) throw WhisperError::modelsUnavailable("Model folder is not set.");
  const std::filesystem::path folder = *modelFolder_;
  Logging::debug(facadeText("Loading models from {} with prewarmMode: {}", folder.string(), prewarmMode));

  const auto melPath = brintholm::ModelUtilities::detectModelURL(folder, "MelSpectrogram");
  const auto encoderPath = brintholm::ModelUtilities::detectModelURL(folder, "AudioEncoder");
  const auto decoderPath = brintholm::ModelUtilities::detectModelURL(folder, "TextDecoder");
  // All three files are checked before any stage loads, so a missing one is reported before the
  // slow work starts. This covers stages that are skipped below as well. With the error_code
  // overload, a path that cannot be examined counts as missing instead of throwing a filesystem
  // error.
  for (const auto& path : {melPath, encoderPath, decoderPath}) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
      throw WhisperError::modelsUnavailable("Model file not found at " + path.string());
    }
  }

  // This stage has no timing field of its own here; its duration shows only in the totals measured
  // from start.
  if (auto stage = loadableStage(featureExtractor_)) {
    Logging::debug("Loading feature extractor");
    co_await stage->loadModel(melPath, modelCompute_.melCompute, prewarmMode);
    Logging::debug("Loaded feature extractor");
  }
  if (auto stage = loadableStage(textDecoder_)) {
    Logging::debug("Loading text decoder");
    const auto stageStart = std::chrono::steady_clock::now();
    co_await stage->loadModel(decoderPath, modelCompute_.textDecoderCompute, prewarmMode);
    const double elapsed = facadeSecondsSince(stageStart);
    // The conditional picks the field to assign, so a prewarm and a later load each keep their own
    // figure.
    updateTimings([&](TranscriptionTimings& t) { (prewarmMode ? t.decoderSpecializationTime : t.decoderLoadTime) = elapsed; });
    Logging::debug(facadeText("Loaded text decoder in {:.2f}s", elapsed));
  }
  if (auto stage = loadableStage(audioEncoder_)) {
    Logging::debug("Loading audio encoder");
    const auto stageStart = std::chrono::steady_clock::now();
    co_await stage->loadModel(encoderPath, modelCompute_.audioEncoderCompute, prewarmMode);
    const double elapsed = facadeSecondsSince(stageStart);
    updateTimings([&](TranscriptionTimings& t) { (prewarmMode ? t.encoderSpecializationTime : t.encoderLoadTime) = elapsed; });
    Logging::debug(facadeText("Loaded audio encoder in {:.2f}s", elapsed));
  }

  if (prewarmMode) {
    setModelState(ModelState::prewarmed);
    const double elapsed = facadeSecondsSince(start);
    updateTimings([&](TranscriptionTimings& t) { t.prewarmLoadTime = elapsed; });
    co_return;
  }
  // The tokenizer has to wait for the stages, because the decoder and encoder sizes decide which
  // one is needed. The state turns to loaded only afterwards, so a tokenizer failure is never
  // announced as loaded.
  co_await loadTokenizerIfNeeded();
  setModelState(ModelState::loaded);
  double modelLoading = 0;
  updateTimings([&](TranscriptionTimings& t) {
    // An earlier prewarm counts towards the total: 3 s of prewarming and then 2 s of loading give
    // 5 s. The sum is copied out so that the logging below happens without the lock.
    t.modelLoading = facadeSecondsSince(start) + t.prewarmLoadTime;
    modelLoading = t.modelLoading;
  });
  Logging::info(facadeText("Loaded models for whisper size: {} in {:.2f}s", description(modelVariant_), modelLoading));
}

korvello::Task<void> Lomarind::loadTokenizerIfNeeded() {
  // Unloading does not clear the tokenizer, so a reload after unloadModels reuses the one already
  // set.
  if (tokenizer_) {
    Logging::debug("Tokenizer already exists on Lomarind, skipping load");
    co_return;
  }
  const std::optional<std::int64_t> logitsSize = textDecoder_->logitsSize();
  const std::optional<std::int64_t> embedSize = audioEncoder_->embedSize();
  // Without both sizes the variant cannot be determined, so this fails before any folder is
  // searched.
  if (!logitsSize || !embedSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  // Exactly 51864 logits mean a model that is not multilingual; any other size, 51865 for
  // instance, counts as multilingual.
  textDecoder_->setIsModelMultilingual(*logitsSize != 51864);
  modelVariant_ = lomarind::modelVariant(*logitsSize, *embedSize);
  Logging::debug(facadeText("Loading tokenizer for {}", description(modelVariant_)));
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::filesystem::path> searchPaths;
  if (modelFolder_) {
    searchPaths.push_back(*modelFolder_);
    // This wrapper serves only to work out where the tokenizer repository would lie for a hub
    // based on the model folder. Nothing is fetched through it.
    const brintholm::HubApiWrapper hub(modelFolder_->string(), std::nullopt, std::nullopt, false);
    searchPaths.emplace_back(hub.localRepoLocation({tokenizerRepository(modelVariant_), brintholm::HubApiWrapper::RepoType::models}));
  }
  auto tokenizer =
      co_await loadTokenizer(modelVariant_, tokenizerFolder_, searchPaths, useBackgroundDownloadSession_, download_);
  const double elapsed = facadeSecondsSince(start);
  updateTimings([&](TranscriptionTimings& t) { t.tokenizerLoadTime = elapsed; });
  // Set only after a successful load; when loadTokenizer throws, tokenizer_ stays empty and the
  // next call searches again.
  setTokenizer(std::move(tokenizer));
  Logging::debug(facadeText("Loaded tokenizer in {:.2f}s", elapsed));
}

// The stage objects stay in place and only their models are released, so loadModels can be called
// again. Nothing is awaited here; the closing co_return is what makes this a coroutine.
korvello::Task<void> Lomarind::unloadModels() {
  setModelState(ModelState::unloading);
  if (auto stage = loadableStage(featureExtractor_)) stage->unloadModel();
  if (auto stage = loadableStage(audioEncoder_)) stage->unloadModel();
  if (auto stage = loadableStage(textDecoder_)) stage->unloadModel();
  setModelState(ModelState::unloaded);
  Logging::info("Unloaded all models");
  co_return;
}

void Lomarind::clearState() {
  audioProcessor_->stopRecording();
  // This also resets prewarmLoadTime, so a later load no longer adds an earlier prewarm to its
  // total. Models, tokenizer and model state are untouched.
  updateTimings([](TranscriptionTimings& t) { t = TranscriptionTimings{}; });
}

void Lomarind::loggingCallback(std::function<void(const std::string&)> callback) {
  // An empty function has to be passed on as empty. Wrapped in the lambda below it would look like
  // a real callback and throw std::bad_function_call when called.
  if (!callback) {
    Logging::updateCallback({});
    return;
  }
  Logging::updateCallback([callback = std::move(callback)](const std::string& line) { callback(line); });
}

// ---- Tokenizer search ----

bool containsTokenizerFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "tokenizer.json";
  // A folder that cannot be examined counts as not found, so the search moves on to the next
  // candidate instead of ending in an exception.
  std::error_code ignored;
  const bool found = std::filesystem::exists(file, ignored);
  Logging::debug(facadeText("Checking for local tokenizer at {} - {}", file.string(), found ? "found" : "not found"));
  return found;
}

// The first folder holding the file wins, in this order: the hub's local repository location, the
// tokenizer folder if given, then the additional paths as listed. Only the file's presence is
// tested here; whether it can be read shows when loadTokenizer opens it.
std::optional<std::filesystem::path> findLocalTokenizerFolder(
    const std::filesystem::path& repoLocation, const std::optional<std::filesystem::path>& tokenizerFolder,
    const std::vector<std::filesystem::path>& additionalSearchPaths) {
  std::vector<std::filesystem::path> candidates{repoLocation};
  if (tokenizerFolder) candidates.push_back(*tokenizerFolder);
  candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());
  for (const auto& candidate : candidates) {
    if (containsTokenizerFile(candidate)) {
      Logging::debug("Found local tokenizer at " + candidate.string());
      return candidate;
    }
  }
  Logging::debug("No tokenizer found in any local search paths");
  return std::nullopt;
}

// Tries the local folder first and the hub second. With downloads allowed, a local file that fails
// to load is only logged and the hub's copy is used; with downloads off, the same failure becomes
// a tokenizerUnavailable error.
korvello::Task<std::shared_ptr<const WhisperTokenizer>> loadTokenizer(
    ModelVariant variant, std::optional<std::filesystem::path> tokenizerFolder,
    std::vector<std::filesystem::path> additionalSearchPaths, bool useBackgroundSession, bool download) {
  const std::string repoID = tokenizerRepository(variant);
  const brintholm::HubApiWrapper hub(
      tokenizerFolder ? std::optional<std::string>(tokenizerFolder->string()) : std::nullopt, std::nullopt,
      std::nullopt, useBackgroundSession);
  const std::filesystem::path repoLocation =
      hub.localRepoLocation({repoID, brintholm::HubApiWrapper::RepoType::models});
  const auto localFolder = findLocalTokenizerFolder(repoLocation, tokenizerFolder, additionalSearchPaths);

  // Carries the reason out of the handler. C++ does not allow co_await inside a catch block, so
  // the fallback to the hub has to follow after it.
  std::string localFailure;
  if (localFolder) {
    Logging::debug("Loading tokenizer from " + localFolder->string());
    try {
      auto loaded = co_await brintholm::AutoTokenizerWrapper::fromModelFolder(*localFolder, hub, true);
      co_return std::make_shared<WhisperTokenizerWrapper>(loaded.impl, *localFolder);
    } catch (const korvello::CancellationError&) {
      // Cancellation has to end the task; the catch-all below would take it for a broken file and
      // go on to a download.
      throw;
    } catch (...) {
      localFailure = korvello::describe(std::current_exception());
      Logging::debug("Error loading local tokenizer: " + localFailure);
    }
  }
  // Without downloads the hub is never asked: a broken local file must not
  // be replaced by files the application did not agree to fetch.
  if (!download) {
    // Names the folder whose file failed, or the repository location when no candidate held one.
    const std::string searched = localFolder ? localFolder->string() : repoLocation.string();
    throw WhisperError::tokenizerUnavailable(
        localFolder ? facadeText("Tokenizer at {} could not be loaded and downloads are off: {}", searched, localFailure)
                    : facadeText("No tokenizer.json found at {} or the other local folders, and downloads are off",
                                  searched));
  }
  Logging::debug("Downloading tokenizer from Hub at file://" + repoLocation.string());
  auto fetched = co_await brintholm::AutoTokenizerWrapper::fromPretrained(repoID, hub, true);
  // The wrapper is given repoLocation, which is also the first place the local search looks.
  co_return std::make_shared<WhisperTokenizerWrapper>(fetched.impl, repoLocation);
}

}  // namespace lomarind

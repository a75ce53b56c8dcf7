// `Lomarind`: the one object through which callers use the recognition
// library. It owns one of each pipeline stage, the tokenizer once loaded,
// the local model and tokenizer folders, the state of its models, the timing
// counters and progress of the current transcription, and three callbacks.
//
//   auto facade = co_await Lomarind::create(LomarindConfig{.modelFolder = folder, .tokenizerFolder = tokens});
//   auto results = co_await facade->transcribe(samples, DecodingOptions(), {}, {});
//   co_await facade->unloadModels();
//
// Creation puts the stages in place, sets up the model folder (a given
// folder as it is; else, with downloads on, a variant's folder fetched from
// the model hub), then prewarms and loads the models as the configuration
// asks. Loading reads "MelSpectrogram", "AudioEncoder" and "TextDecoder"
// from the folder, each "<name>.mlmodelc" holding "model.onnx" or else the
// package form "<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel"
// holding ONNX bytes, and then the tokenizer: from local folders first, and
// from the hub only while the configuration's `download` switch is on.
//
// Batch entries never fail as a whole: one success-or-error outcome per
// input, in input order, with at most `concurrentWorkerCount` inputs at once.
// Every assignment to the model state calls `modelStateCallback` with
// (previous, new), and every assignment to the tokenizer hands it to the
// text decoder at once.
//
// Thread rule: callers serialise creation, loading, unloading and
// transcription on one facade; the batch children it starts run on the
// shared pool and share its stages. The model state, the progress object
// and the timing counters are guarded for those children; the callbacks may
// be called from any thread. Ownership rule: the facade lives in a
// `std::shared_ptr`; batch children hold it only weakly, so a running batch
// never keeps it alive. On teardown it stops its audio processor first.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/progress.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/lomarind/audio/audio_chunker.h"
#include "libs/lomarind/audio/audio_input_options.h"
#include "libs/lomarind/audio/incremental_loading.h"
#include "libs/lomarind/models/lomarind_config.h"
#include "libs/lomarind/models/model_support.h"
#include "libs/lomarind/models/model_variant.h"
#include "libs/lomarind/models/transcription_timings.h"
#include "libs/lomarind/pipeline/transcribe_task.h"

namespace lomarind {

// Told of every model-state assignment: (previous, new). Any thread.
using ModelStateCallback = std::function<void(std::optional<brintholm::ModelState>, brintholm::ModelState)>;
// Told of the phases of file transcriptions. Any thread.
using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
// Receives the model download's progress, on any thread.
using ModelDownloadProgressCallback = std::function<void(const std::shared_ptr<korvello::Progress>&)>;

using TranscriptionResults = std::vector<std::shared_ptr<TranscriptionResult>>;

// The most likely language's code and the probability of every language.
struct LanguageDetectionResult {
  std::string language;
  std::map<std::string, float> langProbs;

  friend bool operator==(const LanguageDetectionResult&, const LanguageDetectionResult&) = default;
};
// One input's outcome: its results, or its error.
using TranscriptionOutcome = ChunkTranscription;

class Lomarind : public std::enable_shared_from_this<Lomarind> {
public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t hopLength = 160;
  static constexpr float secondsPerTimeToken = 0.02f;
  static constexpr bool isRunningOnSimulator = false;

  // Creates and sets up a facade; fails with the error of model setup,
  // prewarming or loading.
  static korvello::Task<std::shared_ptr<Lomarind>> create(LomarindConfig config);
  // The same from the configuration's values one by one; token, endpoint,
  // audio input options and detector stay unset.
  static korvello::Task<std::shared_ptr<Lomarind>> create(
      std::optional<std::string> model, std::optional<std::filesystem::path> downloadBase,
      std::optional<std::string> modelRepo, std::optional<std::string> modelFolder,
      std::optional<std::filesystem::path> tokenizerFolder, std::optional<ModelComputeOptions> computeOptions,
      std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<FeatureExtracting> featureExtractor,
      std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<TextDecoding> textDecoder,
      std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters,
      std::shared_ptr<SegmentSeeking> segmentSeeker, bool verbose, brintholm::Logging::LogLevel logLevel,
      std::optional<bool> prewarm, std::optional<bool> load, bool download, bool useBackgroundDownloadSession);
  // The same for a derived facade, built from the configuration and `args`.
  template <class Derived, class... Args>
  static korvello::Task<std::shared_ptr<Derived>> createAs(LomarindConfig config, Args... args) {
    std::shared_ptr<Derived> facade(new Derived(config, args...));
    co_await facade->finishCreation(config);
    co_return facade;
  }

  virtual ~Lomarind();
  Lomarind(const Lomarind&) = delete;
  Lomarind& operator=(const Lomarind&) = delete;

  // ---- State ----
  ModelVariant modelVariant() const { return modelVariant_; }
  brintholm::ModelState modelState() const { return modelState_.load(); }
  const ModelComputeOptions& modelCompute() const { return modelCompute_; }
  void setModelCompute(ModelComputeOptions options) { modelCompute_ = options; }
  const AudioInputOptions& audioInputOptions() const { return audioInputOptions_; }
  void setAudioInputOptions(AudioInputOptions options) { audioInputOptions_ = std::move(options); }
  const AudioInputOptions& audioInputConfig() const { return audioInputOptions_; }
  void setAudioInputConfig(AudioInputOptions options) { audioInputOptions_ = std::move(options); }
  const std::shared_ptr<const WhisperTokenizer>& tokenizer() const { return tokenizer_; }
  // Also hands the tokenizer (or none) to the text decoder.
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
  const std::shared_ptr<AudioProcessing>& audioProcessor() const { return audioProcessor_; }
  void setAudioProcessor(std::shared_ptr<AudioProcessing> stage) { audioProcessor_ = std::move(stage); }
  const std::shared_ptr<FeatureExtracting>& featureExtractor() const { return featureExtractor_; }
  void setFeatureExtractor(std::shared_ptr<FeatureExtracting> stage) { featureExtractor_ = std::move(stage); }
  const std::shared_ptr<AudioEncoding>& audioEncoder() const { return audioEncoder_; }
  void setAudioEncoder(std::shared_ptr<AudioEncoding> stage) { audioEncoder_ = std::move(stage); }
  const std::shared_ptr<TextDecoding>& textDecoder() const { return textDecoder_; }
  void setTextDecoder(std::shared_ptr<TextDecoding> stage) { textDecoder_ = std::move(stage); }
  const std::shared_ptr<SegmentSeeking>& segmentSeeker() const { return segmentSeeker_; }
  void setSegmentSeeker(std::shared_ptr<SegmentSeeking> stage) { segmentSeeker_ = std::move(stage); }
  const std::shared_ptr<const VoiceActivityDetector>& voiceActivityDetector() const { return voiceActivityDetector_; }
  void setVoiceActivityDetector(std::shared_ptr<const VoiceActivityDetector> detector) {
    voiceActivityDetector_ = std::move(detector);
  }
  TranscriptionTimings currentTimings() const;
  std::shared_ptr<korvello::Progress> progress() const;
  const std::optional<std::filesystem::path>& modelFolder() const { return modelFolder_; }
  void setModelFolder(std::optional<std::filesystem::path> folder) { modelFolder_ = std::move(folder); }
  const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }
  void setTokenizerFolder(std::optional<std::filesystem::path> folder) { tokenizerFolder_ = std::move(folder); }
  bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }
  // Whether the hub may be asked for models and tokenizers (the configuration's switch).
  bool download() const { return download_; }
  const SegmentDiscoveryCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
  void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) { segmentDiscoveryCallback_ = std::move(callback); }
  const ModelStateCallback& modelStateCallback() const { return modelStateCallback_; }
  void setModelStateCallback(ModelStateCallback callback) { modelStateCallback_ = std::move(callback); }
  const TranscriptionStateCallback& transcriptionStateCallback() const { return transcriptionStateCallback_; }
  void setTranscriptionStateCallback(TranscriptionStateCallback callback) {
    transcriptionStateCallback_ = std::move(callback);
  }

  // ---- Model support and download ----
  // The device identifier: the machine's hardware model.
  static std::string deviceName();
  static ModelSupport recommendedModels();
  static korvello::Task<ModelSupport> recommendedRemoteModels(std::string repo,
                                                              std::optional<std::filesystem::path> downloadBase,
                                                              std::optional<std::string> token,
                                                              std::string remoteConfigName, std::string endpoint);
  // The repository's configuration, else the built-in one; never fails.
  static korvello::Task<ModelSupportConfig> fetchModelSupportConfig(std::string repo,
                                                                    std::optional<std::filesystem::path> downloadBase,
                                                                    std::optional<std::string> token,
                                                                    std::string remoteConfigName, std::string endpoint);
  static korvello::Task<std::vector<std::string>> fetchAvailableModels(
      std::string repo, std::vector<std::string> matching, std::optional<std::filesystem::path> downloadBase,
      std::optional<std::string> token, std::string remoteConfigName, std::string endpoint);
  // The variant's folder, fetched below the hub client's folder for the
  // repository. A listed folder name that is empty, "." or "..", absolute
  // or holds a NUL fails with modelsUnavailable before anything is fetched.
  static korvello::Task<std::filesystem::path> download(std::string variant,
                                                        std::optional<std::filesystem::path> downloadBase,
                                                        bool useBackgroundSession, std::string repo,
                                                        std::optional<std::string> token, std::string endpoint,
                                                        ModelDownloadProgressCallback progressCallback = {});
  virtual korvello::Task<void> setupModels(std::optional<std::string> model,
                                           std::optional<std::filesystem::path> downloadBase,
                                           std::optional<std::string> modelRepo, std::optional<std::string> modelToken,
                                           std::optional<std::string> modelFolder, bool download,
                                           std::string remoteConfigName, std::string endpoint);

  // ---- Loading ----
  virtual korvello::Task<void> prewarmModels();
  virtual korvello::Task<void> loadModels(bool prewarmMode = false);
  virtual korvello::Task<void> loadTokenizerIfNeeded();
  virtual korvello::Task<void> unloadModels();
  virtual void clearState();
  virtual void loggingCallback(std::function<void(const std::string&)> callback);

  // ---- Batches ----
  virtual korvello::Task<std::vector<std::optional<TranscriptionResults>>> transcribe(
      std::vector<std::string> audioPaths, std::optional<AudioInputOptions> audioInputOptions,
      std::optional<DecodingOptions> decodeOptions, TranscriptionCallback callback);
  virtual korvello::Task<std::vector<TranscriptionOutcome>> transcribeWithResults(
      std::vector<std::string> audioPaths, std::optional<AudioInputOptions> audioInputOptions,
      std::optional<DecodingOptions> decodeOptions, TranscriptionCallback callback);
  virtual korvello::Task<std::vector<std::optional<TranscriptionResults>>> transcribe(
      std::vector<std::vector<float>> audioArrays, std::optional<DecodingOptions> decodeOptions,
      TranscriptionCallback callback);
  virtual korvello::Task<std::vector<TranscriptionOutcome>> transcribeWithResults(
      std::vector<std::vector<float>> audioArrays, std::optional<DecodingOptions> decodeOptions,
      TranscriptionCallback callback);
  // A negative worker count fails every input ("... is negative") and transcribes nothing.
  virtual korvello::Task<std::vector<TranscriptionOutcome>> transcribeWithOptions(
      std::vector<std::vector<float>> audioArrays, std::vector<std::optional<DecodingOptions>> decodeOptionsArray,
      std::optional<std::vector<std::int64_t>> seekOffsets, TranscriptionCallback callback);

  // ---- Single inputs ----
  virtual korvello::Task<TranscriptionResults> transcribe(std::string audioPath,
                                                          std::optional<AudioInputOptions> audioInputOptions,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback);
  virtual korvello::Task<TranscriptionResults> transcribe(std::vector<float> audioArray,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback,
                                                          SegmentDiscoveryCallback segmentCallback);
  // `audioArray` starts `audioArrayOffset` samples into a longer recording:
  // reported segments are moved by it, returned results are not.
  virtual korvello::Task<TranscriptionResults> transcribe(std::vector<float> audioArray, std::int64_t audioArrayOffset,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback,
                                                          SegmentDiscoveryCallback segmentCallback);
  virtual std::unique_ptr<TranscribeTask> setupTranscribeTask(
      TranscriptionTimings currentTimings, std::shared_ptr<korvello::Progress> progress,
      std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
      std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
      std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
  virtual korvello::Task<TranscriptionResults> runTranscribeTask(std::vector<float> audioArray,
                                                                 std::optional<DecodingOptions> decodeOptions,
                                                                 TranscriptionCallback callback,
                                                                 SegmentDiscoveryCallback segmentCallback);
  // Consumes the stream one chunk at a time, giving every consumed chunk its
  // completion signal; results come back ordered by `seekTime`.
  virtual korvello::Task<TranscriptionResults> transcribe(IncrementalChunkStream incrementalChunks,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback, bool reportsState);

  // ---- Language detection ----
  // The language spoken in the file's first 30 seconds (channels summed).
  // A missing file throws loadAudioFailed ("Resource path does not exist
  // <path>") before any model is loaded; the loader's errors pass unchanged.
  virtual korvello::Task<LanguageDetectionResult> detectLanguage(std::string audioPath);
  // The language spoken in the first window of 16 kHz mono samples (padded
  // or cut to it), loading the models first unless they are loaded. An
  // English-only model throws decodingFailed ("Language detection not
  // supported for this model"), a missing tokenizer tokenizerUnavailable;
  // any failure of the decoder's detection becomes decodingFailed
  // ("Language detection failed"), except a cancellation. Touches no
  // timing, progress or transcription state. (The name's spelling is the
  // library's published one.)
  virtual korvello::Task<LanguageDetectionResult> detectLangauge(std::vector<float> audioArray);

protected:
  // Creation's synchronous steps; `finishCreation` does the awaited ones.
  explicit Lomarind(const LomarindConfig& config);
  korvello::Task<void> finishCreation(LomarindConfig config);

  void setModelState(brintholm::ModelState state);
  void updateTimings(const std::function<void(TranscriptionTimings&)>& change);
  void reportTranscriptionState(TranscriptionState state) const;

private:
  ModelVariant modelVariant_ = ModelVariant::tiny;
  // Atomic: batch children read it while the caller may load.
  std::atomic<brintholm::ModelState> modelState_{brintholm::ModelState::unloaded};
  ModelComputeOptions modelCompute_;
  AudioInputOptions audioInputOptions_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::shared_ptr<SegmentSeeking> segmentSeeker_;
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector_;
  std::optional<std::filesystem::path> modelFolder_;
  std::optional<std::filesystem::path> tokenizerFolder_;
  bool useBackgroundDownloadSession_ = false;
  bool download_ = false;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
  ModelStateCallback modelStateCallback_;
  TranscriptionStateCallback transcriptionStateCallback_;

  // Concurrent batch children replace the progress and copy the timings.
  mutable std::mutex stateMutex_;
  TranscriptionTimings currentTimings_;             // guarded by stateMutex_
  std::shared_ptr<korvello::Progress> progress_;    // guarded by stateMutex_
};

// The tokenizer of a model size: the first local folder holding
// "tokenizer.json" (the hub layout of the size's repository under
// `tokenizerFolder`, then `tokenizerFolder`, then `additionalSearchPaths`),
// else, with `download` on, the repository fetched from the hub. With
// `download` off a missing or unreadable local tokenizer throws
// WhisperError tokenizerUnavailable naming the folder and the cause, and the
// hub is never asked.
korvello::Task<std::shared_ptr<const WhisperTokenizer>> loadTokenizer(
    ModelVariant variant, std::optional<std::filesystem::path> tokenizerFolder,
    std::vector<std::filesystem::path> additionalSearchPaths, bool useBackgroundSession, bool download);
std::optional<std::filesystem::path> findLocalTokenizerFolder(
    const std::filesystem::path& repoLocation, const std::optional<std::filesystem::path>& tokenizerFolder,
    const std::vector<std::filesystem::path>& additionalSearchPaths);
bool containsTokenizerFile(const std::filesystem::path& folder);

}  // namespace lomarind

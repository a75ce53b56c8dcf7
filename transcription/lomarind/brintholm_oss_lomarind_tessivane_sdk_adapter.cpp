#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_sdk_adapter.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "core/json.h"
#include "core/log.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/models/transcription_result_json.h"
#include "libs/tessivane/result/diarization_result.h"
#include "libs/tessivane/result/speaker_info_strategy.h"
#include "libs/tessivane/result/speaker_segment.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/transcription_model_load.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_native_result_rebaser.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

namespace korvello {

namespace {

using AdapterError = LomarindTessivaneRuntimeError;

const Logger& lomarindDecodingLog() {
  static const Logger log("com.korvello.Transcription", "LomarindDecoding");
  return log;
}

[[noreturn]] void failAdapter(AdapterError::Case failure) { throw AdapterError(failure); }

std::string joinedResultTexts(const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& results) {
  std::string text;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) text += '\n';
    text += results[i]->text();
  }
  return text;
}

// Answers "go on" until the calling task is cancelled; the library may ask
// from its own threads, so the answer comes from a flag the cancellation sets.
struct AdapterStopFlag {
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  lomarind::TranscriptionCallback callback() const {
    return [stopped = stopped](const lomarind::TranscriptionProgress&) -> std::optional<bool> { return !*stopped; };
  }
  std::function<void()> onCancel() const {
    return [stopped = stopped] { *stopped = true; };
  }
};

void removeMusicDirectory(DurableFileSystem& fileSystem, const MusicFilter::PreparedFile& prepared) {
  if (!prepared.temporaryDirectory) return;
  removeItemQuietly(fileSystem, FileURL::directory(*prepared.temporaryDirectory));
}

LomarindTessivaneAttributedBlock attributedBlock(const tessivane::SpeakerSegment& segment) {
  LomarindTessivaneAttributedBlock block;
  block.text = segment.text();
  block.startTime = segment.speakerWords.empty() ? segment.startTime : segment.speakerWords.front().wordTiming.start;
  block.endTime = segment.speakerWords.empty() ? segment.endTime : segment.speakerWords.back().wordTiming.end;
  block.speakerID = segment.speaker.speakerId();
  return block;
}

// Coroutine rule: named await (named coroutines, not coroutine lambdas).
Task<std::shared_ptr<lomarind::Lomarind>> loadLibraryRecognizer(std::shared_ptr<lomarind::LomarindConfig> config) {
  std::shared_ptr<lomarind::Lomarind> pipe = co_await lomarind::Lomarind::create(*config);
  co_await pipe->loadModels(false);
  co_return pipe;
}

Task<std::shared_ptr<tessivane::Tessivane>> loadLibraryDiarizer(std::shared_ptr<tessivane::KestraneConfig> config) {
  co_return co_await tessivane::Tessivane::create(std::move(config));
}

// Plain functions, not coroutines: the configuration lives only in the
// load's own captures, which its task keeps until it ends.
Task<std::shared_ptr<lomarind::Lomarind>> startRecognizerLoad(
    const BrintholmOSSLomarindTessivaneSDKAdapter::RecognizerLoader& loader,
    std::shared_ptr<lomarind::LomarindConfig> config) {
  return TranscriptionModelLoad::run<std::shared_ptr<lomarind::Lomarind>>(
      [](std::shared_ptr<lomarind::Lomarind> late) { late.reset(); },
      [loader, config]() -> Task<std::shared_ptr<lomarind::Lomarind>> { return loader(config); });
}

Task<std::shared_ptr<tessivane::Tessivane>> startDiarizerLoad(
    const BrintholmOSSLomarindTessivaneSDKAdapter::DiarizerLoader& loader,
    const LomarindTessivaneRuntimeConfiguration::SpeakerDiarization& configuration) {
  std::shared_ptr<tessivane::KestraneConfig> config = tessivane::KestraneConfig::makeWithDownloadSettings(
      std::nullopt, tessivane::KestraneConfig::kDefaultModelRepo, std::nullopt, configuration.modelFolder.fileSystemPath(), false,
      false, brintholm::HubApi::endpointFromEnvironment(), "main", true, false, tessivane::TessivaneConfig::LogLevel::info,
      true, 4, std::nullopt, nullptr);
  return TranscriptionModelLoad::run<std::shared_ptr<tessivane::Tessivane>>(
      [](std::shared_ptr<tessivane::Tessivane> late) { late.reset(); },
      [loader, config]() -> Task<std::shared_ptr<tessivane::Tessivane>> { return loader(config); });
}

}  // namespace

BrintholmOSSLomarindTessivaneSDKAdapter::Dependencies BrintholmOSSLomarindTessivaneSDKAdapter::defaultDependencies(
    std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
    std::shared_ptr<DurableFileSystem> fileSystem) {
  Dependencies dependencies;
  dependencies.recognizerLoader = &loadLibraryRecognizer;
  dependencies.diarizerLoader = &loadLibraryDiarizer;
  dependencies.classifier = std::move(classifier);
  dependencies.temporaryBase = std::move(temporaryBase);
  dependencies.fileSystem = std::move(fileSystem);
  return dependencies;
}

std::string BrintholmOSSLomarindTessivaneSDKAdapter::defaultTemporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

BrintholmOSSLomarindTessivaneSDKAdapter::BrintholmOSSLomarindTessivaneSDKAdapter(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), musicFilter_(dependencies_.classifier, dependencies_.temporaryBase, dependencies_.fileSystem) {}

Task<std::shared_ptr<lomarind::Lomarind>> BrintholmOSSLomarindTessivaneSDKAdapter::loadSpeechRecognition(
    SpeechRecognition configuration) {
  if (lomarind_) {
    // A loaded recognizer is never swapped silently: the caller unloads first.
    if (speechRecognitionConfiguration_ == configuration) co_return lomarind_;
    failAdapter(AdapterError::Case::invalidLocalConfiguration);
  }
  Task<std::shared_ptr<lomarind::Lomarind>> loading =
      startRecognizerLoad(dependencies_.recognizerLoader, configurationFactory_.lomarindConfig(configuration));
  std::shared_ptr<lomarind::Lomarind> pipe = co_await std::move(loading);
  checkCancellation();
  lomarind_ = pipe;
  speechRecognitionConfiguration_ = configuration;
  co_return pipe;
}

std::shared_ptr<LomarindCheckedSegmentSeeker> BrintholmOSSLomarindTessivaneSDKAdapter::installSeeker(
    lomarind::Lomarind& pipe) {
  auto seeker = std::make_shared<LomarindCheckedSegmentSeeker>();
  pipe.setSegmentSeeker(seeker);
  return seeker;
}

void BrintholmOSSLomarindTessivaneSDKAdapter::logDecodingMetrics(const LomarindCheckedSegmentSeeker& seeker) {
  lastDecodingMetrics_ = seeker.metrics();
  lomarindDecodingLog().info("Lomarind decoding windows={} attempts={}", lastDecodingMetrics_.windows,
                             lastDecodingMetrics_.decodeAttempts);
}

Task<LomarindTessivaneTranscription> BrintholmOSSLomarindTessivaneSDKAdapter::transcribe(
    FileURL audioURL, SpeechRecognition configuration) {
  co_await hopTo(executor());
  checkCancellation();
  musicFilter_.reset();
  lastDecodingMetrics_ = {};

  std::shared_ptr<lomarind::Lomarind> pipe;
  try {
    pipe = co_await loadSpeechRecognition(configuration);
  } catch (const CancellationError&) {
    throw CancellationError();
  } catch (...) {
    failAdapter(AdapterError::Case::speechRecognitionInitializationFailed);
  }
  checkCancellation();
  std::shared_ptr<LomarindCheckedSegmentSeeker> seeker = installSeeker(*pipe);

  std::exception_ptr failure;
  Results remapped;
  try {
    // A copy: the whole file leaves the fragment stream alone.
    MusicFilter filter = musicFilter_;
    MusicFilter::PreparedFile prepared = co_await filter.prepare(audioURL.fileSystemPath());
    try {
      AdapterStopFlag stop;
      lomarind::AudioInputOptions input{lomarind::ChannelMode::specificChannel(0),
                                        lomarind::AudioLoadingMode::incremental()};
      lomarind::DecodingOptions options = configurationFactory_.fullAudioDecodingOptions(configuration);
      Results results = co_await withCancellationHandler(stop.onCancel(), [&]() -> Task<Results> {
        co_return co_await pipe->transcribe(prepared.url, input, options, stop.callback());
      });
      if (std::optional<RecognitionFragmentFailure> rejection = seeker->rejection()) throw *rejection;
      remapped = remapToRecording(results, prepared.timeline);
    } catch (...) {
      removeMusicDirectory(*dependencies_.fileSystem, prepared);
      throw;
    }
    removeMusicDirectory(*dependencies_.fileSystem, prepared);
    checkCancellation();
  } catch (...) {
    failure = std::current_exception();
  }
  logDecodingMetrics(*seeker);
  if (failure) {
    if (isCancellation(failure)) throw CancellationError();
    failAdapter(AdapterError::Case::speechRecognitionFailed);
  }

  transcriptionResults_ = remapped;
  LomarindTessivaneTranscription transcription;
  transcription.plainText = joinedResultTexts(remapped);
  for (const auto& result : remapped) {
    for (const auto& segment : result->segments()) {
      transcription.asrBlocks.push_back({segment.text, static_cast<double>(segment.start),
                                         static_cast<double>(segment.end), std::nullopt});
    }
  }
  co_return transcription;
}

Task<LomarindTessivaneTranscription> BrintholmOSSLomarindTessivaneSDKAdapter::transcribe(
    RecognitionAudioFragment fragment, SpeechRecognition configuration, bool retainsResults) {
  co_await hopTo(executor());
  checkCancellation();
  lastDecodingMetrics_ = {};

  std::shared_ptr<lomarind::Lomarind> pipe;
  try {
    pipe = co_await loadSpeechRecognition(configuration);
  } catch (const CancellationError&) {
    throw CancellationError();
  } catch (const AdapterError&) {
    throw;
  } catch (...) {
    failAdapter(AdapterError::Case::speechRecognitionInitializationFailed);
  }
  checkCancellation();
  std::shared_ptr<LomarindCheckedSegmentSeeker> seeker = installSeeker(*pipe);

  std::exception_ptr failure;
  Results results;
  try {
    AdapterStopFlag stop;
    lomarind::DecodingOptions options = configurationFactory_.fragmentDecodingOptions(configuration);
    results = co_await withCancellationHandler(stop.onCancel(), [&]() -> Task<Results> {
      // Coroutine rule: named await.
      lomarind::TranscriptionCallback callback = stop.callback();
      lomarind::SegmentDiscoveryCallback noSegmentCallback;
      co_return co_await pipe->transcribe(fragment.samples, options, callback, noSegmentCallback);
    });
    if (std::optional<RecognitionFragmentFailure> rejection = seeker->rejection()) throw *rejection;
  } catch (...) {
    failure = std::current_exception();
  }
  logDecodingMetrics(*seeker);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CancellationError&) {
      throw CancellationError();
    } catch (const RecognitionFragmentFailure&) {
      throw;
    } catch (const AdapterError&) {
      throw;
    } catch (...) {
      failAdapter(AdapterError::Case::speechRecognitionFailed);
    }
  }

  std::optional<MusicTimeline> timeline;
  try {
    timeline.emplace(musicFilter_.timeline(fragment.samples, fragment.startFrame, fragment.endFrame));
  } catch (const CancellationError&) {
    throw CancellationError();
  } catch (...) {
    const AdapterError classificationFailed(AdapterError::Case::musicClassificationFailed);
    if (auto attempt = PostRecordingFailureDiagnostic::Attempt::current().get()) {
      attempt->report(PostRecordingFailureDiagnostic::Step::recognize, classificationFailed);
    }
    throw classificationFailed;
  }
  // Text heard in nothing but music is the recognizer's invention.
  if (timeline->isEntirelyMusicWithoutSpeech()) results.clear();
  checkCancellation();

  BrintholmOSSLomarindTessivaneNativeResultRebaser::Rebased rebased;
  try {
    rebased = BrintholmOSSLomarindTessivaneNativeResultRebaser::rebase(results, fragment.samples, fragment.startFrame,
                                                                       fragment.endFrame);
  } catch (...) {
    failAdapter(AdapterError::Case::invalidTranscriptionTimeRange);
  }
  if (retainsResults) {
    if (!transcriptionResults_) transcriptionResults_.emplace();
    transcriptionResults_->insert(transcriptionResults_->end(), rebased.results.begin(), rebased.results.end());
  }

  OrderedJson encoded = OrderedJson::array();
  for (const auto& result : rebased.results) encoded.push_back(lomarind::toJson(*result));
  LomarindTessivaneTranscription transcription;
  transcription.plainText = joinedResultTexts(rebased.results);
  transcription.nativeResults = encoded.dump();
  transcription.asrBlocks = std::move(rebased.blocks);
  co_return transcription;
}

Task<void> BrintholmOSSLomarindTessivaneSDKAdapter::unloadSpeechRecognition() {
  co_await hopTo(executor());
  musicFilter_.dropAnalyzer();
  if (!lomarind_) co_return;
  // A transcription still running keeps its own reference to the facade.
  std::shared_ptr<lomarind::Lomarind> pipe = lomarind_;
  co_await pipe->unloadModels();
  if (lomarind_ == pipe) {
    lomarind_.reset();
    speechRecognitionConfiguration_.reset();
  }
}

Task<void> BrintholmOSSLomarindTessivaneSDKAdapter::restoreTranscriptionResults(std::vector<std::string> payloads) {
  co_await hopTo(executor());
  musicFilter_.reset();
  Results restored;
  for (const std::string& payload : payloads) {
    const Json json = parseJson(payload);
    if (!json.is_array()) throw JsonError(JsonError::Kind::wrongType, "The native results are not a JSON array");
    for (const Json& element : json) restored.push_back(lomarind::transcriptionResultFromJson(element));
  }
  transcriptionResults_ = std::move(restored);
}

Task<std::vector<LomarindTessivaneAttributedBlock>> BrintholmOSSLomarindTessivaneSDKAdapter::diarize(
    FileURL audioURL, SpeakerDiarization configuration) {
  co_await hopTo(executor());
  if (!transcriptionResults_) failAdapter(AdapterError::Case::invalidLocalConfiguration);
  checkCancellation();

  std::shared_ptr<tessivane::Tessivane> facade;
  try {
    Task<std::shared_ptr<tessivane::Tessivane>> loading = startDiarizerLoad(dependencies_.diarizerLoader, configuration);
    facade = co_await std::move(loading);
    checkCancellation();
    tessivane_ = facade;
    checkCancellation();
  } catch (const CancellationError&) {
    throw CancellationError();
  } catch (...) {
    failAdapter(AdapterError::Case::speakerInitializationFailed);
  }

  std::vector<float> samples;
  try {
    samples = lomarind::AudioProcessor::loadAudioAsFloatArray(audioURL.fileSystemPath(),
                                                              lomarind::ChannelMode::specificChannel(0),
                                                              0.0, std::nullopt);
  } catch (...) {
    failAdapter(AdapterError::Case::diarizationFailed);
  }
  checkCancellation();

  std::optional<tessivane::DiarizationResult> diarization;
  try {
    tessivane::DiarizationProgressCallback noProgress;
    diarization.emplace(co_await facade->diarize(samples, nullptr, noProgress));
  } catch (const CancellationError&) {
    throw CancellationError();
  } catch (...) {
    failAdapter(AdapterError::Case::diarizationFailed);
  }
  checkCancellation();

  std::vector<LomarindTessivaneAttributedBlock> blocks;
  for (const auto& segments : diarization->addSpeakerInfo(*transcriptionResults_,
                                                          tessivane::SpeakerInfoStrategy::subsegment())) {
    for (const auto& segment : segments) blocks.push_back(attributedBlock(segment));
  }
  if (blocks.empty()) failAdapter(AdapterError::Case::mergeFailed);
  co_return blocks;
}

Task<void> BrintholmOSSLomarindTessivaneSDKAdapter::unloadSpeakerDiarization() {
  co_await hopTo(executor());
  musicFilter_.reset();
  if (tessivane_) {
    std::shared_ptr<tessivane::Tessivane> facade = tessivane_;
    co_await facade->unloadModels();
    if (tessivane_ == facade) tessivane_.reset();
  }
  transcriptionResults_.reset();
}

Task<void> BrintholmOSSLomarindTessivaneSDKAdapter::primeMusicContext(std::vector<float> samples,
                                                                      std::int64_t endFrame) {
  co_await hopTo(executor());
  musicFilter_.prime(samples, endFrame);
}

Task<LomarindCheckedSegmentSeeker::Metrics> BrintholmOSSLomarindTessivaneSDKAdapter::lastDecodingMetrics() {
  co_await hopTo(executor());
  co_return lastDecodingMetrics_;
}

Task<bool> BrintholmOSSLomarindTessivaneSDKAdapter::hasLoadedRecognizer() {
  co_await hopTo(executor());
  co_return lomarind_ != nullptr;
}

Task<std::optional<std::size_t>> BrintholmOSSLomarindTessivaneSDKAdapter::keptResultCount() {
  co_await hopTo(executor());
  if (!transcriptionResults_) co_return std::nullopt;
  co_return transcriptionResults_->size();
}

}  // namespace korvello

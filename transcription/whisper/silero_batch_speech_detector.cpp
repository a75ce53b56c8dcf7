/*
 * Runs the Silero model over audio and turns its raw segments into speech intervals in seconds. A
 * whole-file scan asks the checker where the model is, loads a context, pulls windows from the
 * reader one by one, hands each to the buffer detection with the window's start as the shift, and
 * normalizes the joined list at the end. The progressive context is loaded the same way but cached
 * in actor state, so the methods that touch it first hop to the executor.
 */
#include "transcription/whisper/silero_batch_speech_detector.h"

#include <cerrno>
#include <cmath>

#include "core/concurrency/cancellation.h"
#include "model_resources/model_resource_checking.h"
#include "transcription/core/transcription_model_load.h"
#include "audio/support/mono_audio_reading.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello {

SileroBatchSpeechDetectorError::SileroBatchSpeechDetectorError(Case c, FileURL url)
    : Error("SileroBatchSpeechDetectorError", static_cast<int>(c),
            c == Case::modelInitializationFailed ? "modelInitializationFailed" : "inferenceFailed"),
      case_(c),
      url_(std::move(url)) {}

// The table is held by reference, so it must outlive every context, including one a caller still
// holds after the detector is gone.
SileroVADContext::~SileroVADContext() { library_.vadFree(pointer_); }

SileroBatchSpeechDetector::SileroBatchSpeechDetector(std::shared_ptr<MonoAudioReading> audioReader,
                                                     std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                                     SileroVADConfiguration configuration)
    : SileroBatchSpeechDetector(std::move(audioReader), std::move(modelResourceChecker), configuration,
                                nativeWhisperLibrary()) {}

SileroBatchSpeechDetector::SileroBatchSpeechDetector(std::shared_ptr<MonoAudioReading> audioReader,
                                                     std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                                     SileroVADConfiguration configuration,
                                                     const WhisperLibrary& library)
    : audioReader_(std::move(audioReader)),
      modelResourceChecker_(std::move(modelResourceChecker)),
      configuration_(configuration),
      library_(library) {}

SileroBatchSpeechDetector::~SileroBatchSpeechDetector() = default;

Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> SileroBatchSpeechDetector::loadContext(FileURL modelURL) {
  int threads = whisperThreadCount();
  // The load captures this pointer and copies, not the detector, as it can still be running after
  // a cancelled caller has left and dropped the detector.
  const WhisperLibrary* library = &library_;
  // Coroutine rule: named await.
  std::function<void(std::shared_ptr<VADContext>)> discarding = [](std::shared_ptr<VADContext> late) {
    // Dropping the last reference frees the context.
    late.reset();
  };
  std::function<Task<std::shared_ptr<VADContext>>()> load = [library, modelURL,
                                                              threads]() -> Task<std::shared_ptr<VADContext>> {
    // A stale ENOMEM from an earlier call would make a bad model look like a memory shortage
    // below.
    errno = 0;
    whisper_vad_context* pointer = loadWhisperVad(*library, modelURL.fileSystemPath(), threads);
    // ENOMEM: memory ran short, and the model may be sound.
    if (pointer == nullptr) throw SileroBatchSpeechDetectorError::modelInitializationFailed(modelURL, errno == ENOMEM);
    co_return std::make_shared<VADContext>(*library, pointer);
  };
  std::shared_ptr<VADContext> context =
      co_await TranscriptionModelLoad::run<std::shared_ptr<VADContext>>(std::move(discarding), std::move(load));
  co_return context;
}

Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> SileroBatchSpeechDetector::loadReadyContext() {
  ModelResourceLocation location = co_await modelResourceChecker_->readyResourceLocation(sileroModelResourceID);
  // A caller cancelled during the readiness check leaves here, before a load is started.
  checkCancellation();
  co_return co_await loadContext(location.rootURL);
}

Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> SileroBatchSpeechDetector::progressiveDetectionContext() {
  co_await hopTo(executor());
  if (progressiveContext_) co_return progressiveContext_;
  std::shared_ptr<VADContext> context = co_await loadReadyContext();
  // Another call may have stored one while this one loaded: keep the first.
  if (!progressiveContext_) progressiveContext_ = std::move(context);
  // No await lies between the store and this line, so callers that loaded at the same time get the
  // same context; a spare one is freed with the local pointer.
  co_return progressiveContext_;
}

Task<void> SileroBatchSpeechDetector::releaseProgressiveContext() {
  co_await hopTo(executor());
  // Drops only the detector's reference: a caller still using the context keeps it alive.
  progressiveContext_.reset();
}

std::vector<SpeechInterval> SileroBatchSpeechDetector::detectSpeech(const std::vector<float>& samples,
                                                                    const VADContext& context,
                                                                    const SileroVADConfiguration& configuration,
                                                                    double startTime, double duration) const {
  std::vector<SpeechInterval> intervals;
  if (samples.empty()) return intervals;
  // Fields not set below keep the library's defaults; the settings come from the argument, not
  // from `configuration_`.
  whisper_vad_params params = library_.vadDefaultParams();
  params.threshold = configuration.threshold;
  params.min_speech_duration_ms = configuration.minimumSpeechDurationMilliseconds;
  params.min_silence_duration_ms = configuration.minimumSilenceDurationMilliseconds;
  params.max_speech_duration_s = configuration.maximumSpeechDuration;
  params.speech_pad_ms = configuration.speechPaddingMilliseconds;
  params.samples_overlap = configuration.samplesOverlap;
  std::optional<std::vector<WhisperVadRawSegment>> segments =
      whisperVadSegments(library_, context.pointer(), params, samples);
  if (!segments) throw SileroBatchSpeechDetectorError::inferenceFailed();
  // Checked after the run, so a failed run throws even when the times are unusable.
  bool usable = std::isfinite(startTime) && startTime >= 0 && std::isfinite(duration) && duration > 0;
  if (!usable) return intervals;
  for (const WhisperVadRawSegment& segment : *segments) {
    double s = static_cast<double>(segment.t0) / 100.0;
    double e = static_cast<double>(segment.t1) / 100.0;
    // Without this, an infinite end would be cut to `duration` below and kept as speech.
    if (!std::isfinite(s) || !std::isfinite(e)) continue;
    // A segment of -20 to 50 in a 0.3 s buffer that starts at 10 s is -0.2 to 0.5 s, is cut to 0
    // to 0.3 and gives 10.0 to 10.3.
    double clampedStart = std::clamp(s, 0.0, duration);
    double clampedEnd = std::min(e, duration);
    // A segment wholly after the buffer collapses here: 0.4 to 0.6 s becomes 0.3 to 0.3 and is
    // dropped. An end below 0 falls short of the clamped start and goes the same way.
    if (clampedEnd > clampedStart) intervals.push_back({startTime + clampedStart, startTime + clampedEnd});
  }
  return intervals;
}

Task<std::vector<SpeechInterval>> SileroBatchSpeechDetector::detectSpeech(FileURL audioURL) {
  co_await hopTo(executor());
  // Owned by this call alone; every exit frees it.
  std::shared_ptr<VADContext> context = co_await loadReadyContext();
  MonoAudioWindowSequence nextWindow =
      audioReader_->windows(audioURL.fileSystemPath(), configuration_.windowDuration, configuration_.windowOverlap);
  std::vector<SpeechInterval> intervals;
  while (true) {
    std::optional<MonoAudioWindow> window = co_await nextWindow();
    if (!window) break;
    checkCancellation();
    double duration = (window->startTime + static_cast<double>(window->samples.size()) / window->sampleRate) -
                      window->startTime;
    std::vector<SpeechInterval> found =
        detectSpeech(window->samples, *context, configuration_, window->startTime, duration);
    intervals.insert(intervals.end(), found.begin(), found.end());
  }
  checkCancellation();
  // Overlapping windows can report the same speech twice: 29.5 to 30.0 from one and 29.9 to 32.9
  // from the next become 29.5 to 32.9.
  co_return normalizeSpeechIntervals(std::move(intervals), configuration_.maximumSpeechDuration);
}

}  // namespace korvello

/*
 * Turns a whole recording, or the stored fragments of a progressive session, into a transcript
 * with speakers by running speech detection, recognition and diarization in turn. A stage's
 * exception is kept as an exception_ptr until the coroutine is back on the executor, then sorted:
 * cancellation first, then memory shortage in the first two stages, then the engine's error. A
 * diarization failure costs the speakers but not the text. recognizeFragment returns its result
 * without storing it; finishProgressiveRecognition works on what restoreProgressiveRecognition put
 * in place, so a session needs that restore before its finish.
 */
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"

#include <algorithm>
#include <cmath>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/out_of_memory.h"
#include "core/text/text_trimming.h"
#include "model_resources/model_resource_problem.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/native_payload_validator.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "domain/transcription/transcription_out_of_memory_error.h"
#include "domain/transcription/whisper_cpp_sondrel_full_audio_transcription_engine_error.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"
#include "transcription/whisper/batch_speech_detecting.h"
#include "transcription/whisper/batch_transcribing.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/sondrel_speaker_diarizer_error.h"
#include "transcription/whisper/speaker_diarizing.h"

namespace korvello {

namespace {

using Component = FullAudioTranscriptionEngineError::Component;
// Converts frames and sample counts to seconds: frame 16000 is 1.0 s, and 480000 samples are 30 s.
constexpr double kEngineSampleRate = 16000;

bool isBlank(const std::string& text) { return trimmingWhitespaceAndNewlines(text).empty(); }

// True for an empty vector as well, so a stage that returned no segments is handled like one that
// returned only whitespace.
bool allBlank(const std::vector<BatchTranscriptSegment>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](const BatchTranscriptSegment& segment) { return isBlank(segment.text); });
}

// The model file a stage's own error names when that model did not load.
template <class StageError>
std::optional<FileURL> unloadedModelOf(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type behind an exception_ptr; an exception of another type
  // gives nullopt, which lets stageError choose by other means.
  try {
    std::rethrow_exception(error);
  } catch (const StageError& e) {
    // Other cases of the same error leave the handler and reach the nullopt below, so a failed
    // inference is not taken for a model that did not load.
    if (e.errorCase() == StageError::Case::modelInitializationFailed) return e.url();
  } catch (...) {
    // Not the stage's own error.
  }
  return std::nullopt;
}

// Cancellation is never wrapped: a cancelled stage, or any failure while the
// task is cancelled, leaves as a fresh cancellation.
template <class Map>
[[noreturn]] void throwStageFailure(const std::exception_ptr& error, Map map) {
  if (isCancellation(error) || isTaskCancelled()) throw CancellationError();
  // The map may throw by itself instead of returning: the callers' lambdas call throwIfOutOfMemory
  // first, and its exception then leaves in place of the mapped one.
  throw map(error);
}

FullAudioTranscriptionResult emptyResult() { return {"", {}, FullAudioAttributionOutcome::available()}; }

}  // namespace

WhisperCppSondrelFullAudioTranscriptionEngine::WhisperCppSondrelFullAudioTranscriptionEngine(
    WhisperModel model, std::shared_ptr<BatchSpeechDetecting> speechDetector,
    std::shared_ptr<SpeakerDiarizing> diarizer, std::shared_ptr<BatchTranscribing> transcriber,
    FileURL applicationSupportDirectory)
    : model_(model),
      speechDetector_(std::move(speechDetector)),
      diarizer_(std::move(diarizer)),
      transcriber_(std::move(transcriber)),
      applicationSupportDirectory_(std::move(applicationSupportDirectory)) {}

WhisperCppSondrelFullAudioTranscriptionEngine::~WhisperCppSondrelFullAudioTranscriptionEngine() = default;

Task<FullAudioTranscriptionResult> WhisperCppSondrelFullAudioTranscriptionEngine::transcribe(
    FileURL audioURL, RecordLanguage language, FullAudioRecognitionProgressCallback progress) {
  co_await hopTo(executor());
  // Detection and recognition use this URL rebuilt from the path, while diarization further down
  // receives audioURL as it was passed in.
  const FileURL url = FileURL::file(audioURL.fileSystemPath());
  // C++ forbids co_await inside a catch handler, so the exception is stored here and dealt with
  // after the hop back to the executor.
  std::exception_ptr failure;
  std::vector<SpeechInterval> intervals;
  try {
    intervals = co_await speechDetector_->detectSpeech(url);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(executor());
  if (failure) {
    throwStageFailure(failure, [this](const std::exception_ptr& e) {
      throwIfOutOfMemory(e, Component::voiceActivityDetection);
      return voiceActivityDetectionError(e);
    });
  }
  // A recording without speech is a valid empty result, not an error; recognition, diarization and
  // the progress handler are all skipped.
  if (intervals.empty()) co_return emptyResult();
  checkCancellation();

  // The relay hands reports to the handler in order, outside the engine, so
  // a slow handler never holds up recognition.
  std::optional<AsyncStream<FullAudioRecognitionProgress>::Continuation> reports;
  std::optional<TaskHandle<void>> relay;
  // Stays empty when there is no handler, so the transcriber has to test it before calling:
  // invoking an empty std::function throws.
  std::function<void(double)> fraction;
  if (progress) {
    // Unbounded, so a report yielded while the handler is still busy with an earlier one is kept
    // instead of dropped.
    auto made = AsyncStream<FullAudioRecognitionProgress>::makeStream(AsyncStreamBuffering::unbounded());
    auto stream = std::make_shared<AsyncStream<FullAudioRecognitionProgress>>(std::move(made.stream));
    // Captures by value, so the relay holds its own stream and handler and refers to nothing in
    // this coroutine's frame. The loop ends when next() gives no value, which depends on finish()
    // being called below.
    auto relayBody = [stream, progress]() -> Task<void> {
      while (std::optional<FullAudioRecognitionProgress> report = co_await stream->next()) {
        co_await progress(*report);
      }
    };
    // The relay is detached, so its priority is handed over explicitly: that of the calling task,
    // or medium when no task is current.
    detail::TaskState* current = detail::currentTask();
    relay = spawnDetached(current ? current->priority : TaskPriority::medium, std::move(relayBody));
    reports = made.continuation;
    AsyncStream<FullAudioRecognitionProgress>::Continuation sink = made.continuation;
    fraction = [sink](double x) { sink.yield(FullAudioRecognitionProgress::clamped(x)); };
  }

  std::vector<BatchTranscriptSegment> segments;
  try {
    segments = co_await transcriber_->transcribe(url, intervals, language, model_, fraction);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(executor());
  // Must come before the wait for the relay, on success and on failure alike; without it the relay
  // would keep waiting for another report and this coroutine for the relay.
  if (reports) reports->finish();
  if (relay) {
    // After a failure the queued reports are of no more use, so the relay is cancelled; after a
    // success it is left to drain its queue. Its end is awaited in both cases.
    if (failure) relay->cancel();
    // Every report reaches the handler before diarization starts.
    try {
      // An exception from the handler surfaces here and is dropped, so a failing handler does not
      // spoil a finished recognition.
      co_await relay->value();
    } catch (...) {
    }
    co_await hopTo(executor());
  }
  if (failure) {
    throwStageFailure(failure, [this](const std::exception_ptr& e) {
      throwIfOutOfMemory(e, Component::speechRecognition);
      return speechRecognitionError(e);
    });
  }
  // Speech was detected but no text came out, which is an error here, raised before diarization is
  // started. One segment with text is enough to go on, even if the others are blank.
  if (allBlank(segments)) throw WhisperCppSondrelFullAudioTranscriptionEngineError::emptyTranscription();
  checkCancellation();
  if (progress) {
    // Sent by the engine itself once the relay has ended, so it is the last report, and
    // diarization starts only after the handler has returned from it.
    co_await progress(FullAudioRecognitionProgress::diarizing());
    co_await hopTo(executor());
  }
  FullAudioTranscriptionResult result = co_await diarizeAndAttribute(audioURL, std::move(segments));
  co_return result;
}

// The last stage shared by transcribe and finishProgressiveRecognition. The segments are taken by
// value so that this coroutine's frame owns them while the diarizer runs.
Task<FullAudioTranscriptionResult> WhisperCppSondrelFullAudioTranscriptionEngine::diarizeAndAttribute(
    FileURL audioURL, std::vector<BatchTranscriptSegment> segments) {
  std::exception_ptr failure;
  std::vector<DiarizedSpeakerSegment> speakers;
  try {
    speakers = co_await diarizer_->diarize(audioURL);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(executor());
  if (!failure) {
    // Diarization may succeed although the task was cancelled meanwhile; the call then still ends
    // as a cancellation.
    checkCancellation();
    co_return speakerAttributor_.attribute(segments, speakers);
  }
  // A diarization failure never fails the transcript: it comes back unattributed.
  if (isCancellation(failure) || isTaskCancelled()) throw CancellationError();
  // Missing model files give an engine error and thus a reason that names them. A plain
  // std::runtime_error gives nullopt and becomes diarizationFailed, and so does std::bad_alloc,
  // because memory is not checked separately in this stage.
  std::optional<FullAudioTranscriptionEngineError> engineError = speakerDiarizationError(failure);
  FullAudioAttributionUnavailableReason reason = engineError
                                                     ? FullAudioAttributionUnavailableReason::fromEngineError(*engineError)
                                                     : FullAudioAttributionUnavailableReason::diarizationFailed();
  co_return speakerAttributor_.unattributed(segments, FullAudioAttributionOutcome::unavailable(reason));
}

// Recognizes one fragment and hands the result to the caller; progressiveSegments_ is not changed,
// so the caller has to keep the result and pass it to a later restore.
Task<RecognitionFragmentResult> WhisperCppSondrelFullAudioTranscriptionEngine::recognizeFragment(
    RecognitionAudioFragment fragment, RecordLanguage language) {
  co_await hopTo(executor());
  // 480000 samples, 30 s at the engine's rate, are accepted and 480001 are refused, before
  // detection is started.
  if (fragment.samples.size() > maximumFragmentSamples) throw FullAudioProgressiveRecognitionError::invalidState();
  // A restore sets the session's language, and finish or cancel clears it. While none is set, a
  // fragment in any language is accepted.
  if (progressiveLanguage_ && !(*progressiveLanguage_ == language)) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  const RecognitionAudioRange range{fragment.ordinal, fragment.startFrame, fragment.endFrame};
  std::vector<SpeechInterval> intervals;
  // A fragment without samples skips the detector and leaves intervals empty, so it takes the same
  // exit as silence.
  if (!fragment.samples.empty()) {
    std::exception_ptr failure;
    try {
      // The local shared_ptr keeps the context alive through the detection below, even if the
      // session's context is released meanwhile.
      std::shared_ptr<SileroVADContext> context = co_await speechDetector_->progressiveDetectionContext();
      checkCancellation();
      // This overload is a plain call with no suspension point, hence the cancellation checks on
      // both sides of it. The bounds are in fragment time: 16000 samples give 0 to 1.0 s wherever
      // the fragment lies in the recording.
      intervals = speechDetector_->detectSpeech(fragment.samples, *context, SileroVADConfiguration::progressiveBuffer(),
                                                0, static_cast<double>(fragment.samples.size()) / kEngineSampleRate);
      checkCancellation();
    } catch (...) {
      failure = std::current_exception();
    }
    co_await hopTo(executor());
    if (failure) {
      // Only the exception itself is examined, unlike in throwStageFailure: another failure is
      // mapped and reported even if the task is cancelled by now.
      if (isCancellation(failure)) throw CancellationError();
      throwIfOutOfMemory(failure, Component::voiceActivityDetection);
      throw voiceActivityDetectionError(failure);
    }
  }
  checkCancellation();
  // Silence still yields a result for its range, with no blocks and the payload "[]", rather than
  // an error.
  if (intervals.empty()) {
    co_return RecognitionFragmentResult{range, {}, encodeWhisperCppSondrelNativePayload({}),
                                        FullAudioTranscriptionEngineID::whisperCppSondrel, 1};
  }

  std::exception_ptr failure;
  std::vector<BatchTranscriptSegment> segments;
  try {
    segments = co_await transcriber_->transcribeFragment(fragment.samples, fragment.ordinal, fragment.startFrame,
                                                         fragment.endFrame, intervals, language, model_);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(executor());
  if (failure) {
    if (isCancellation(failure)) throw CancellationError();
    throwIfOutOfMemory(failure, Component::speechRecognition);
    throw speechRecognitionError(failure);
  }
  checkCancellation();
  // Exact comparisons: a stored payload is checked the same way later.
  const double first = static_cast<double>(fragment.startFrame) / kEngineSampleRate;
  const double last = static_cast<double>(fragment.endFrame) / kEngineSampleRate;
  // Segment times count from the start of the recording, not of the fragment. For frames 16000 to
  // 32000 the bounds are 1.0 and 2.0 s: a segment from 1.5 to 1.5 passes, one ending at 2.000001
  // does not. Blank segments are checked too, since the payload keeps them.
  for (const BatchTranscriptSegment& segment : segments) {
    if (!(std::isfinite(segment.startTime) && std::isfinite(segment.endTime) && first <= segment.startTime &&
          segment.startTime <= segment.endTime && segment.endTime <= last)) {
      throw FullAudioProgressiveRecognitionError::invalidTimeRange();
    }
  }
  // Comes after the time check, so a blank segment with bad times is reported as invalidTimeRange.
  if (allBlank(segments)) throw RecognitionFragmentFailure(RecognitionFragmentFailure::Case::emptyTranscription);
  std::vector<FullAudioTranscriptBlock> blocks;
  // Blocks carry trimmed text and leave out blank segments, while the payload below encodes the
  // segments as they were returned. The speaker stays empty because diarization runs only when the
  // session is finished.
  for (const BatchTranscriptSegment& segment : segments) {
    std::string text(trimmingWhitespaceAndNewlines(segment.text));
    if (text.empty()) continue;
    blocks.push_back({std::move(text), segment.startTime, segment.endTime, std::nullopt});
  }
  co_return RecognitionFragmentResult{range, std::move(blocks), encodeWhisperCppSondrelNativePayload(segments),
                                      FullAudioTranscriptionEngineID::whisperCppSondrel, 1};
}

Task<void> WhisperCppSondrelFullAudioTranscriptionEngine::prepareProgressiveRecognition() {
  co_await hopTo(executor());
  // With both pointers held locally, no member is read after the first await, so no hop back to
  // the executor is needed.
  std::shared_ptr<BatchTranscribing> transcriber = transcriber_;
  std::shared_ptr<BatchSpeechDetecting> detector = speechDetector_;
  // The first fragment also runs the speech detector first: its context is
  // built now as well, even when the model could not be read.
  std::exception_ptr failure;
  try {
    co_await transcriber->prepareProgressive(model_);
  } catch (...) {
    failure = std::current_exception();
  }
  // If this throws, its exception leaves and the stored one from the recognizer is lost.
  std::shared_ptr<SileroVADContext> context = co_await detector->progressiveDetectionContext();
  (void)context;
  if (failure) std::rethrow_exception(failure);
}

// Builds the whole session in a local vector, legacy segments first and then the results by start
// frame, and replaces the old session at the end.
Task<void> WhisperCppSondrelFullAudioTranscriptionEngine::restoreProgressiveRecognition(
    std::optional<std::string> legacyEngineState, std::vector<RecognitionFragmentResult> results,
    RecordLanguage language) {
  co_await hopTo(executor());
  std::vector<BatchTranscriptSegment> segments;
  // The legacy state carries no frame range to sort by, so its segments go in front in the order
  // they were stored.
  if (legacyEngineState) segments = decodeWhisperCppSondrelNativePayload(*legacyEngineState);
  // Results starting at 32000 and 16000 come out as 16000, 32000; the stable sort keeps the given
  // order for equal starts.
  std::stable_sort(results.begin(), results.end(), [](const RecognitionFragmentResult& a, const RecognitionFragmentResult& b) {
    return a.range.startFrame < b.range.startFrame;
  });
  for (const RecognitionFragmentResult& result : results) {
    // Such a result is refused in either case; the payload check only decides which exception is
    // thrown.
    if (result.engineID == FullAudioTranscriptionEngineID::lomarindTessivane) {
      // Its own check runs first so that its error is the one reported for a broken payload.
      korvello::validateNativePayload(result.engineID, result.nativePayload, result.range.startFrame,
                                      result.range.endFrame);
      throw FullAudioProgressiveRecognitionError::invalidState();
    }
    result.validate();
    // Finds the static member with three arguments, which hides the namespace function of the same
    // name; that is why the call above is qualified with korvello::.
    validateNativePayload(result.nativePayload, result.range.startFrame, result.range.endFrame);
    std::vector<BatchTranscriptSegment> decoded = decodeWhisperCppSondrelNativePayload(result.nativePayload);
    segments.insert(segments.end(), decoded.begin(), decoded.end());
  }
  // Only now: a failure above leaves the previous state as it was.
  progressiveSegments_ = std::move(segments);
  // No suspension point lies between this line and the one before, so no other member can meet the
  // new segments with the old language.
  progressiveLanguage_ = language;
}

// Ends the session and returns its transcript. The components are released first; if that throws,
// segments and language are still in place.
Task<FullAudioTranscriptionResult> WhisperCppSondrelFullAudioTranscriptionEngine::finishProgressiveRecognition(
    FileURL audioURL) {
  co_await hopTo(executor());
  co_await speechDetector_->releaseProgressiveContext();
  co_await transcriber_->resetProgressiveState();
  co_await hopTo(executor());
  // Taken before diarization, so the session is gone even if the call fails.
  std::vector<BatchTranscriptSegment> segments = std::move(progressiveSegments_);
  // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly; a
  // second finish then gives the empty result.
  progressiveSegments_.clear();
  progressiveLanguage_.reset();
  // An empty or blank session is a normal outcome here, unlike in transcribe, and the diarizer is
  // not run for it.
  if (allBlank(segments)) co_return emptyResult();
  FullAudioTranscriptionResult result = co_await diarizeAndAttribute(audioURL, std::move(segments));
  co_return result;
}

// Reads transcriber_ before the hop to the executor, which is possible because that pointer does
// not change after construction.
Task<void> WhisperCppSondrelFullAudioTranscriptionEngine::cancelProgressiveRecognition() {
  // At once, before waiting for anything: a recognition running on the
  // transcriber polls this token and stops.
  transcriber_->cancellationToken()->cancel();
  co_await hopTo(executor());
  // An exception ends these calls early, but the segments and the language are still cleared
  // below.
  try {
    co_await speechDetector_->releaseProgressiveContext();
    co_await transcriber_->resetProgressiveState();
  } catch (...) {
    // Releasing never fails in practice; a cancel must not fail either way.
  }
  co_await hopTo(executor());
  progressiveSegments_.clear();
  progressiveLanguage_.reset();
}

void WhisperCppSondrelFullAudioTranscriptionEngine::validateNativePayload(std::string_view payload,
                                                                          std::int64_t startFrame,
                                                                          std::int64_t endFrame) {
  validateWhisperCppSondrelNativePayload(payload, startFrame, endFrame);
}

FullAudioTranscriptionEngineError WhisperCppSondrelFullAudioTranscriptionEngine::resourceUnavailableError(
    Component component, const ModelResourceProblem& problem, const std::string& fallbackName) const {
  const FileURL models = FileURL::directory(applicationSupportDirectory_.fileSystemPath() + "/models");
  // A problem without a path points at the models directory itself, and the resource is then named
  // "models".
  FileURL url = problem.fileURL().value_or(models);
  std::string name = url.lastPathComponent();
  if (problem.isDamage()) {
    // A damaged file inside a model's folder is known to the user by the
    // model's own entry in the models directory, not by its inner name.
    if (std::optional<std::string> relative = url.relativeTo(models)) name = relative->substr(0, relative->find('/'));
  }
  // Reached only when the URL has no last component to show; a problem that merely lacks a path
  // already has its name from the models directory.
  if (name.empty()) name = fallbackName;
  return FullAudioTranscriptionEngineError::resourceUnavailable(engineName, component,
                                                                {{name, fileURLString(url), problem.isDamage()}});
}

void WhisperCppSondrelFullAudioTranscriptionEngine::throwIfOutOfMemory(const std::exception_ptr& error,
                                                                       Component component) const {
  // Returns normally for any other failure, so callers go on to map it. The name is that of the
  // recognition model, even when detection ran short.
  if (isOutOfMemory(error)) throw TranscriptionOutOfMemoryError(engineName, component, std::string(nameTextKey(model_)));
}

FullAudioTranscriptionEngineError WhisperCppSondrelFullAudioTranscriptionEngine::voiceActivityDetectionError(
    const std::exception_ptr& error) const {
  return stageError(error, Component::voiceActivityDetection, "Silero VAD",
                    unloadedModelOf<SileroBatchSpeechDetectorError>(error));
}

FullAudioTranscriptionEngineError WhisperCppSondrelFullAudioTranscriptionEngine::speechRecognitionError(
    const std::exception_ptr& error) const {
  return stageError(error, Component::speechRecognition, "Whisper GGML",
                    unloadedModelOf<NativeWhisperBatchInferenceError>(error));
}

// Tries the most specific explanation first: an engine error, a resource problem, a model that did
// not load, and finally processingFailed.
FullAudioTranscriptionEngineError WhisperCppSondrelFullAudioTranscriptionEngine::stageError(
    const std::exception_ptr& error, Component component, const std::string& fallbackName,
    const std::optional<FileURL>& unloadedModel) const {
  try {
    std::rethrow_exception(error);
  } catch (const FullAudioTranscriptionEngineError& e) {
    // Passed on unchanged, so it keeps the component it was made with rather than the one given
    // here.
    return e;
  } catch (const ModelResourceProblem& problem) {
    return resourceUnavailableError(component, problem, fallbackName);
  } catch (...) {
    // Every other failure is the stage's own, told apart below.
  }
  // The model passed its check and still did not load: its file is damaged.
  if (unloadedModel) {
    // The last field marks the file as damaged, as problem.isDamage() does for a resource problem.
    return FullAudioTranscriptionEngineError::resourceUnavailable(
        engineName, component, {{unloadedModel->lastPathComponent(), fileURLString(*unloadedModel), true}});
  }
  return FullAudioTranscriptionEngineError::processingFailed(engineName, component);
}

std::optional<FullAudioTranscriptionEngineError> WhisperCppSondrelFullAudioTranscriptionEngine::speakerDiarizationError(
    const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const FullAudioTranscriptionEngineError& e) {
    return e;
  } catch (const ModelResourceProblem& problem) {
    return resourceUnavailableError(Component::speakerDiarization, problem, "Sondrel");
  } catch (const SondrelSpeakerDiarizerError& e) {
    std::vector<FullAudioTranscriptionEngineError::Resource> resources;
    for (const std::string& name : e.names()) {
      resources.push_back({name, fileURLString(e.directory().appending(name, false))});
    }
    return FullAudioTranscriptionEngineError::resourceUnavailable(engineName, Component::speakerDiarization,
                                                                  std::move(resources));
  } catch (...) {
  }
  // The caller turns this into the general reason diarizationFailed.
  return std::nullopt;
}

}  // namespace korvello

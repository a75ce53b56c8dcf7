/*
 * Runs one recording as a row of segments: each change of input closes the current segment,
 * reconfigures the running stream and opens the next one, and the end assembles them into one
 * audio file. Captured buffers go from the backend through per-source handlers and gates into
 * event streams, whose consumer tasks pass them to the session. State is changed on the main
 * actor, and `applying_` lets one transition run at a time across suspensions. Checkpoints after
 * awaits notice a stop, a session cancellation or a stream failure. Errors are stored and handled
 * after the catch blocks because a coroutine cannot await inside a handler.
 */
#include "audio/segmented_capture/segmented_capture_audio_engine_runtime.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"

namespace korvello {

namespace {

using Stage = SegmentedCaptureAudioEngineStage;
using Mode = RecordingInputMode;
using Runtime = SegmentedCaptureAudioEngineRuntime;

const Logger& segmentedRuntimeLog() {
  static const Logger log("com.korvello.Audio", "SegmentedCaptureAudioEngineRuntime");
  return log;
}

// Both sources get a gate, a stream and a consumer at the start, whatever the mode, so that a
// later transition can switch either on.
constexpr AudioInputSource kSources[] = {AudioInputSource::microphone, AudioInputSource::systemAudio};

std::set<AudioInputSource> sourcesOf(Mode mode) {
  std::set<AudioInputSource> sources;
  if (includesMicrophone(mode)) sources.insert(AudioInputSource::microphone);
  if (includesSystemAudio(mode)) sources.insert(AudioInputSource::systemAudio);
  return sources;
}

SegmentedCaptureAudioEngineError engineError(Stage stage, std::optional<AudioInputSource> source,
                                             std::string diagnostic) {
  return SegmentedCaptureAudioEngineError(stage, source, std::move(diagnostic));
}

std::string diagnosticOf(const std::exception_ptr& error) { return segmentedCaptureSegmentErrorDescription(error); }

std::optional<SegmentedCaptureAudioEngineError> engineErrorOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SegmentedCaptureAudioEngineError& engine) {
    return engine;
  } catch (...) {
    return std::nullopt;
  }
}

bool isStoreError(const std::exception_ptr& error) { return holdsException<SegmentedCaptureSegmentStoreError>(error); }

// An engine error as it is; any other error at `otherStage`, or `manifest`
// for a store error, with its description as diagnostic.
SegmentedCaptureAudioEngineError mapped(const std::exception_ptr& error, Stage otherStage,
                                        Stage storeStage = Stage::manifest) {
  if (auto engine = engineErrorOf(error)) return *engine;
  return engineError(isStoreError(error) ? storeStage : otherStage, std::nullopt, diagnosticOf(error));
}

// Compares by uid alone: two empty values are equal, an empty and a filled one differ, and a
// device whose other fields changed still counts as the same.
bool microphoneDiffers(const std::optional<MicrophoneDevice>& a, const std::optional<MicrophoneDevice>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && a->uid != b->uid;
}

// `lstat` does not follow links, so a symbolic link at the path does not pass for a recorded file,
// and neither does a missing path.
bool isRegularFile(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::shared_ptr<Runtime> Runtime::make(Parts parts) {
  return std::shared_ptr<Runtime>(new Runtime(std::move(parts)));
}

namespace {

std::shared_ptr<SegmentedCaptureSegmentStore> storeFor(const AudioEngineRuntimeContext& context) {
  SegmentedCaptureSegmentStore::Options options;
  options.liveOutputRoot = context.recordingStagingRoot;
  // The staging root is derived from the segments root by the store.
  return std::make_shared<SegmentedCaptureSegmentStore>(context.segmentedCaptureSegmentsRoot, std::move(options));
}

}  // namespace

// `parts.context` is moved away first, so `storeFor` reads the member `context_`; that holds only
// while `context_` is declared before `segmentStore_`. Without a resolver the device's uid serves
// as its identifier, and without a permission requester the permission counts as granted.
Runtime::SegmentedCaptureAudioEngineRuntime(Parts parts)
    : context_(std::move(parts.context)),
      microphoneDevices_(std::move(parts.microphoneDevices)),
      backend_(std::move(parts.backend)),
      microphoneDeviceIDResolver_(parts.microphoneDeviceIDResolver
                                      ? std::move(parts.microphoneDeviceIDResolver)
                                      : MicrophoneDeviceIDResolver([](const MicrophoneDevice& d) { return d.uid; })),
      microphonePermissionRequester_(parts.microphonePermissionRequester
                                         ? std::move(parts.microphonePermissionRequester)
                                         : MicrophonePermissionRequester([]() -> Task<bool> { co_return true; })),
      microphoneDeviceLossMonitor_(std::move(parts.microphoneDeviceLossMonitor)),
      onMicrophoneLossProcessed_(std::move(parts.onMicrophoneLossProcessed)),
      segmentStore_(parts.segmentStore ? std::move(parts.segmentStore) : storeFor(context_)),
      assembler_(std::make_shared<SegmentedCaptureSegmentAssembler>(std::move(parts.normalizer))),
      runtimeToken_(RecordingRuntimeToken::random()),
      microphoneDeviceLossGate_(std::make_shared<MicrophoneDeviceLossGenerationGate>()),
      sharedStreamFailureLatch_(std::make_shared<SegmentedCaptureSharedStreamFailureLatch>()),
      microphoneHandlers_(std::make_shared<SegmentedCaptureSourceHandlers>()),
      systemHandlers_(std::make_shared<SegmentedCaptureSourceHandlers>()),
      microphoneCaptureToken_{Uuid::random()} {}

// Buffers are refused and the gates closed before the streams are finished. The public operations
// hold a shared pointer to the runtime while they run, so destruction does not cut into one that
// is suspended.
Runtime::~SegmentedCaptureAudioEngineRuntime() {
  stopMicrophoneLossMonitoring();
  microphoneHandlers_->setAcceptsBuffers(false);
  systemHandlers_->setAcceptsBuffers(false);
  for (auto& [source, gate] : gates_) gate->close();
  // Lets the consumers run out; they find the runtime gone.
  for (auto& [source, continuation] : continuations_) continuation.finish();
}

// The provider, when there is one, is asked on every call, so the directory can differ between two
// calls. Code that needs the path asks again each time and does not keep it across steps.
std::optional<std::string> Runtime::segmentDirectoryURL() const {
  const FileURL root = context_.segmentedCaptureSegmentsRootProvider
                           ? context_.segmentedCaptureSegmentsRootProvider->currentSegmentsRoot()
                           : context_.segmentedCaptureSegmentsRoot;
  return root.appending(context_.recordID.lowercaseString(), true).fileSystemPath();
}

// The dereference holds because `segmentDirectoryURL` returns a value on its only path.
FileURL Runtime::directoryURL() const { return FileURL::directory(*segmentDirectoryURL()); }

// The latch comes first: the failure handler fills it at once, on whatever thread reports the
// failure, while `integratedFailure_` follows later on the main actor.
std::optional<AudioRecordingFailure> Runtime::currentFatalError() const {
  if (auto latched = sharedStreamFailureLatch_->storedFailure()) return AudioRecordingFailure(latched->description());
  if (integratedFailure_) return AudioRecordingFailure(integratedFailure_->description());
  return std::nullopt;
}

// MARK: checkpoints and the transition gate

void Runtime::throwIfStoppedOrFailed() {
  // The order decides what the caller sees: a fatal failure outranks a requested stop, and both
  // outrank a cancellation by the session.
  if (auto failure = currentFatalError()) throw *failure;
  if (stopRequested_) throw CancellationError();
  checkSessionCancellation();
}

void Runtime::checkSessionCancellation() {
  std::shared_ptr<AudioRecordingSink> sink = sink_.lock();
  // A session that is gone cannot cancel; the checkpoint then passes.
  if (!sink) return;
  try {
    sink->checkCancellation();
  } catch (...) {
    // Kept by identity: whatever the session throws to cancel is told apart
    // from a failure of the step it interrupted.
    sessionCancellation_ = std::current_exception();
    throw;
  }
}

bool Runtime::isStopOrCancellation(const std::exception_ptr& error) const {
  // Once a stop is requested, any error counts as part of stopping. Otherwise the session's own
  // exception is recognised by comparing pointers, which are equal only for the same exception
  // object, not for one with the same text.
  return stopRequested_ || isCancellation(error) || (sessionCancellation_ && error == sessionCancellation_);
}

Task<void> Runtime::waitForTransition() {
  // A loop and not a single check, because `finishTransition` resumes all waiters and the first to
  // run may take the gate again. Callers that take it set `applying_` without awaiting anything
  // after this returns.
  while (applying_) {
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) { transitionWaiters_.push_back(std::move(continuation)); });
  }
}

void Runtime::finishTransition() {
  // The gate is freed before anyone is resumed, and the waiters are swapped out first, so one that
  // queues itself again goes into the fresh list and not into the one being walked.
  applying_ = false;
  std::vector<CheckedContinuation<void>> waiters;
  waiters.swap(transitionWaiters_);
  for (const auto& waiter : waiters) waiter.resume();
}

// MARK: start

Task<AudioRecordingInputState> Runtime::start(AudioRecordingInputConfiguration configuration,
                                              std::weak_ptr<AudioRecordingSink> sink) {
  co_await hopTo(MainActor::executor());
  // Keeps the runtime alive across the suspensions below, even if the caller drops its reference.
  auto self = shared_from_this();
  sink_ = sink;
  // Checked before the gate is taken: a throw here must not leave `applying_` set, since nothing
  // would wake the waiters.
  throwIfStoppedOrFailed();
  applying_ = true;
  std::exception_ptr error;
  try {
    const AudioRecordingInputConfiguration resolved = configuration.resolved(inputState_);
    const Mode mode = resolved.inputMode;
    // `std::get` throws `std::bad_variant_access` for any other alternative, so this relies on
    // `resolved` having settled the microphone to a `Replace`.
    const std::optional<MicrophoneDevice> device =
        std::get<AudioRecordingInputConfiguration::Replace>(resolved.microphone).device;
    const bool hasContent = co_await backend_->refreshShareableContent();
    if (!hasContent) throw RecordingSessionError(RecordingSessionError::Case::screenRecordingPermissionDenied);
    // Repeated after each await, since a stop can be requested while this coroutine is suspended.
    throwIfStoppedOrFailed();
    if (device) {
      const bool granted = co_await microphonePermissionRequester_();
      if (!granted) throw RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied);
      throwIfStoppedOrFailed();
    }
    // The streams and their closed gates must exist before a candidate starts, because the
    // microphone handlers and the loss callback are built around the microphone gate.
    makeCaptureStreams(sink);
    co_await startIntegratedRecording(mode, device);
    // Taken from what really started, not from what was asked. If microphone and system audio were
    // requested and no microphone worked, the mode is system audio only, the device is empty and
    // the generation is 0.
    inputState_.inputMode = integratedInputMode_;
    inputState_.microphoneDevice = integratedMicrophoneDevice_;
    inputState_.isMicrophoneAvailable = integratedMicrophoneDevice_.has_value();
    inputState_.isSystemAudioAvailable = true;
    inputState_.microphoneGeneration = integratedMicrophoneDevice_ ? 1 : 0;
  } catch (...) {
    error = std::current_exception();
  }
  // Runs on success and failure alike, so a `finish` or `cancel` waiting for the start is released
  // either way.
  finishTransition();
  if (error) std::rethrow_exception(error);
  co_return inputState_;
}

// Wires gate, stream and consumer for each source. The consumers get the runtime and the session
// weakly, so a running consumer does not keep either alive.
void Runtime::makeCaptureStreams(const std::weak_ptr<AudioRecordingSink>& sink) {
  for (AudioInputSource source : kSources) {
    auto made = CapturedAudioEventStream::makeStream(AsyncStreamBuffering::unbounded());
    auto gate = std::make_shared<AudioCaptureEventGate>(made.continuation, runtimeToken_);
    // Nothing passes until the engine opens the gate for a mode with the source.
    gate->close();
    gates_[source] = gate;
    continuations_.insert_or_assign(source, made.continuation);
    // System audio handlers are set once here. Those of the microphone carry a token that changes
    // with each microphone, so `beginMicrophoneCapture` sets them.
    if (source == AudioInputSource::systemAudio) {
      systemHandlers_->setOnBufferCaptured([gate](CapturedAudioBuffer buffer) { gate->yield(buffer, std::nullopt); });
      systemHandlers_->setOnCaptureInterrupted(
          [gate, token = runtimeToken_] { gate->reportCaptureInterruption(token); });
    }
    // The task handle is kept because `drainCaptureStreams` waits for each consumer to run out.
    consumers_.insert_or_assign(
        source, spawnDetached(TaskPriority::userInitiated,
                              [weak = weak_from_this(), stream = std::move(made.stream), sink,
                               source]() mutable -> Task<void> {
                                return consumeCaptureEvents(weak, std::move(stream), sink, source);
                              }));
  }
}

// Handles the events of one source strictly in order, awaiting the session for each buffer before
// taking the next. A flush boundary reached here therefore proves that the buffers queued before
// it have been consumed. The loop ends when the stream's continuation is finished.
Task<void> Runtime::consumeCaptureEvents(std::weak_ptr<Runtime> weak, CapturedAudioEventStream stream,
                                         std::weak_ptr<AudioRecordingSink> sink, AudioInputSource source) {
  while (std::optional<CapturedAudioEvent> event = co_await stream.next()) {
    if (auto* captured = std::get_if<CapturedAudioEvent::Buffer>(&event->value)) {
      // The session is held only while it makes the task, never by this
      // thread across the wait.
      std::optional<Task<void>> consumed;
      if (std::shared_ptr<AudioRecordingSink> session = sink.lock()) consumed = session->consume(source, captured->buffer);
      if (consumed) co_await std::move(*consumed);
      // Released only after the session is done with the buffer, and also when there is no session
      // left to take it.
      if (captured->buffer.lease) captured->buffer.lease->release();
    } else if (auto* flush = std::get_if<CapturedAudioEvent::FlushBoundary>(&event->value)) {
      flush->boundary->complete();
    } else if (auto* interrupted = std::get_if<CapturedAudioEvent::MicrophoneCaptureInterrupted>(&event->value)) {
      // Handled in a task of its own: the interruption starts a transition that flushes this very
      // stream, and awaiting it here would wait for a boundary that only this loop can complete.
      spawn(TaskPriority::userInitiated, MainActor::executor(),
            [weak, token = interrupted->microphoneToken]() -> Task<void> {
              if (auto runtime = weak.lock()) co_await runtime->handleMicrophoneInterruption(token);
            });
    }
  }
}

// Creates the segment directory, then tries one candidate after another until a capture runs.
// Every way out of the loop is a return after success or a throw from `completeStartFailure`,
// since the last candidate, no microphone, is never abandoned for another.
Task<void> Runtime::startIntegratedRecording(Mode mode, std::optional<MicrophoneDevice> device) {
  // The manifest exists from an earlier call, so a second call changes nothing.
  if (didCreateManifest_) co_return;
  {
    std::exception_ptr error;
    try {
      co_await segmentStore_->createSegmentDirectory(context_.recordID, AudioRecordingEngineID::segmentedCapture);
      // Set before the checkpoint, so that a stop noticed right after creation is still written to
      // the manifest as a failed status.
      didCreateManifest_ = true;
      throwIfStoppedOrFailed();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) co_await completeStartFailure(error);
  }
  // The loop below takes anything in the latch as a failure of the capture it starts, so it begins
  // empty.
  sharedStreamFailureLatch_->clear();

  // Ordered by preference. Device A with fallbacks B and C gives A, B, C, none; with no device the
  // list holds only the empty entry.
  std::vector<std::optional<MicrophoneDevice>> candidates;
  if (device) {
    candidates.push_back(device);
    for (const MicrophoneDevice& fallback : microphoneDevices_->fallbackDevices(device->uid)) {
      candidates.push_back(fallback);
    }
  }
  candidates.push_back(std::nullopt);

  for (const std::optional<MicrophoneDevice>& candidate : candidates) {
    bool startedCapture = false;
    std::exception_ptr error;
    try {
      Mode candidateMode = mode;
      std::optional<std::string> microphoneDeviceID;
      if (candidate) {
        try {
          microphoneDeviceID = microphoneDeviceIDResolver_(*candidate);
        } catch (...) {
          throw engineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                            diagnosticOf(std::current_exception()));
        }
      } else {
        // Without a microphone only the system audio part of the mode remains: microphone with
        // system audio becomes system audio only, microphone alone becomes `none`.
        candidateMode = includesSystemAudio(mode) ? Mode::systemAudioOnly : Mode::none;
      }
      const CapturePlan plan = makeCapturePlan(candidateMode, candidate, microphoneDeviceID);
      // The token is renewed before monitoring starts, because the loss callback copies the
      // current token. The plan is made before both, so an unresolvable device fails before
      // anything is armed.
      beginMicrophoneCapture();
      startMicrophoneLossMonitoring(candidate);
      std::optional<std::string> url = co_await prepareNextSegment(candidateMode, candidate);
      // Set before the await, so a start that fails halfway is also stopped before the next
      // candidate.
      startedCapture = true;
      // Both outputs always: a later transition only changes the configuration.
      std::set<AudioInputSource> outputs{AudioInputSource::microphone, AudioInputSource::systemAudio};
      SegmentedCaptureStreamBackend::AudioHandler onAudio = audioHandler();
      SegmentedCaptureStreamBackend::FailureHandler onFailure = failureHandler();
      co_await backend_->startCapture(std::move(outputs), plan.sources, plan.microphoneDeviceID, url,
                                      std::move(onAudio), std::move(onFailure));
      // The failure handler may have run on another thread although `startCapture` returned
      // normally. Its own main-actor task handles the same failure, and whichever comes second
      // finds `sharedStreamFailure_` set and returns.
      if (auto latched = sharedStreamFailureLatch_->storedFailure()) {
        co_await handleSharedStreamFailure(*latched);
        throw *latched;
      }
      throwIfStoppedOrFailed();
      // Recorded, and the gates opened, only once the checkpoints have passed, so an abandoned
      // candidate leaves no trace here.
      integratedInputMode_ = candidateMode;
      integratedMicrophoneDevice_ = candidate;
      openSources(candidateMode);
      co_return;
    } catch (...) {
      error = std::current_exception();
    }

    // The start's own checkpoint outranks the candidate's error.
    std::exception_ptr finalError = error;
    bool replaced = false;
    // A stream failure or a stop cannot be cured by another microphone. `replaced` therefore ends
    // the start even if the candidate's own error was recoverable.
    if (auto latched = sharedStreamFailureLatch_->storedFailure()) {
      finalError = std::make_exception_ptr(*latched);
      replaced = true;
    } else {
      try {
        throwIfStoppedOrFailed();
      } catch (...) {
        finalError = std::current_exception();
        replaced = true;
      }
    }
    const auto engine = engineErrorOf(finalError);
    // `completeStartFailure` always throws, so below this point both `candidate` and `engine` hold
    // a value.
    if (replaced || !candidate || !engine || !isRecoverableMicrophoneFailure(engine->stage(), engine->source())) {
      co_await completeStartFailure(finalError);
    }
    segmentedRuntimeLog().notice("Abandoning microphone {}: {}", candidate->uid, engine->diagnostic());
    stopMicrophoneLossMonitoring();
    if (startedCapture) co_await backend_->stopCapture();
    std::exception_ptr abandonError;
    try {
      throwIfStoppedOrFailed();
      // Removes the live file prepared for the abandoned microphone. The ordinal is not taken
      // back, so the next candidate writes under a new number; with no segment prepared yet this
      // does nothing.
      co_await discardPendingSegment();
    } catch (...) {
      abandonError = std::current_exception();
    }
    if (abandonError) co_await completeStartFailure(abandonError);
  }
}

// Decides which sources the stream captures and with which microphone identifier. An identifier
// passed in is used as it is; otherwise it is resolved here. Failures are reported at the
// resolution stage with the microphone as source, which lets the callers fall back to another
// device.
Runtime::CapturePlan Runtime::makeCapturePlan(Mode mode, const std::optional<MicrophoneDevice>& device,
                                              const std::optional<std::string>& microphoneDeviceID) {
  CapturePlan plan{sourcesOf(mode), microphoneDeviceID};
  if (plan.sources.contains(AudioInputSource::microphone)) {
    if (!device) {
      throw engineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                        "No selected microphone is available");
    }
    if (!microphoneDeviceID) {
      try {
        plan.microphoneDeviceID = microphoneDeviceIDResolver_(*device);
      } catch (...) {
        throw engineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                          diagnosticOf(std::current_exception()));
      }
    }
  } else if (!microphoneDeviceID && device) {
    try {
      plan.microphoneDeviceID = microphoneDeviceIDResolver_(*device);
    } catch (...) {
      // A microphone the plan does not capture needs no identifier.
    }
  }
  return plan;
}

// Gives each microphone capture its own token. Callbacks of an earlier capture keep the old one,
// and `handleMicrophoneInterruption` drops an interruption whose token is no longer current.
void Runtime::beginMicrophoneCapture() {
  microphoneCaptureToken_ = MicrophoneCaptureToken{Uuid::random()};
  auto found = gates_.find(AudioInputSource::microphone);
  if (found == gates_.end()) return;
  std::shared_ptr<AudioCaptureEventGate> gate = found->second;
  const MicrophoneCaptureToken token = microphoneCaptureToken_;
  // The gate learns the token before a handler can deliver anything that carries it.
  gate->setActiveMicrophoneCaptureToken(token);
  // The handlers hold the gate and the tokens, never the runtime.
  microphoneHandlers_->setOnBufferCaptured([gate, token](CapturedAudioBuffer buffer) { gate->yield(buffer, token); });
  microphoneHandlers_->setOnCaptureInterrupted(
      [gate, token, runtime = runtimeToken_] { gate->reportMicrophoneInterruption(runtime, token); });
}

// Must follow `beginMicrophoneCapture`, whose token the callback copies. No device means that
// monitoring ends.
void Runtime::startMicrophoneLossMonitoring(const std::optional<MicrophoneDevice>& device) {
  if (!device) {
    stopMicrophoneLossMonitoring();
    return;
  }
  std::function<void()> onLoss = [] {};
  if (auto found = gates_.find(AudioInputSource::microphone); found != gates_.end()) {
    onLoss = [gate = found->second, runtime = runtimeToken_, token = microphoneCaptureToken_] {
      gate->reportMicrophoneInterruption(runtime, token);
    };
  }
  const Uuid generation = Uuid::random();
  // Armed before the monitor starts, so a loss reported during `start` already finds its
  // generation.
  microphoneDeviceLossGate_->arm(generation, std::move(onLoss));
  if (!microphoneDeviceLossMonitor_) return;
  try {
    // The callback holds the loss gate and the generation, not the runtime, so it may outlive the
    // runtime.
    microphoneDeviceLossMonitor_->start(device->audioDeviceID, [lossGate = microphoneDeviceLossGate_, generation] {
      lossGate->reportLoss(generation);
    });
    // Set only after `start` has returned, so `stopMicrophoneLossMonitoring` does not stop a
    // monitor on account of a start that threw.
    monitoring_ = true;
  } catch (...) {
    microphoneDeviceLossGate_->disarm();
    // This stage with the microphone as source counts as recoverable, so the caller moves on to
    // its next choice.
    throw engineError(Stage::microphoneDeviceMonitoring, AudioInputSource::microphone,
                      diagnosticOf(std::current_exception()));
  }
}

void Runtime::stopMicrophoneLossMonitoring() {
  // Disarmed before the monitor is stopped. A repeated call is harmless to the monitor, since
  // `monitoring_` is cleared with the first stop.
  microphoneDeviceLossGate_->disarm();
  if (microphoneDeviceLossMonitor_ && monitoring_) {
    monitoring_ = false;
    microphoneDeviceLossMonitor_->stop();
  }
}

// Opens gates but does not close one: a source left out is held back by its handler, which refuses
// buffers. With both sources in the mode and `microphoneAllowed` false, only the system audio gate
// is opened and the microphone handler is shut.
void Runtime::openSources(Mode mode, bool microphoneAllowed) {
  const bool microphone = includesMicrophone(mode) && microphoneAllowed;
  const bool systemAudio = includesSystemAudio(mode);
  if (auto found = gates_.find(AudioInputSource::microphone); microphone && found != gates_.end()) {
    found->second->open();
  }
  if (auto found = gates_.find(AudioInputSource::systemAudio); systemAudio && found != gates_.end()) {
    found->second->open();
  }
  microphoneHandlers_->setAcceptsBuffers(microphone);
  systemHandlers_->setAcceptsBuffers(systemAudio);
}

// Shuts the handlers only. The gates stay as they are, because the flush that usually follows
// still sends its boundaries through them.
void Runtime::stopAcceptingBuffers() {
  microphoneHandlers_->setAcceptsBuffers(false);
  systemHandlers_->setAcceptsBuffers(false);
}

// The backend can keep this one callback for the whole capture: a change of microphone replaces
// the callbacks inside the shared handler object, not the object. The runtime is not held.
SegmentedCaptureStreamBackend::AudioHandler Runtime::audioHandler() const {
  return [microphone = microphoneHandlers_, system = systemHandlers_](AudioInputSource source,
                                                                      CapturedAudioBuffer buffer) {
    (source == AudioInputSource::microphone ? microphone : system)->deliver(std::move(buffer));
  };
}

SegmentedCaptureStreamBackend::FailureHandler Runtime::failureHandler() {
  // Holds the latch, not the runtime: a failure may arrive on any thread
  // after the runtime is gone.
  return [latch = sharedStreamFailureLatch_, weak = weak_from_this()](std::exception_ptr error) {
    // Latched on the reporting thread, so the next checkpoint sees the failure even before the
    // main-actor task below has run.
    SegmentedCaptureAudioEngineError first = latch->record(error);
    spawn(TaskPriority::userInitiated, MainActor::executor(), [weak, first = std::move(first)]() -> Task<void> {
      if (auto runtime = weak.lock()) co_await runtime->handleSharedStreamFailure(first);
    });
  };
}

// MARK: input transitions

Task<AudioRecordingInputState> Runtime::apply(AudioRecordingInputConfiguration configuration) {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  // Waits its turn first and checks afterwards, since the transition before it may have ended in a
  // failure or a stop.
  co_await waitForTransition();
  throwIfStoppedOrFailed();
  applying_ = true;
  std::exception_ptr error;
  try {
    const AudioRecordingInputConfiguration resolved = configuration.resolved(inputState_);
    const Mode mode = resolved.inputMode;
    const std::optional<MicrophoneDevice> device =
        std::get<AudioRecordingInputConfiguration::Replace>(resolved.microphone).device;
    // Read from the original configuration: `resolved` holds a `Replace` in either case, and only
    // the original tells an explicit choice of microphone from keeping the present one.
    const auto* replace = std::get_if<AudioRecordingInputConfiguration::Replace>(&configuration.microphone);
    // Permission and identifier are settled while the old segment still records, so a refusal or
    // an unknown device leaves the recording as it was.
    if (replace && replace->device) {
      const bool granted = co_await microphonePermissionRequester_();
      if (!granted) throw RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied);
      throwIfStoppedOrFailed();
      std::string microphoneDeviceID;
      try {
        microphoneDeviceID = microphoneDeviceIDResolver_(*replace->device);
      } catch (...) {
        throw AudioRecordingSourceFailure(
            AudioInputSource::microphone,
            std::make_exception_ptr(engineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                                                diagnosticOf(std::current_exception()))));
      }
      const std::optional<std::string> resolvedID = microphoneDeviceID;
      const std::optional<std::vector<MicrophoneDevice>> noCandidates;
      co_await performTransition(mode, device, resolvedID, true, noCandidates);
    } else {
      const std::optional<std::string> noID;
      const std::optional<std::vector<MicrophoneDevice>> noCandidates;
      // Reached when the microphone is kept, without a forced restart, or when it is explicitly
      // replaced by none, with one.
      co_await performTransition(mode, device, noID, replace != nullptr, noCandidates);
    }
    // Written only when the transition succeeded. A fallback to no microphone updates the state
    // itself and arrives here as an error.
    inputState_.inputMode = mode;
    inputState_.microphoneDevice = device;
    inputState_.isMicrophoneAvailable = device.has_value();
    if (replace) {
      // An explicit choice, even of no microphone, starts a new generation and allows one more
      // recovery of the same device after a loss.
      ++inputState_.microphoneGeneration;
      consumedSameDeviceRecovery_ = false;
    }
  } catch (...) {
    error = std::current_exception();
  }
  finishTransition();
  if (error) {
    // An engine error that names a source is passed on as a failure of that source; without a
    // source it goes on unchanged.
    if (auto engine = engineErrorOf(error); engine && engine->source()) {
      throw AudioRecordingSourceFailure(*engine->source(), error);
    }
    std::rethrow_exception(error);
  }
  co_return inputState_;
}

// Fails on every call; the exception reaches the caller when the task is awaited.
Task<AudioRecordingInputState> Runtime::recoverSystemAudio(RecordingInputMode) {
  co_await hopTo(MainActor::executor());
  throw AudioRecordingFailure("System audio recovery is unavailable for this runtime");
}

// Closes the current segment, changes the running stream and opens the next segment. `apply`
// passes no candidates and gets exactly the requested device. After a loss the candidates are
// tried in order with no microphone as the last resort, and `device` then only helps to tell
// whether the microphone changed.
Task<void> Runtime::performTransition(Mode mode, std::optional<MicrophoneDevice> device,
                                      std::optional<std::string> microphoneDeviceID, bool forceMicrophoneRestart,
                                      std::optional<std::vector<MicrophoneDevice>> candidates) {
  if (!didCreateManifest_ || didFinishIntegratedRecording_) co_return;
  if (integratedFailure_) throw *integratedFailure_;
  const bool microphoneChanged = microphoneDiffers(device, integratedMicrophoneDevice_);
  std::optional<CapturePlan> plan;
  if (!candidates) {
    // Nothing to do, so the current segment is not cut. Choosing again the microphone that is in
    // use and available also ends here, although the restart was asked for.
    if (mode == integratedInputMode_ && !microphoneChanged &&
        (!forceMicrophoneRestart || inputState_.isMicrophoneAvailable)) {
      co_return;
    }
    // Made before any buffer is refused, so a plan that cannot be made leaves the current segment
    // running.
    plan = makeCapturePlan(mode, device, microphoneDeviceID);
  }

  // New buffers are refused first and the queued ones flushed next, so the session has everything
  // of the old configuration before it is told of the boundary.
  stopAcceptingBuffers();
  co_await flushCaptureStreams();
  if (std::shared_ptr<AudioRecordingSink> sink = sink_.lock()) {
    // `integratedInputMode_` still holds the old mode here, so the sources that end a segment get
    // the boundary, not those about to begin.
    if (includesMicrophone(integratedInputMode_)) {
      co_await sink->boundaryReached(AudioInputSource::microphone);
      // The session's task may finish on another executor; the state below belongs to the main
      // actor.
      co_await hopTo(MainActor::executor());
    }
    if (includesSystemAudio(integratedInputMode_)) {
      co_await sink->boundaryReached(AudioInputSource::systemAudio);
      co_await hopTo(MainActor::executor());
    }
  }
  throwIfStoppedOrFailed();
  {
    std::exception_ptr error;
    try {
      // Committed before the stream is reconfigured, because a manifest segment names one set of
      // sources and one microphone.
      co_await commitPendingSegment();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      const Stage stage = isStoreError(error) ? Stage::manifest : Stage::recordingOutputFinish;
      // `endRecording` always throws, so no new segment is opened after a failed commit.
      co_await endRecording(error, stage);
    }
  }
  throwIfStoppedOrFailed();

  // After a loss with candidates A and B the list is A, B, none. For a direct change it is one
  // entry, and an empty one then means that no microphone is wanted.
  std::vector<std::optional<MicrophoneDevice>> list;
  if (candidates) {
    list.assign(candidates->begin(), candidates->end());
    list.push_back(std::nullopt);
  } else {
    list.push_back(device);
  }
  for (const std::optional<MicrophoneDevice>& candidate : list) {
    std::exception_ptr error;
    try {
      Mode candidateMode = mode;
      // Only the last resort after a loss narrows the mode; a direct change without a device keeps
      // the mode it was given.
      if (candidates && !candidate) candidateMode = includesSystemAudio(mode) ? Mode::systemAudioOnly : Mode::none;
      CapturePlan candidatePlan;
      if (plan) {
        candidatePlan = *plan;
      } else {
        std::optional<std::string> candidateID;
        if (candidate) {
          try {
            candidateID = microphoneDeviceIDResolver_(*candidate);
          } catch (...) {
            throw engineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                              diagnosticOf(std::current_exception()));
          }
        }
        candidatePlan = makeCapturePlan(candidateMode, candidate, candidateID);
      }
      co_await backend_->updateConfiguration(candidatePlan.sources, candidatePlan.microphoneDeviceID);
      // The stream's own failure is looked at before a stop or a cancellation, as in
      // `throwIfStoppedOrFailed`.
      if (auto failure = currentFatalError()) throw *failure;
      if (stopRequested_) throw CancellationError();
      checkSessionCancellation();
      // A change of mode alone keeps the token and the monitor of the running microphone. A forced
      // restart renews both even for the same device, so late callbacks of the lost capture no
      // longer match.
      if (microphoneChanged || forceMicrophoneRestart) {
        beginMicrophoneCapture();
        startMicrophoneLossMonitoring(candidate);
      }
      integratedInputMode_ = candidateMode;
      integratedMicrophoneDevice_ = candidate;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      // Outside the try block: an error in opening the segment has already ended the recording and
      // must not lead to another candidate.
      co_await openNextSegment(false);
      co_return;
    }
    // A stop or a cancellation ends the transition, not the recording.
    if (isStopOrCancellation(error)) std::rethrow_exception(error);
    // An error that is not an engine error says nothing about a source, so it cannot be blamed on
    // the microphone and ends the recording.
    const auto engine = engineErrorOf(error);
    if (!engine) {
      std::exception_ptr converted =
          std::make_exception_ptr(engineError(Stage::streamUpdate, std::nullopt, diagnosticOf(error)));
      co_await endRecording(converted, Stage::streamUpdate);
    }
    if (!isRecoverableMicrophoneFailure(engine->stage(), engine->source())) {
      co_await endRecording(error, Stage::streamUpdate);
    }
    // A direct change has no other candidates. This call always throws, also when the recording
    // goes on, so `apply` learns that its microphone was not taken.
    if (!candidates) co_await continueWithoutMicrophone(engine->stage(), engine->diagnostic(), mode);
    // No microphone was the last choice; past this check `candidate` holds a device and the loop
    // has another entry.
    if (!candidate) co_await endRecording(error, Stage::streamUpdate);
    segmentedRuntimeLog().notice("Microphone candidate {} failed: {}", candidate->uid, engine->diagnostic());
  }
}

// Prepares a live file for the configuration now in force and starts writing to it. A stop or
// cancellation is passed on as it is; any other error ends the recording.
Task<void> Runtime::openNextSegment(bool onlySystemAudio) {
  std::exception_ptr error;
  try {
    std::optional<std::string> url = co_await prepareNextSegment(integratedInputMode_, integratedMicrophoneDevice_);
    throwIfStoppedOrFailed();
    // A mode without sources has no file: the stream stays up and no segment is written until a
    // later transition.
    if (url) {
      co_await backend_->startRecording(*url);
      throwIfStoppedOrFailed();
    }
    // Opened last, so the session gets no buffers before the new segment's file is being written.
    openSources(integratedInputMode_, !onlySystemAudio);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (isStopOrCancellation(error)) std::rethrow_exception(error);
  const Stage stage = isStoreError(error) ? Stage::manifest : Stage::recordingOutputStart;
  co_await endRecording(error, stage);
}

// Keeps the recording alive on system audio, or on nothing if system audio was not requested,
// after the microphone could not be taken. It always throws: a source failure if the recording
// goes on, otherwise the failure that ended it or the stop that interrupted it.
Task<void> Runtime::continueWithoutMicrophone(Stage stage, std::string diagnostic, Mode requestedMode) {
  const Mode fallback = includesSystemAudio(requestedMode) ? Mode::systemAudioOnly : Mode::none;
  std::exception_ptr error;
  try {
    throwIfStoppedOrFailed();
    const CapturePlan plan = makeCapturePlan(fallback, std::nullopt, std::nullopt);
    // The stream is changed first; the monitor and the recorded state follow only when that
    // worked.
    co_await backend_->updateConfiguration(plan.sources, plan.microphoneDeviceID);
    throwIfStoppedOrFailed();
    stopMicrophoneLossMonitoring();
    integratedInputMode_ = fallback;
    integratedMicrophoneDevice_.reset();
    inputState_.inputMode = fallback;
    inputState_.microphoneDevice.reset();
    inputState_.isMicrophoneAvailable = false;
    ++inputState_.microphoneGeneration;
    co_await openNextSegment(true);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    // The recording goes on without microphone; the session learns of the
    // switch from this error.
    throw AudioRecordingSourceFailure(
        AudioInputSource::microphone,
        std::make_exception_ptr(engineError(stage, AudioInputSource::microphone, std::move(diagnostic))));
  }
  // These already say what the caller needs, so they pass without being wrapped into a recording
  // failure.
  if (holdsException<AudioRecordingSourceFailure>(error) || isStopOrCancellation(error)) std::rethrow_exception(error);
  const auto engine = engineErrorOf(error);
  const Stage fallbackStage = engine ? engine->stage() : isStoreError(error) ? Stage::manifest : Stage::streamUpdate;
  // Keeps both causes: microphone diagnostic X and continuation error Y read "Microphone
  // transition failed: X; continuation without microphone failed: Y".
  auto failure = engineError(fallbackStage, std::nullopt,
                             "Microphone transition failed: " + diagnostic +
                                 "; continuation without microphone failed: " + diagnosticOf(error));
  std::exception_ptr composed = std::make_exception_ptr(failure);
  co_await endRecording(composed, fallbackStage);
}

Task<void> Runtime::handleMicrophoneInterruption(MicrophoneCaptureToken token) {
  co_await waitForTransition();
  // Checked after the wait, because the transition waited for may have replaced the microphone.
  // The token then differs and the report concerns a capture that is already over.
  if (stopRequested_ || token != microphoneCaptureToken_ || !inputState_.microphoneDevice) {
    if (onMicrophoneLossProcessed_) onMicrophoneLossProcessed_();
    co_return;
  }
  applying_ = true;
  const MicrophoneDevice lost = *inputState_.microphoneDevice;
  std::exception_ptr error;
  std::optional<AudioRecordingSourceIssue> issue;
  try {
    const bool granted = co_await microphonePermissionRequester_();
    throwIfStoppedOrFailed();
    std::optional<MicrophoneDevice> sameDevice;
    // The lost device gets one chance. On the first loss of A the candidates are A, if still
    // listed, and then its fallbacks; on the next only the fallbacks, until `apply` replaces the
    // microphone. This keeps a device that fails repeatedly from being restarted without end.
    if (!consumedSameDeviceRecovery_) {
      for (const MicrophoneDevice& listed : microphoneDevices_->devices()) {
        if (listed.uid == lost.uid) {
          sameDevice = listed;
          break;
        }
      }
    }
    consumedSameDeviceRecovery_ = true;
    std::vector<MicrophoneDevice> candidates;
    // Without permission the list stays empty, and the transition adds only its entry without a
    // microphone.
    if (granted) {
      if (sameDevice) candidates.push_back(*sameDevice);
      for (const MicrophoneDevice& fallback : microphoneDevices_->fallbackDevices(lost.uid)) {
        candidates.push_back(fallback);
      }
    }
    const std::optional<MicrophoneDevice> noDevice;
    const std::optional<std::string> noID;
    const std::optional<std::vector<MicrophoneDevice>> candidateList = std::move(candidates);
    co_await performTransition(inputState_.inputMode, noDevice, noID, true, candidateList);
    throwIfStoppedOrFailed();
    // Copied from what the transition settled on, which may be another device or none.
    inputState_.inputMode = integratedInputMode_;
    inputState_.microphoneDevice = integratedMicrophoneDevice_;
    inputState_.isMicrophoneAvailable = integratedMicrophoneDevice_.has_value();
    ++inputState_.microphoneGeneration;
    // With A lost, ending on none reports it unavailable, ending on A reports a recovery, and
    // ending on B reports a fallback to B.
    if (!integratedMicrophoneDevice_) {
      issue = AudioRecordingSourceIssue{AudioRecordingSourceIssue::Unavailable{AudioInputSource::microphone}};
    } else if (integratedMicrophoneDevice_->uid == lost.uid) {
      issue = AudioRecordingSourceIssue{AudioRecordingSourceIssue::Recovered{AudioInputSource::microphone}};
    } else {
      issue = AudioRecordingSourceIssue{AudioRecordingSourceIssue::MicrophoneFallback{*integratedMicrophoneDevice_}};
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Released before the session is told, so an input change made in answer to the event does not
  // have to wait for the gate held here.
  finishTransition();
  if (!error) {
    // Once a stop is requested the change is no longer reported.
    std::shared_ptr<AudioRecordingSink> sink = stopRequested_ ? nullptr : sink_.lock();
    if (sink) {
      AudioRecordingEvent changed{AudioRecordingEvent::SourceChanged{inputState_, *issue}};
      co_await sink->report(std::move(changed));
      co_await hopTo(MainActor::executor());
    }
  } else if (!isStopOrCancellation(error)) {
    std::string message;
    // The recorded failure is preferred to the caught one, because it names what ended the
    // recording and not merely the step that noticed it.
    if (auto fatal = currentFatalError()) {
      message = fatal->message();
    } else {
      message = localizedDescription(error);
    }
    sendFatalEvent(std::move(message));
  }
  if (onMicrophoneLossProcessed_) onMicrophoneLossProcessed_();
}

// MARK: failures

Task<void> Runtime::handleSharedStreamFailure(SegmentedCaptureAudioEngineError failure) {
  // Acts on the first failure only. While an unaccepted capture is being aborted it does nothing,
  // since `abortUnacceptedCapture` stops the stream and reads the latch itself.
  if (ownsUnacceptedCaptureAbort_ || sharedStreamFailure_) co_return;
  sharedStreamFailure_ = failure;
  stopMicrophoneLossMonitoring();
  // Set before the first await, so a transition resumed meanwhile fails at its next checkpoint.
  integratedFailure_ = failure;
  stopAcceptingBuffers();
  inputState_.inputMode = Mode::none;
  segmentedRuntimeLog().error("Capture stream failed: {}", failure.diagnostic());
  sendFatalEvent(failure.description());
  co_await backend_->stopCapture();
  if (!didCreateManifest_) co_return;
  std::exception_ptr error;
  try {
    const std::optional<std::string> diagnostic = failure.diagnostic();
    co_await updateManifestStatus(SegmentedCaptureManifestStatus::failed, diagnostic);
  } catch (...) {
    error = std::current_exception();
  }
  // Replaces the stored failure if the manifest could not be marked; the checkpoints still report
  // the latched one first.
  if (error) integratedFailure_ = mapped(error, Stage::manifest);
}

// True only for a microphone error at a stage where another device, or none, may still work.
// `streamUpdate` with source microphone qualifies; the same stage without a source does not, nor
// does anything once the shared stream has failed.
bool Runtime::isRecoverableMicrophoneFailure(Stage stage, const std::optional<AudioInputSource>& source) const {
  if (source != AudioInputSource::microphone) return false;
  if (sharedStreamFailureLatch_->storedFailure() || sharedStreamFailure_) return false;
  return stage == Stage::microphoneDeviceResolution || stage == Stage::microphoneDeviceMonitoring ||
         stage == Stage::streamStart || stage == Stage::streamUpdate;
}

// Always throws. It stops the capture, marks the manifest as failed where there is one and throws
// the resulting engine error. A start interruption by the session is the exception: it is rethrown
// with the stream still running.
Task<void> Runtime::completeStartFailure(std::exception_ptr error) {
  stopMicrophoneLossMonitoring();
  stopAcceptingBuffers();
  if (holdsException<AudioRecordingStartInterruption>(error)) {
    auto latched = sharedStreamFailureLatch_->storedFailure();
    if (!latched) {
      // The session stops this capture with `abortUnacceptedCapture`.
      ownsUnacceptedCaptureAbort_ = true;
      std::rethrow_exception(error);
    }
    error = std::make_exception_ptr(*latched);
  }
  SegmentedCaptureAudioEngineError failure = mapped(error, Stage::streamStart);
  // Stored before the awaits so that checkpoints elsewhere already see it, then replaced by the
  // final form once the manifest write has been tried.
  integratedFailure_ = failure;
  // `handleSharedStreamFailure` stops the capture itself once it has taken the failure.
  if (!sharedStreamFailure_) co_await backend_->stopCapture();
  failure = co_await persistFailureStatus(failure);
  integratedFailure_ = failure;
  throw failure;
}

// Ends the recording and returns the failure to report; `endRecording` throws it. The latched
// stream failure is preferred, then an engine error as it is, and `stage` is used only for other
// errors.
Task<SegmentedCaptureAudioEngineError> Runtime::failIntegratedRecording(std::exception_ptr error, Stage stage) {
  inputState_.inputMode = Mode::none;
  stopMicrophoneLossMonitoring();
  stopAcceptingBuffers();
  SegmentedCaptureAudioEngineError failure = [&] {
    if (auto latched = sharedStreamFailureLatch_->storedFailure()) return *latched;
    if (auto engine = engineErrorOf(error)) return *engine;
    return engineError(stage, std::nullopt, diagnosticOf(error));
  }();
  segmentedRuntimeLog().error("Recording failed: {}", failure.diagnostic());
  co_await backend_->stopCapture();
  failure = co_await persistFailureStatus(failure);
  integratedFailure_ = failure;
  co_return failure;
}

// Always throws; callers rely on that and put no return after it.
Task<void> Runtime::endRecording(std::exception_ptr error, Stage stage) {
  // Coroutine rule: named await (not thrown straight from the co_await).
  SegmentedCaptureAudioEngineError failure = co_await failIntegratedRecording(error, stage);
  throw failure;
}

Task<SegmentedCaptureAudioEngineError> Runtime::persistFailureStatus(SegmentedCaptureAudioEngineError failure) {
  // Without a manifest there is nothing to mark, and the failure stays as it is.
  if (!didCreateManifest_) co_return failure;
  std::exception_ptr error;
  try {
    const std::optional<std::string> diagnostic = failure.diagnostic();
    co_await updateManifestStatus(SegmentedCaptureManifestStatus::failed, diagnostic);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return failure;
  // Failure D with write error E becomes stage `manifest` with the diagnostic "D; failure status
  // persistence failed: E". The source is kept, so the session can still tell which input was
  // concerned.
  SegmentedCaptureAudioEngineError combined(Stage::manifest, failure.source(),
                                            failure.diagnostic() + "; failure status persistence failed: " +
                                                diagnosticOf(error));
  co_return combined;
}

Task<SegmentedCaptureSegmentManifest> Runtime::updateManifestStatus(SegmentedCaptureManifestStatus status,
                                                                    std::optional<std::string> diagnostic) {
  // When the context brings transactions, status changes go through them and the store is not
  // addressed directly; otherwise the directory is worked out anew for this write.
  if (context_.segmentedCaptureSegmentTransactions) {
    auto transactions = context_.segmentedCaptureSegmentTransactions;
    SegmentedCaptureSegmentManifest manifest = co_await transactions->updateManifestStatus(status, diagnostic);
    co_await hopTo(MainActor::executor());
    co_return manifest;
  }
  const std::string directory = directoryURL().fileSystemPath();
  co_return co_await segmentStore_->updateManifest(status, diagnostic, context_.recordID, directory);
}

void Runtime::sendFatalEvent(std::string message) {
  // Leaves early if the session is gone. The task holds it weakly too, because it may disappear
  // before the task runs.
  if (sink_.expired()) return;
  // Nobody waits for it.
  spawn(TaskPriority::userInitiated, MainActor::executor(),
        [weakSink = sink_, message = std::move(message)]() -> Task<void> {
          std::shared_ptr<AudioRecordingSink> sink = weakSink.lock();
          if (!sink) co_return;
          // Coroutine rule: named await.
          AudioRecordingEvent fatal{AudioRecordingEvent::Fatal{AudioRecordingFailure(message)}};
          co_await sink->report(std::move(fatal));
        });
}

// MARK: segments

Task<std::optional<std::string>> Runtime::prepareNextSegment(Mode mode, const std::optional<MicrophoneDevice>& device) {
  // Reserves the live file of the next segment. A mode without sources clears the pending segment
  // and returns no path, which callers take as nothing to record.
  const std::set<AudioInputSource> sources = sourcesOf(mode);
  if (sources.empty()) {
    pendingSegment_.reset();
    co_return std::nullopt;
  }
  // Used up before the await, so no two segments share a number even when this preparation fails;
  // gaps in the numbering are possible.
  const std::int64_t ordinal = nextSegmentOrdinal_++;
  std::optional<std::string> uid;
  if (device) uid = device->uid;
  const std::string directory = directoryURL().fileSystemPath();
  const std::string url =
      co_await segmentStore_->nextLiveSegmentURL(context_.recordID, context_.recordingAttemptID, ordinal, directory);
  pendingSegment_ = PendingSegment{ordinal, url, sources, uid};
  co_return url;
}

// Finishes the file being written and either enters it in the manifest or removes it as empty. If
// finishing or committing throws, `pendingSegment_` stays set, so a later discard can still find
// the file.
Task<void> Runtime::commitPendingSegment() {
  if (!pendingSegment_) co_return;
  const std::optional<SegmentedCaptureRecordedSegment> written = co_await backend_->finishRecording();
  const PendingSegment pending = *pendingSegment_;
  // All four must hold. A result with duration 0, or with a size but no regular file at the path,
  // counts as nothing recorded and adds no manifest entry.
  if (written && written->durationSeconds > 0 && written->fileSize > 0 && isRegularFile(pending.url)) {
    SegmentedCaptureManifestSegment segment{pending.ordinal, segmentFileName(pending.ordinal), pending.activeSources,
                                            pending.microphoneDeviceUID, written->durationSeconds};
    if (context_.segmentedCaptureSegmentTransactions) {
      auto transactions = context_.segmentedCaptureSegmentTransactions;
      co_await transactions->commitSegment(*segmentStore_, FileURL::file(pending.url), segment);
      co_await hopTo(MainActor::executor());
    } else {
      const std::string directory = directoryURL().fileSystemPath();
      co_await segmentStore_->commitLiveSegment(segment, FileURL::file(pending.url), context_.recordID,
                                                context_.recordingAttemptID, directory);
    }
    pendingSegment_.reset();
    co_return;
  }
  // Nothing was recorded: the live file goes, when it is ours.
  const std::string name =
      SegmentedCaptureSegmentStore::liveSegmentFileName(context_.recordID, context_.recordingAttemptID, pending.ordinal);
  // Both the folder and the file name must match what the store would use for this ordinal, since
  // removal goes by name alone.
  if (standardizedPath(parentPath(pending.url)) == segmentStore_->configuredLiveOutputRootDirectory().fileSystemPath() &&
      lastPathComponent(pending.url) == name) {
    // An empty file that cannot be removed is only logged, because the transition loses no audio
    // by it.
    try {
      co_await segmentStore_->discardLiveSegmentFile(name);
    } catch (const std::exception& error) {
      segmentedRuntimeLog().notice("An empty live segment was not removed: {}", error.what());
    }
  }
  pendingSegment_.reset();
}

// Removes the live file without committing it. Unlike the clean-up of an empty segment, a path
// outside the live root or with another name is an error here, and the pending segment is
// forgotten only once the file is gone.
Task<void> Runtime::discardPendingSegment() {
  if (!pendingSegment_) co_return;
  const std::string name = SegmentedCaptureSegmentStore::liveSegmentFileName(
      context_.recordID, context_.recordingAttemptID, pendingSegment_->ordinal);
  if (standardizedPath(parentPath(pendingSegment_->url)) != segmentStore_->configuredLiveOutputRootDirectory().fileSystemPath() ||
      lastPathComponent(pendingSegment_->url) != name) {
    throw SegmentedCaptureSegmentStoreError(SegmentedCaptureSegmentStoreError::Case::invalidSegmentName);
  }
  co_await segmentStore_->discardLiveSegmentFile(name);
  pendingSegment_.reset();
}

// Returns when each source's consumer has worked through what was queued before the call. Must not
// be awaited from a consumer, which would then wait for itself.
Task<void> Runtime::flushCaptureStreams() {
  std::vector<std::shared_ptr<CapturedAudioFlushBoundary>> boundaries;
  // All boundaries are queued before the first wait, so each source is cut at about the same
  // moment and not after its neighbour has drained.
  for (auto& [source, gate] : gates_) boundaries.push_back(gate->enqueueFlushBoundary());
  for (const auto& boundary : boundaries) co_await boundary->wait();
}

// Flushes, ends the streams and waits for the consumers, in that order; a consumer leaves its loop
// only once its stream is finished. No buffer reaches the session after this returns.
Task<void> Runtime::drainCaptureStreams() {
  co_await flushCaptureStreams();
  for (auto& [source, continuation] : continuations_) continuation.finish();
  for (auto& [source, consumer] : consumers_) co_await consumer.value();
  inputState_.inputMode = Mode::none;
}

// MARK: the end of a recording

Task<AudioRecordingResult> Runtime::finish() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  // Set before waiting, so a running transition gives up at its next checkpoint.
  stopRequested_ = true;
  stopAcceptingBuffers();
  co_await waitForTransition();
  co_await flushCaptureStreams();
  std::optional<AudioRecordingResult> result;
  std::exception_ptr error;
  try {
    result = co_await finishIntegratedRecording();
  } catch (...) {
    error = std::current_exception();
  }
  // Runs after success and failure alike, which is why the error is held back until here.
  co_await drainCaptureStreams();
  if (error) std::rethrow_exception(error);
  co_return *result;
}

// Commits the last segment, stops the stream and assembles the result. An earlier fatal failure is
// thrown again and not assembled around, and a second call after the end only assembles once more.
Task<AudioRecordingResult> Runtime::finishIntegratedRecording() {
  stopMicrophoneLossMonitoring();
  if (!didCreateManifest_) throw engineError(Stage::assembly, std::nullopt, "Integrated recording was not started");
  if (integratedFailure_) throw *integratedFailure_;
  if (didFinishIntegratedRecording_) co_return co_await assembleRecording();
  // Set before the first await, so that a transition arriving later returns without touching the
  // segments.
  didFinishIntegratedRecording_ = true;
  stopAcceptingBuffers();
  std::exception_ptr error;
  try {
    co_await commitPendingSegment();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    // The stream is stopped only after the last segment has been finished and committed.
    co_await backend_->stopCapture();
    try {
      co_return co_await assembleRecording();
    } catch (...) {
      error = std::current_exception();
    }
  }
  // Reached after a failed commit or a failed assembly; in the second case the stream has been
  // stopped once already.
  co_await backend_->stopCapture();
  SegmentedCaptureAudioEngineError failure = mapped(error, Stage::assembly);
  SegmentedCaptureAudioEngineError persisted = co_await persistFailureStatus(failure);
  throw persisted;
}

// Stages copies of the committed segments, joins them into the audio file and removes the copies.
// With transactions, the store and the sources come from them; otherwise the manifest is first
// marked as preparing and the runtime's own store is used.
Task<AudioRecordingResult> Runtime::assembleRecording() {
  std::shared_ptr<SegmentedCaptureSegmentStore> store;
  SegmentedCaptureStagedPreparation staged;
  if (context_.segmentedCaptureSegmentTransactions) {
    auto transactions = context_.segmentedCaptureSegmentTransactions;
    auto opened = co_await transactions->openPreparationSources();
    co_await hopTo(MainActor::executor());
    store = opened.first;
    staged = co_await store->stagePreparation(*opened.second);
  } else {
    const std::optional<std::string> noDiagnostic;
    co_await updateManifestStatus(SegmentedCaptureManifestStatus::preparing, noDiagnostic);
    store = segmentStore_;
    const std::string directory = directoryURL().fileSystemPath();
    staged = co_await store->openAndStagePreparation(directory, context_.recordID,
                                                     AudioRecordingEngineID::segmentedCapture);
  }

  // Kept apart from the removal error, so the copies are removed even when the assembly failed.
  std::optional<std::string> assembled;
  std::exception_ptr assemblyError;
  try {
    assembled = co_await assembler_->assemble(staged.segmentURLs, context_.audioURL.fileSystemPath());
  } catch (...) {
    assemblyError = std::current_exception();
  }
  std::exception_ptr removalError;
  try {
    co_await store->removeStagedPreparation(staged);
  } catch (...) {
    removalError = std::current_exception();
  }
  if (assemblyError) {
    // When both steps fail the clean-up is reported, at stage `cleanup` even for a store error.
    if (removalError) throw mapped(removalError, Stage::cleanup, Stage::cleanup);
    std::rethrow_exception(assemblyError);
  }
  if (removalError) {
    // The audio is published; failing now would throw it away. The copies
    // go with the store's next sweep of stale staging directories.
    segmentedRuntimeLog().error("Staged segment copies in {} were not removed: {}",
                                staged.stagingDirectoryURL.fileSystemPath(),
                   diagnosticOf(removalError));
  }
  AudioRecordingResult result{FileURL::file(*assembled)};
  co_return result;
}

// Shared by both ways of abandoning a capture; the caller must already be on the main actor.
// Returns the error of stopping the stream, or nothing if it stopped.
Task<std::optional<SegmentedCaptureAudioEngineError>> Runtime::abortCapture() {
  stopRequested_ = true;
  stopAcceptingBuffers();
  co_await waitForTransition();
  // Only after the wait, because a start moving on to its next microphone can begin monitoring
  // again in the meantime.
  stopMicrophoneLossMonitoring();
  stopAcceptingBuffers();
  std::exception_ptr error;
  try {
    // The finished segment is not committed. A failure is recorded but does not keep the stream
    // from being stopped.
    co_await backend_->finishRecording();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) integratedFailure_ = mapped(error, Stage::recordingOutputFinish, Stage::recordingOutputFinish);
  co_return co_await backend_->stopCapture();
}

// Throws away the segment being written; segments committed earlier stay in the store. Failures to
// stop the stream or to remove the file are not thrown to the caller.
Task<void> Runtime::cancel() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  const std::optional<SegmentedCaptureAudioEngineError> stopFailure = co_await abortCapture();
  // A stream that did not stop may still write the live file: it stays.
  if (!stopFailure) {
    try {
      co_await discardPendingSegment();
    } catch (const std::exception& error) {
      segmentedRuntimeLog().notice("The live segment was not discarded: {}", error.what());
    }
  }
  // Last, so the consumers are ended whether or not the file could be removed.
  co_await drainCaptureStreams();
}

Task<void> Runtime::abortUnacceptedCapture() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  // Makes a late stream failure leave the stopping to this method; its cause is still read from
  // the latch below.
  ownsUnacceptedCaptureAbort_ = true;
  const std::optional<SegmentedCaptureAudioEngineError> stopFailure = co_await abortCapture();
  co_await drainCaptureStreams();
  // Evaluated at each call, not once, because a failure can be latched while the steps below are
  // suspended.
  auto recorded = [&]() -> std::optional<SegmentedCaptureAudioEngineError> {
    if (auto latched = sharedStreamFailureLatch_->storedFailure()) return latched;
    return integratedFailure_;
  };
  if (stopFailure) {
    // The cause recorded earlier is thrown in preference to the stop error, and the live file is
    // left alone because the stream may still be writing to it.
    SegmentedCaptureAudioEngineError failure = recorded().value_or(*stopFailure);
    integratedFailure_ = failure;
    throw failure;
  }
  std::exception_ptr error;
  try {
    co_await discardPendingSegment();
  } catch (...) {
    error = std::current_exception();
  }
  // The removal has been tried by now, so a recorded failure does not leave the file behind
  // unattempted. It outranks the removal's own error, which is reported at stage `cleanup`.
  if (auto failure = recorded()) throw *failure;
  if (error) throw mapped(error, Stage::cleanup, Stage::cleanup);
}

}  // namespace korvello

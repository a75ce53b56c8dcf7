/*
 * Records the microphone and the system audio at once: capture handlers put events into one gate
 * per source, and a detached consumer per source takes them from the gate's stream, offers each
 * buffer to the session and appends it to the mixer. The runtime's state changes on the main
 * actor, where `applying_` keeps input changes, interruptions and recoveries from overlapping.
 * `start` comes first, because it builds the gates that the other steps look up. Any await may let
 * an ending in, so operations look at `stopped_` again after waiting. Whatever the ending,
 * captures stop, streams drain, and then the writer finishes or discards.
 */
#include "audio/runtime/direct_capture_recording_runtime.h"

#include <cassert>
#include <optional>
#include <utility>

#include "audio/capture/system_audio_capture_error.h"
#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"
#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "audio/runtime/recording_session_error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Audio", "DirectCaptureRecordingRuntime");
  return log;
}

// Both sources get a pipeline whatever the requested mode is, so that a source switched on later
// by `apply` already has its gate and consumer.
constexpr AudioInputSource kSources[] = {AudioInputSource::microphone, AudioInputSource::systemAudio};

// A source counts when it is both asked for and available. With both requested and the system
// capture not started, this passes (true, false), which leaves the microphone alone.
RecordingInputMode effectiveMode(RecordingInputMode requested, bool microphoneAvailable, bool systemAudioAvailable) {
  return recordingInputMode(includesMicrophone(requested) && microphoneAvailable,
                            includesSystemAudio(requested) && systemAudioAvailable);
}

// The failure itself (with what it says of the audio file), else a failure
// with the error's description.
AudioRecordingFailure failureOf(const std::exception_ptr& error) {
  try {
    // `error` must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is
    // the way to find the type it holds.
    std::rethrow_exception(error);
  } catch (const AudioRecordingFailure& failure) {
    return failure;
  } catch (...) {
    return AudioRecordingFailure(localizedDescription(error));
  }
}

std::uint64_t healthGenerationOf(const SystemAudioCaptureHealthEvent& event) {
  if (const auto* requested = std::get_if<SystemAudioCaptureHealthEvent::RecoveryRequested>(&event.value)) {
    return requested->request.generation;
  }
  if (const auto* confirmed = std::get_if<SystemAudioCaptureHealthEvent::SignalConfirmed>(&event.value)) {
    return confirmed->generation;
  }
  // Relies on the event having these three alternatives: a fourth one would make this `std::get`
  // throw.
  return std::get<SystemAudioCaptureHealthEvent::SignalUnconfirmed>(event.value).generation;
}

// A fresh random token for each call, so that a token handed to an earlier capture no longer
// equals the current one.
MicrophoneCaptureToken newMicrophoneCaptureToken() { return MicrophoneCaptureToken{Uuid::random()}; }

}  // namespace

// Sets `applying_` for one transition and ends it on every exit.
class DirectCaptureRecordingRuntime::TransitionScope {
public:
  // Neither waits nor checks. Apart from `start`, users first await `waitForTransition` and must
  // not suspend between that and this constructor, or two transitions could run at once.
  explicit TransitionScope(DirectCaptureRecordingRuntime& runtime) : runtime_(runtime) { runtime_.applying_ = true; }
  ~TransitionScope() { runtime_.endTransition(); }
  TransitionScope(const TransitionScope&) = delete;
  TransitionScope& operator=(const TransitionScope&) = delete;

private:
  // A plain reference is enough because the coroutines that open a scope hold `self`, declared
  // before it and therefore released after it.
  DirectCaptureRecordingRuntime& runtime_;
};

// The values of one input change, fixed at its beginning.
struct DirectCaptureRecordingRuntime::Change {
  RecordingInputMode previousMode = RecordingInputMode::none;
  std::optional<MicrophoneDevice> previousDevice;
  RecordingInputMode newMode = RecordingInputMode::none;
  std::optional<MicrophoneDevice> newDevice;
  // Also true when the device stays the same but its capture has been lost, because that needs a
  // new capture too.
  bool replacesMicrophone = false;
  // Sources whose capture or place in the mode changes, the microphone first. The others keep
  // running untouched.
  std::vector<AudioInputSource> sources;
  // Sources whose resume was attempted, noted before the attempt, so that `rollBack` also pauses
  // one that failed halfway.
  std::vector<AudioInputSource> resumed;
};

// The runtime must be owned by a shared_ptr: its operations call `shared_from_this`, and the
// consumers are given `weak_from_this`.
std::shared_ptr<DirectCaptureRecordingRuntime> DirectCaptureRecordingRuntime::make(Parts parts) {
  return std::shared_ptr<DirectCaptureRecordingRuntime>(new DirectCaptureRecordingRuntime(std::move(parts)));
}

DirectCaptureRecordingRuntime::DirectCaptureRecordingRuntime(Parts parts)
    : context_(std::move(parts.context)),
      microphoneDevices_(std::move(parts.microphoneDevices)),
      microphones_(std::move(parts.microphones)),
      systemCapture_(std::move(parts.systemCapture)),
      mixer_(std::move(parts.mixer)),
      writer_(std::move(parts.writer)),
      defaultInput_(std::move(parts.defaultInput)),
      testHooks_(std::move(parts.testHooks)),
      runtimeToken_(RecordingRuntimeToken::random()),
      microphoneCaptureToken_(newMicrophoneCaptureToken()) {
  // `systemCapture_` is left out because null is allowed there: `start` then records without
  // system audio.
  assert(microphones_ && defaultInput_ && testHooks_);
}

DirectCaptureRecordingRuntime::~DirectCaptureRecordingRuntime() {
  // A runtime dropped on a path that never ended it would leave the
  // microphone recorded with nobody listening.
  const bool microphoneRuns = microphoneCapture_ != nullptr && !stopped_;
  // The flag means that a stop is still owed. The paths that stop the system capture clear it
  // first, so it is not stopped a second time here.
  const bool systemRuns = systemCaptureRequiresCleanup_;
  if (microphoneRuns || systemRuns) {
    logger().error("Recording runtime released while capturing; stopping its captures");
    if (microphoneRuns) microphoneCapture_->stop();
    if (systemRuns) systemCapture_->stop();
  }
  // The capture handlers share ownership of the gates, so a gate can outlive the runtime and has
  // to be closed explicitly.
  for (auto& [source, gate] : gates_) gate->close();
  // Lets the consumers run out; they find the runtime gone.
  for (auto& [source, continuation] : continuations_) continuation.finish();
}

std::shared_ptr<AudioCaptureEventGate> DirectCaptureRecordingRuntime::gateForTesting(AudioInputSource source) const {
  auto found = gates_.find(source);
  return found == gates_.end() ? nullptr : found->second;
}

// MARK: shared operations

void DirectCaptureRecordingRuntime::ensureRunnable() {
  // Called again after most awaits, since the recording may have ended or failed in between. An
  // ending comes before a fatal failure, so a stopped runtime throws CancellationError even if it
  // failed earlier. A session that is gone is no error.
  if (stopped_) throw CancellationError();
  if (currentFatalError_) throw *currentFatalError_;
  if (std::shared_ptr<AudioRecordingSink> sink = sink_.lock()) sink->checkCancellation();
}

Task<void> DirectCaptureRecordingRuntime::waitForTransition() {
  // A loop, not a single test: when two callers wait and both are resumed, the first may begin a
  // transition of its own, and the second must then see `applying_` set and wait again.
  while (applying_) {
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) { transitionWaiters_.push_back(std::move(continuation)); });
  }
}

void DirectCaptureRecordingRuntime::endTransition() {
  applying_ = false;
  // `applying_` is cleared before anyone is resumed, so a waiter finds the way free. Swapping the
  // list out lets a resumed caller queue itself again without altering the vector being walked.
  std::vector<CheckedContinuation<void>> waiters;
  waiters.swap(transitionWaiters_);
  for (const auto& waiter : waiters) waiter.resume();
}

Task<void> DirectCaptureRecordingRuntime::flushSource(AudioInputSource source) {
  auto found = gates_.find(source);
  if (found == gates_.end()) co_return;
  // The boundary is queued behind the events already in the stream, and the consumer completes it
  // when it gets there. Once the wait returns, the buffers queued earlier have been through the
  // mixer. Without a gate, that is before `start`, there is nothing to wait for.
  std::shared_ptr<CapturedAudioFlushBoundary> boundary = found->second->enqueueFlushBoundary();
  co_await boundary->wait();
}

void DirectCaptureRecordingRuntime::openGate(AudioInputSource source) {
  if (auto found = gates_.find(source); found != gates_.end()) found->second->open();
}

// May be null: no microphone is installed after a discard, and the runtime may have been built
// without a system capture.
std::shared_ptr<AudioCaptureControlling> DirectCaptureRecordingRuntime::captureOf(AudioInputSource source) const {
  return source == AudioInputSource::microphone ? microphoneCapture_ : systemCapture_;
}

// Null in two cases, no system capture at all or one that cannot be rebuilt, so callers must test
// the result before any recovery.
std::shared_ptr<SystemAudioCaptureRecovering> DirectCaptureRecordingRuntime::recoverableSystemCapture() const {
  return std::dynamic_pointer_cast<SystemAudioCaptureRecovering>(systemCapture_);
}

// System audio survives only if it is available as well as wanted: both sources become
// `systemAudioOnly` while it is available and `none` otherwise.
RecordingInputMode DirectCaptureRecordingRuntime::withoutMicrophone(RecordingInputMode mode) const {
  if (includesSystemAudio(mode) && inputState_.isSystemAudioAvailable) return RecordingInputMode::systemAudioOnly;
  return RecordingInputMode::none;
}

// Looks at the mode alone, not at availability: both sources become `microphoneOnly`, and
// `systemAudioOnly` becomes `none`.
RecordingInputMode DirectCaptureRecordingRuntime::withoutSystemAudio(RecordingInputMode mode) {
  return includesMicrophone(mode) ? RecordingInputMode::microphoneOnly : RecordingInputMode::none;
}

void DirectCaptureRecordingRuntime::installMicrophone(const MicrophoneDevice& device,
                                                      std::shared_ptr<AudioCaptureControlling> capture) {
  // A capture passed in has usually been authorized by `apply` already; null asks for a new one.
  // Neither an older capture is stopped nor the new one started here; both are the caller's part.
  if (!capture) capture = microphones_->makeMicrophoneCapture(device);
  const MicrophoneCaptureToken token = newMicrophoneCaptureToken();
  // The same token goes to the runtime, the gate and the handlers. Events from a capture installed
  // earlier carry its older token and can be told apart.
  microphoneCaptureToken_ = token;
  ++inputState_.microphoneGeneration;
  // `at` throws when the gates do not exist yet, so `buildCapturePipelines` must have run.
  std::shared_ptr<AudioCaptureEventGate> gate = gates_.at(AudioInputSource::microphone);
  gate->setActiveMicrophoneCaptureToken(token);
  // The handlers hold the gate and the tokens, never the runtime.
  capture->setOnBufferCaptured([gate, token](const CapturedAudioBuffer& buffer) { gate->yield(buffer, token); });
  capture->setOnCaptureInterrupted(
      [gate, token, runtime = runtimeToken_] { gate->reportMicrophoneInterruption(runtime, token); });
  microphoneCapture_ = std::move(capture);
  // The state says available before the capture has started. A caller whose start fails has to
  // take this back, as `discardMicrophoneCapture` does.
  inputState_.microphoneDevice = device;
  inputState_.isMicrophoneAvailable = true;
}

// Works without a capture too. The input mode is left as it is, so the caller must settle it with
// the mixer if no other microphone follows.
void DirectCaptureRecordingRuntime::discardMicrophoneCapture() {
  if (microphoneCapture_) microphoneCapture_->stop();
  microphoneCapture_.reset();
  inputState_.microphoneDevice.reset();
  inputState_.isMicrophoneAvailable = false;
  retireMicrophoneCaptureToken();
}

void DirectCaptureRecordingRuntime::retireMicrophoneCaptureToken() {
  // An interruption of the old capture may still be queued or waiting for a transition. With the
  // token replaced, `handleSourceInterruption` finds it stale and does not stop the next capture.
  microphoneCaptureToken_ = newMicrophoneCaptureToken();
  if (auto found = gates_.find(AudioInputSource::microphone); found != gates_.end()) {
    found->second->setActiveMicrophoneCaptureToken(microphoneCaptureToken_);
  }
  // Both retiring and installing raise the generation, so a replacement adds two: from 3, the
  // discard makes 4 and the install 5.
  ++inputState_.microphoneGeneration;
}

// Tries the candidates in order and keeps the first that starts. A failed one is stopped, its
// state cleared and its token retired before the next is installed. With an empty list, or when
// all fail, no microphone is left and the result is empty; the input mode is not adjusted here.
std::optional<MicrophoneDevice> DirectCaptureRecordingRuntime::startFirstAvailableMicrophone(
    const std::vector<MicrophoneDevice>& candidates, bool keepsMicrophoneActive) {
  for (const MicrophoneDevice& candidate : candidates) {
    installMicrophone(candidate, nullptr);
    try {
      microphoneCapture_->start();
      // Started and then paused, so that the device is proven to work and a later resume suffices.
      // A pause that throws counts as a failed start.
      if (!keepsMicrophoneActive) microphoneCapture_->pause();
      return candidate;
    } catch (const std::exception& error) {
      logger().notice("Microphone {} did not start: {}", candidate.uid, error.what());
      microphoneCapture_->stop();
      microphoneCapture_.reset();
      inputState_.microphoneDevice.reset();
      inputState_.isMicrophoneAvailable = false;
      retireMicrophoneCaptureToken();
    }
  }
  return std::nullopt;
}

void DirectCaptureRecordingRuntime::recordFatalFailure(const std::exception_ptr& error) {
  // The first failure wins. It is kept for `ensureRunnable`, which throws it from then on, and for
  // `stopCaptureAndDrain`, which returns it; later ones are neither stored nor reported.
  if (currentFatalError_) return;
  currentFatalError_ = failureOf(error);
  // The message may quote the audio file's path; the log gets the error's type.
  logger().error("Recording failed: {}", describeWithoutNames(error));
  if (sink_.expired()) return;
  // The caller does not wait for the event.
  spawn(TaskPriority::userInitiated, MainActor::executor(),
        [weakSink = sink_, failure = *currentFatalError_]() -> Task<void> {
          // The task owns a copy of the failure and a weak sink, so it needs neither the runtime
          // nor a session kept alive for its sake.
          std::shared_ptr<AudioRecordingSink> sink = weakSink.lock();
          if (!sink) co_return;
          // Coroutine rule: named await.
          AudioRecordingEvent fatal{AudioRecordingEvent::Fatal{failure}};
          co_await sink->report(std::move(fatal));
        });
}

Task<void> DirectCaptureRecordingRuntime::emitSystemAudioRecoveryEvent(SystemAudioRecordingRecoveryEvent event) {
  // After an ending the session hears nothing more of recovery. The event carries `inputState_` as
  // it is at this call, so a caller that wants its change seen must make it first.
  if (stopped_) co_return;
  std::shared_ptr<AudioRecordingSink> sink = sink_.lock();
  if (!sink) co_return;
  AudioRecordingEvent recovery{AudioRecordingEvent::SystemAudioRecovery{inputState_, std::move(event)}};
  co_await sink->report(std::move(recovery));
}

void DirectCaptureRecordingRuntime::sendSourceChanged(AudioRecordingSourceIssue issue) {
  if (sink_.expired()) return;
  // The state is copied now, not when the task runs, so the event shows the change it belongs to
  // even if another follows at once. Both callers check `stopped_` beforehand.
  spawn(TaskPriority::userInitiated, MainActor::executor(),
        [weakSink = sink_, state = inputState_, issue = std::move(issue)]() -> Task<void> {
          std::shared_ptr<AudioRecordingSink> sink = weakSink.lock();
          if (!sink) co_return;
          AudioRecordingEvent changed{AudioRecordingEvent::SourceChanged{state, issue}};
          co_await sink->report(std::move(changed));
        });
}

Task<void> DirectCaptureRecordingRuntime::sessionBoundary(AudioInputSource source) {
  std::shared_ptr<AudioRecordingSink> sink = sink_.lock();
  if (!sink) co_return;
  co_await sink->boundaryReached(source);
  // The session may resume this coroutine on another executor, while the callers go on to touch
  // main-actor state.
  co_await hopTo(MainActor::executor());
}

// MARK: start and the pipelines

Task<AudioRecordingInputState> DirectCaptureRecordingRuntime::start(AudioRecordingInputConfiguration configuration,
                                                                     std::weak_ptr<AudioRecordingSink> sink) {
  co_await hopTo(MainActor::executor());
  // Keeps the runtime alive across the suspensions below, even if its owner lets go of it
  // meanwhile.
  auto self = shared_from_this();
  sink_ = sink;
  ensureRunnable();
  TransitionScope transition(*this);

  // Settles choices that depend on the present state. The `std::get` below counts on the
  // microphone part having become a `Replace` and throws otherwise.
  const AudioRecordingInputConfiguration resolved = configuration.resolved(inputState_);
  const RecordingInputMode requested = resolved.inputMode;
  const std::optional<MicrophoneDevice> device =
      std::get<AudioRecordingInputConfiguration::Replace>(resolved.microphone).device;

  // Must precede the installs below, which look up their gates with `at`. If a later step throws,
  // nothing is undone here: the pipelines stay until `cancel` or `abortUnacceptedCapture` drains
  // them.
  buildCapturePipelines(sink);

  // A configured device is installed even when the mode leaves the microphone out; it is then
  // started and paused further down, ready for a later `apply`.
  if (device) {
    installMicrophone(*device, nullptr);
    // The local copy keeps this capture alive while the permission question is open, whatever
    // happens to the member.
    auto capture = microphoneCapture_;
    const bool authorized = co_await capture->requestAuthorization();
    ensureRunnable();
    if (!authorized) throw RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied);
  }

  // Refused system audio only drops that source, whereas a refused microphone ends the start with
  // an error.
  bool systemAudioAllowed = false;
  if (systemCapture_) systemAudioAllowed = co_await systemCapture_->requestAuthorization();

  ensureRunnable();
  {
    std::exception_ptr prepareError;
    try {
      co_await writer_->prepare();
    } catch (...) {
      prepareError = std::current_exception();
    }
    if (prepareError) {
      throw RecordingSessionError(RecordingSessionError::Case::audioRecordingStartFailed,
                                  localizedDescription(prepareError));
    }
  }

  ensureRunnable();
  // Read before the system capture is built, so that there is a value to put back afterwards. If
  // it cannot be read, the restore below is skipped.
  const std::optional<std::uint32_t> defaultInput = defaultInput_->readDefaultInputDevice();

  if (systemCapture_ && systemAudioAllowed) {
    installSystemCaptureHandlers();
    // Set before the start, so that a capture which throws halfway still gets its stop.
    systemCaptureRequiresCleanup_ = true;
    bool started = false;
    try {
      systemCapture_->start();
      started = true;
    } catch (const std::exception& error) {
      logger().error("System audio capture did not start: {}", error.what());
      if (systemCaptureRequiresCleanup_) {
        systemCaptureRequiresCleanup_ = false;
        systemCapture_->stop();
      }
    }
    if (started) {
      inputState_.isSystemAudioAvailable = true;
      if (auto recovering = recoverableSystemCapture()) {
        // The gate is told which build is current. `handleSystemCaptureHealth` likewise drops
        // events whose generation is not the capture's present one.
        gates_.at(AudioInputSource::systemAudio)->setActiveSystemCaptureGeneration(recovering->captureGeneration());
      }
      // Keeping the user's default input takes precedence over system audio: if it cannot be put
      // back, the capture is given up and recording goes on without it.
      if (defaultInput && !defaultInput_->restoreDefaultInputDevice(*defaultInput)) {
        logger().error("The default input could not be restored after system audio capture started");
        if (systemCaptureRequiresCleanup_) {
          systemCaptureRequiresCleanup_ = false;
          systemCapture_->stop();
        }
        inputState_.isSystemAudioAvailable = false;
      }
    }
  }

  if (microphoneCapture_) {
    bool started = false;
    try {
      microphoneCapture_->start();
      started = true;
    } catch (const std::exception& error) {
      logger().notice("Microphone {} did not start: {}", device ? device->uid : std::string(), error.what());
    }
    if (!started) {
      discardMicrophoneCapture();
      // The device that just failed is left out of the fallbacks, so it is not tried twice. If no
      // fallback starts either, the recording continues without a microphone.
      std::optional<std::string> excluded;
      if (device) excluded = device->uid;
      startFirstAvailableMicrophone(microphoneDevices_->fallbackDevices(excluded), includesMicrophone(requested));
    } else if (!includesMicrophone(requested)) {
      microphoneCapture_->pause();
    }
  }

  ensureRunnable();
  // Computed from what really started. With both requested and only the system capture running,
  // the mode covers system audio alone; with neither running, `start` still returns normally and
  // the state shows it.
  inputState_.inputMode =
      effectiveMode(requested, inputState_.isMicrophoneAvailable, inputState_.isSystemAudioAvailable);
  co_await mixer_->setInputMode(inputState_.inputMode);

  ensureRunnable();
  // The gates open last, once the mixer knows the mode, so that no audio reaches it under the
  // wrong one. A system capture that runs unneeded is paused instead.
  if (includesMicrophone(inputState_.inputMode)) openGate(AudioInputSource::microphone);
  if (includesSystemAudio(inputState_.inputMode)) {
    openGate(AudioInputSource::systemAudio);
  } else if (inputState_.isSystemAudioAvailable) {
    systemCapture_->pause();
  }
  co_return inputState_;
}

void DirectCaptureRecordingRuntime::buildCapturePipelines(const std::weak_ptr<AudioRecordingSink>& sink) {
  for (AudioInputSource source : kSources) {
    // Unbounded, so the stream discards nothing when the consumer falls behind. A discarded flush
    // boundary would leave `flushSource` waiting for good.
    auto made = CapturedAudioEventStream::makeStream(AsyncStreamBuffering::unbounded());
    std::optional<RecordingRuntimeToken> overflowToken;
    if (source == AudioInputSource::systemAudio) overflowToken = runtimeToken_;
    auto gate = std::make_shared<AudioCaptureEventGate>(made.continuation, overflowToken);
    gate->close();
    gates_[source] = gate;
    continuations_.insert_or_assign(source, made.continuation);
    // The consumer gets the runtime weakly because the runtime owns the consumer; a strong
    // reference would keep both alive. The mixer is shared strongly, since buffers may still be
    // appended after the runtime is gone.
    consumers_.insert_or_assign(
        source, spawnDetached(TaskPriority::userInitiated,
                              [weak = weak_from_this(), stream = std::move(made.stream), sink, mixer = mixer_,
                               source]() mutable -> Task<std::optional<AudioRecordingFailure>> {
                                return consume(weak, std::move(stream), sink, mixer, source);
                              }));
  }
}

// Takes one event at a time, so buffers reach the mixer in stream order. It returns the first
// append failure, which `stopCaptureAndDrain` collects, and ends when the stream has been finished
// and emptied.
Task<std::optional<AudioRecordingFailure>> DirectCaptureRecordingRuntime::consume(
    std::weak_ptr<DirectCaptureRecordingRuntime> weak, CapturedAudioEventStream stream,
    std::weak_ptr<AudioRecordingSink> sink, std::shared_ptr<StereoAudioMixing> mixer, AudioInputSource source) {
  std::optional<AudioRecordingFailure> failure;
  while (std::optional<CapturedAudioEvent> event = co_await stream.next()) {
    if (auto* captured = std::get_if<CapturedAudioEvent::Buffer>(&event->value)) {
      CapturedAudioBuffer& buffer = captured->buffer;
      // After a failure the loop still reads on without mixing, so that pooled slots are released
      // and flush boundaries completed; leaving it would hang whoever waits for one.
      if (!failure) {
        // The session is held only while it makes the task, never by this
        // thread across the wait.
        std::optional<Task<void>> consumed;
        if (std::shared_ptr<AudioRecordingSink> session = sink.lock()) consumed = session->consume(source, buffer);
        if (consumed) co_await std::move(*consumed);
        std::optional<AudioTime> time;
        if (buffer.audioTimeStamp) time = AudioTime{*buffer.audioTimeStamp, buffer.sampleRate};
        // The error is carried out of the handler because `co_await` is not allowed inside a catch
        // block. The same shape recurs wherever an await follows a failure.
        std::exception_ptr appendError;
        try {
          co_await mixer->append(*buffer.buffer, source, time);
        } catch (...) {
          appendError = std::current_exception();
        }
        if (appendError) {
          failure = failureOf(appendError);
          // The runtime's state belongs to the main actor, so the failure is recorded there.
          // Hopping back keeps the remaining events of this stream off the main actor.
          Executor* here = currentExecutor();
          co_await hopTo(MainActor::executor());
          if (auto runtime = weak.lock()) runtime->recordFatalFailure(appendError);
          co_await hopTo(*here);
        }
      }
      // The slot goes back to the pool as soon as the mixer has the frames.
      if (buffer.lease) buffer.lease->release();
    } else if (auto* flush = std::get_if<CapturedAudioEvent::FlushBoundary>(&event->value)) {
      flush->boundary->complete();
    } else if (auto* interrupted = std::get_if<CapturedAudioEvent::CaptureInterrupted>(&event->value)) {
      (void)interrupted;
      // Spawned, not awaited: the handler flushes this very source and waits for this loop to
      // complete the boundary, so awaiting it here would block both.
      spawn(TaskPriority::userInitiated, MainActor::executor(), [weak, source]() -> Task<void> {
        if (auto runtime = weak.lock()) co_await runtime->handleSourceInterruption(source, std::nullopt);
      });
    } else if (auto* micInterrupted = std::get_if<CapturedAudioEvent::MicrophoneCaptureInterrupted>(&event->value)) {
      spawn(TaskPriority::userInitiated, MainActor::executor(),
            [weak, source, token = micInterrupted->microphoneToken]() -> Task<void> {
              // The token names the capture that was lost, so the handler can ignore the event if
              // another microphone has been installed by then.
              if (auto runtime = weak.lock()) co_await runtime->handleSourceInterruption(source, token);
            });
    } else if (auto* health = std::get_if<CapturedAudioEvent::SystemCaptureHealth>(&event->value)) {
      spawn(TaskPriority::userInitiated, MainActor::executor(),
            [weak, health = *health]() -> Task<void> {
              if (auto runtime = weak.lock()) co_await runtime->handleSystemCaptureHealth(health.event, health.runtimeToken);
            });
    }
  }
  co_return failure;
}

void DirectCaptureRecordingRuntime::installSystemCaptureHandlers() {
  std::shared_ptr<AudioCaptureEventGate> gate = gates_.at(AudioInputSource::systemAudio);
  const RecordingRuntimeToken token = runtimeToken_;
  // No capture token here: those tell microphones apart, while builds of the system capture are
  // told apart by generation.
  systemCapture_->setOnBufferCaptured([gate](const CapturedAudioBuffer& buffer) { gate->yield(buffer, std::nullopt); });
  systemCapture_->setOnCaptureInterrupted([gate, token] { gate->reportCaptureInterruption(token); });
  if (auto recovering = recoverableSystemCapture()) {
    recovering->setOnHealthEvent(
        [gate, token](const SystemAudioCaptureHealthEvent& event) { gate->reportSystemCaptureHealth(event, token); });
  }
}

// MARK: ending

Task<std::optional<AudioRecordingFailure>> DirectCaptureRecordingRuntime::stopCaptureAndDrain() {
  // Set before the first await, so that a transition in progress ends at its next check and queued
  // handlers find their event stale.
  stopped_ = true;
  if (inputState_.isMicrophoneAvailable && microphoneCapture_) microphoneCapture_->stop();
  // Cleared before the stop, as elsewhere, so that neither the destructor nor a running transition
  // stops the capture again.
  if (systemCaptureRequiresCleanup_) {
    systemCaptureRequiresCleanup_ = false;
    systemCapture_->stop();
  }
  // The captures have stopped by now, so these waits cover their last buffers.
  co_await flushSource(AudioInputSource::microphone);
  co_await flushSource(AudioInputSource::systemAudio);
  // Must come before the streams are finished: a running transition may itself wait for a flush
  // boundary, which only a live consumer completes.
  co_await waitForTransition();
  for (auto& [source, continuation] : continuations_) continuation.finish();
  std::optional<AudioRecordingFailure> consumerFailure;
  // All consumers are awaited even after one has failed, so none still appends to the mixer when
  // the caller finishes or detaches it.
  for (auto& [source, consumer] : consumers_) {
    std::optional<AudioRecordingFailure> failure = co_await consumer.value();
    if (failure && !consumerFailure) consumerFailure = failure;
  }
  inputState_.inputMode = RecordingInputMode::none;
  // A recorded fatal failure takes precedence over what a consumer returns, so the caller gets the
  // one already reported to the session.
  if (currentFatalError_) co_return currentFatalError_;
  co_return consumerFailure;
}

Task<AudioRecordingResult> DirectCaptureRecordingRuntime::finish() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  const std::optional<AudioRecordingFailure> drained = co_await stopCaptureAndDrain();

  std::exception_ptr mixerError;
  try {
    // Run even if the drain brought a failure. When both fail, the drained one is thrown, because
    // it came first.
    co_await mixer_->finish();
  } catch (...) {
    mixerError = std::current_exception();
  }
  if (mixerError || drained) {
    const AudioRecordingFailure failure = drained ? *drained : failureOf(mixerError);
    co_await mixer_->detachMixedOutputSink();
    // Audio that a failed write kept is published already and stays.
    try {
      // A failing discard is only logged, so it does not displace the failure that the caller has
      // to hear about.
      co_await writer_->discard();
    } catch (const std::exception& error) {
      logger().error("Discarding the partial audio failed: {}", describeWithoutNames(error));
    }
    throw failure;
  }

  std::exception_ptr writerError;
  try {
    co_await writer_->finish();
  } catch (...) {
    writerError = std::current_exception();
  }
  if (!writerError) co_return AudioRecordingResult{context_.audioURL};
  PostRecordingFailureDiagnostic::log(PostRecordingFailureDiagnostic::Step::audioFinalization,
                                      PostRecordingFailureDiagnostic::causeCode(writerError));
  co_await mixer_->detachMixedOutputSink();
  try {
    co_await writer_->discard();
  } catch (const std::exception& error) {
    logger().error("Discarding the partial audio failed: {}", describeWithoutNames(error));
  }
  // A failed write reaches the session as the mixer's would: the writer has
  // kept the audio written before it.
  try {
    std::rethrow_exception(writerError);
  } catch (const AudioConverterStreamingAACWriterError& error) {
    // Write failures become an `AudioRecordingFailure` that keeps the message and whether space
    // ran out. Other writer errors, and errors of other types, leave unchanged.
    if (error.isWriteFailure()) throw AudioRecordingFailure::audioFileWriteFailed(error.message(), error.isOutOfSpace());
    throw;
  }
}

// The result of the drain is dropped and a failing discard only logged: the audio is thrown away
// anyway, so neither changes the outcome.
Task<void> DirectCaptureRecordingRuntime::cancel() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  (void)co_await stopCaptureAndDrain();
  co_await mixer_->detachMixedOutputSink();
  try {
    co_await writer_->discard();
  } catch (const std::exception& error) {
    logger().notice("Discarding the cancelled audio failed: {}", describeWithoutNames(error));
  }
}

Task<void> DirectCaptureRecordingRuntime::abortUnacceptedCapture() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  const std::optional<AudioRecordingFailure> drained = co_await stopCaptureAndDrain();
  co_await mixer_->detachMixedOutputSink();
  // Unlike `cancel`, this reports failures, but only after each cleanup step has been tried. The
  // order below decides which one is thrown: if the drain and the discard both failed, the caller
  // sees the drain's.
  std::exception_ptr discardError;
  try {
    co_await writer_->discard();
  } catch (...) {
    discardError = std::current_exception();
  }
  std::exception_ptr detachError;
  if (context_.progressiveAudioFeed) {
    try {
      co_await context_.progressiveAudioFeed->detach();
    } catch (...) {
      detachError = std::current_exception();
    }
  }
  if (drained) throw *drained;
  if (discardError) std::rethrow_exception(discardError);
  if (detachError) std::rethrow_exception(detachError);
}

// MARK: input changes

Task<AudioRecordingInputState> DirectCaptureRecordingRuntime::apply(AudioRecordingInputConfiguration configuration) {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  // Changes queue up behind a running transition. The runnable check follows because the recording
  // may have ended during the wait.
  co_await waitForTransition();
  ensureRunnable();
  TransitionScope transition(*this);

  Change change;
  change.previousMode = inputState_.inputMode;
  change.previousDevice = inputState_.microphoneDevice;
  const AudioRecordingInputConfiguration resolved = configuration.resolved(inputState_);
  change.newMode = resolved.inputMode;
  change.newDevice = std::get<AudioRecordingInputConfiguration::Replace>(resolved.microphone).device;
  // True when the device is removed, added, exchanged for another uid, or the same but no longer
  // available. Choosing the running device again gives false, and its capture goes on.
  change.replacesMicrophone =
      (change.previousDevice && !change.newDevice) ||
      (change.newDevice && (!change.previousDevice || change.previousDevice->uid != change.newDevice->uid ||
                            !inputState_.isMicrophoneAvailable));

  // Permission is asked before anything is paused, so a refusal throws while the old input still
  // records.
  std::shared_ptr<AudioCaptureControlling> prepared;
  if (const auto* replace = std::get_if<AudioRecordingInputConfiguration::Replace>(&configuration.microphone);
      replace && replace->device) {
    prepared = microphones_->makeMicrophoneCapture(*replace->device);
    const bool authorized = co_await prepared->requestAuthorization();
    ensureRunnable();
    if (!authorized) throw RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied);
    // The same device is already running, so the new capture served only for the permission
    // question.
    if (!change.replacesMicrophone) prepared.reset();
  }

  // From both sources to `microphoneOnly` on the same device, `sources` holds system audio alone
  // and the microphone is not interrupted.
  if (change.replacesMicrophone || includesMicrophone(change.previousMode) != includesMicrophone(change.newMode)) {
    change.sources.push_back(AudioInputSource::microphone);
  }
  if (includesSystemAudio(change.previousMode) != includesSystemAudio(change.newMode)) {
    change.sources.push_back(AudioInputSource::systemAudio);
  }
  // Nothing differs, so neither a pause nor a session boundary cuts the recording.
  if (change.sources.empty()) co_return inputState_;

  // All affected sources are paused and marked before the first wait, so that they are cut at
  // about the same moment, not one after the other's drain.
  std::map<AudioInputSource, std::shared_ptr<CapturedAudioFlushBoundary>> boundaries;
  for (AudioInputSource source : change.sources) {
    if (includes(change.previousMode, source)) {
      if (auto capture = captureOf(source)) capture->pause();
    }
    if (auto found = gates_.find(source); found != gates_.end()) boundaries[source] = found->second->enqueueFlushBoundary();
  }
  // Without rollback: the paused sources stay paused.
  for (AudioInputSource source : change.sources) {
    if (auto found = boundaries.find(source); found != boundaries.end()) co_await found->second->wait();
    ensureRunnable();
    if (!sink_.expired()) {
      // Told after the flush, so the session has been offered the audio recorded before the change
      // by the time it hears of the boundary.
      co_await sessionBoundary(source);
      ensureRunnable();
    }
  }

  std::exception_ptr error;
  bool restartedSystemCapture = false;
  if (change.replacesMicrophone) {
    discardMicrophoneCapture();
    if (change.newDevice) {
      // `prepared` is null when the device came from the resolved state and not from the request;
      // `installMicrophone` then makes the capture.
      installMicrophone(*change.newDevice, std::move(prepared));
      try {
        microphoneCapture_->start();
      } catch (...) {
        error = std::make_exception_ptr(AudioRecordingSourceFailure(AudioInputSource::microphone, std::current_exception()));
        discardMicrophoneCapture();
      }
      if (!error) {
        // Held back until the mixer has dropped its state for the old microphone and taken the new
        // mode; the loop below resumes it.
        microphoneCapture_->pause();
        try {
          co_await mixer_->resetMicrophoneInput();
          ensureRunnable();
        } catch (...) {
          error = std::current_exception();
        }
      }
    }
  }
  if (!error) {
    try {
      co_await mixer_->setInputMode(change.newMode);
      ensureRunnable();
    } catch (...) {
      error = std::current_exception();
    }
  }
  // Runs after the mixer has the new mode. From the first error on, the remaining sources are
  // skipped, and `rollBack` pauses the ones in `resumed`.
  for (AudioInputSource source : change.sources) {
    if (error || !includes(change.newMode, source)) continue;
    if (source == AudioInputSource::microphone) {
      if (!inputState_.isMicrophoneAvailable) {
        error = std::make_exception_ptr(AudioRecordingFailure("Audio source is unavailable: microphone"));
        continue;
      }
      change.resumed.push_back(source);
      try {
        if (microphoneCapture_) microphoneCapture_->resume();
      } catch (...) {
        error = std::make_exception_ptr(AudioRecordingSourceFailure(source, std::current_exception()));
      }
      continue;
    }
    if (!inputState_.isSystemAudioAvailable) {
      error = std::make_exception_ptr(AudioRecordingFailure("Audio source is unavailable: systemAudio"));
      continue;
    }
    change.resumed.push_back(source);
    auto recovering = recoverableSystemCapture();
    std::shared_ptr<SystemAudioCaptureHealthMonitor> monitor = recovering ? recovering->healthMonitor() : nullptr;
    if (monitor) {
      // Taking the request also matters for order: the rebuild must happen before the resume
      // below, and its Recovered event waits until the gate is open.
      if (std::optional<SystemAudioCaptureRecoveryRequest> request = monitor->takeDirtyPauseRecoveryRequest()) {
        // The output changed while paused: the old build may capture the
        // wrong device, so rebuild before taking audio again.
        co_await emitSystemAudioRecoveryEvent(
            SystemAudioRecordingRecoveryEvent{SystemAudioRecordingRecoveryEvent::Started{request->reason}});
        std::exception_ptr restartError;
        try {
          co_await restartSystemCapture(recovering, request->generation);
          restartedSystemCapture = true;
        } catch (...) {
          restartError = std::current_exception();
        }
        if (restartError) {
          // A rebuild that failed leaves no usable capture, so system audio is marked lost before
          // the roll-back decides what can be restored.
          co_await markSystemAudioUnavailable();
          error = std::make_exception_ptr(AudioRecordingSourceFailure(source, restartError));
          continue;
        }
      }
    }
    try {
      systemCapture_->resume();
    } catch (...) {
      error = std::make_exception_ptr(AudioRecordingSourceFailure(source, std::current_exception()));
    }
  }
  if (!error) {
    try {
      ensureRunnable();
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) co_await rollBack(change, error);  // throws

  // Committed only when every step has succeeded. Nothing suspends between the last check and the
  // opening of the gates, so no ending can slip in between.
  inputState_.inputMode = change.newMode;
  for (AudioInputSource source : change.sources) {
    if (includes(change.newMode, source)) openGate(source);
  }
  if (restartedSystemCapture) {
    co_await emitSystemAudioRecoveryEvent(SystemAudioRecordingRecoveryEvent{SystemAudioRecordingRecoveryEvent::Recovered{}});
  }
  // A newly chosen microphone may again be retried once on the same device if it is interrupted.
  if (change.replacesMicrophone) consumedSameDeviceRecovery_ = false;
  co_return inputState_;
}

Task<void> DirectCaptureRecordingRuntime::rollBack(Change& change, std::exception_ptr error) {
  for (AudioInputSource source : change.resumed) {
    if (auto capture = captureOf(source)) capture->pause();
  }
  // The ending stops the captures itself, so restarting the previous input would only work against
  // it.
  if (stopped_) std::rethrow_exception(error);

  if (change.replacesMicrophone) {
    discardMicrophoneCapture();
    if (change.previousDevice) {
      // The new capture is gone and the old one was discarded, so the previous device gets a new
      // capture. It starts paused, and the loop below resumes it if the old mode included it.
      if (startFirstAvailableMicrophone({*change.previousDevice}, false)) {
        // An error here ends the change in place of the chain.
        co_await mixer_->resetMicrophoneInput();
        ensureRunnable();
      }
    }
  }

  // Starts as the old mode and shrinks with each source that cannot come back: from both, a
  // microphone that fails to resume leaves `systemAudioOnly` if system audio is available.
  RecordingInputMode restore = change.previousMode;
  for (AudioInputSource source : change.sources) {
    if (!includes(change.previousMode, source)) continue;
    if (source == AudioInputSource::microphone && !inputState_.isMicrophoneAvailable) {
      restore = withoutMicrophone(restore);
      continue;
    }
    auto capture = captureOf(source);
    if (!capture) continue;
    try {
      capture->resume();
    } catch (...) {
      std::exception_ptr resumeError = std::current_exception();
      capture->pause();
      restore = source == AudioInputSource::microphone ? withoutMicrophone(restore) : withoutSystemAudio(restore);
      // Wraps the earlier error, so the thrown one names the source that failed to return and
      // still carries the cause of the roll-back.
      error = std::make_exception_ptr(AudioRecordingSourceFailure(source, resumeError, error));
    }
  }

  std::exception_ptr restoreError;
  try {
    co_await mixer_->setInputMode(restore);
    ensureRunnable();
  } catch (...) {
    restoreError = std::current_exception();
  }
  if (!restoreError) {
    // The recording goes on in the restored mode, yet the change itself has failed, so its error
    // is still thrown.
    inputState_.inputMode = restore;
    for (AudioInputSource source : change.sources) {
      if (includes(restore, source)) openGate(source);
    }
    std::rethrow_exception(error);
  }
  // The mixer refused even the old mode, so its state cannot be relied on. Everything is paused
  // and drained, and the failure becomes fatal; the caller still gets the error of the change.
  inputState_.inputMode = RecordingInputMode::none;
  if (microphoneCapture_) microphoneCapture_->pause();
  if (systemCapture_) systemCapture_->pause();
  co_await flushSource(AudioInputSource::microphone);
  co_await flushSource(AudioInputSource::systemAudio);
  if (!stopped_) recordFatalFailure(restoreError);
  std::rethrow_exception(error);
}

// MARK: interruptions and recovery

Task<void> DirectCaptureRecordingRuntime::handleSourceInterruption(AudioInputSource source,
                                                                   std::optional<MicrophoneCaptureToken> microphoneToken) {
  auto self = shared_from_this();
  // Staleness is judged after the wait, because the transition waited for may have replaced the
  // very capture this event speaks of.
  co_await waitForTransition();
  auto processed = [this, source] { testHooks_->interruptionProcessed(source); };
  if (stopped_ || (microphoneToken && *microphoneToken != microphoneCaptureToken_) ||
      (source == AudioInputSource::systemAudio && !inputState_.isSystemAudioAvailable)) {
    processed();
    co_return;
  }
  {
    TransitionScope transition(*this);
    std::shared_ptr<AudioCaptureControlling> lostCapture;
    if (source == AudioInputSource::microphone) {
      // Kept beyond the reset of the member, because its authorization is asked again below.
      lostCapture = microphoneCapture_;
      if (lostCapture) lostCapture->stop();
      microphoneCapture_.reset();
      // Retired before the first await, so a second interruption from the lost capture is found
      // stale.
      retireMicrophoneCaptureToken();
    } else if (systemCaptureRequiresCleanup_) {
      systemCaptureRequiresCleanup_ = false;
      systemCapture_->stop();
    }
    co_await flushSource(source);
    if (!stopped_) {
      co_await sessionBoundary(source);
    }
    if (stopped_) {
      // ended meanwhile: nothing more to change
    } else {
      const RecordingInputMode previous = inputState_.inputMode;
      bool settled = false;
      if (source == AudioInputSource::systemAudio) {
        // Plain interruptions of system audio are not repaired here. The source is given up, and
        // `settled` stays false so that the mixer gets the reduced mode below.
        inputState_.isSystemAudioAvailable = false;
        inputState_.inputMode = withoutSystemAudio(previous);
      } else {
        // Read before a replacement starts, since installing one overwrites `microphoneDevice`.
        const std::optional<std::string> lostUID =
            inputState_.microphoneDevice ? std::optional(inputState_.microphoneDevice->uid) : std::nullopt;
        bool authorized = false;
        if (lostCapture) authorized = co_await lostCapture->requestAuthorization();
        if (authorized && !stopped_) {
          std::vector<MicrophoneDevice> candidates;
          // The lost device is tried again once. On its first loss device A comes first, then the
          // fallbacks; on the next loss only the fallbacks are tried, so a device that keeps
          // dropping out cannot cause endless restarts. A replacement through `apply` resets this.
          if (!consumedSameDeviceRecovery_ && lostUID) {
            for (const MicrophoneDevice& device : microphoneDevices_->devices()) {
              if (device.uid == *lostUID) {
                candidates.push_back(device);
                break;
              }
            }
          }
          consumedSameDeviceRecovery_ = true;
          for (MicrophoneDevice& device : microphoneDevices_->fallbackDevices(lostUID)) candidates.push_back(device);
          if (std::optional<MicrophoneDevice> started =
                  startFirstAvailableMicrophone(candidates, includesMicrophone(previous))) {
            co_await mixer_->resetMicrophoneInput();
            if (!stopped_) {
              if (includesMicrophone(previous)) openGate(AudioInputSource::microphone);
              // The uid tells a return of the same device from a move to another, which the
              // session is told about differently.
              if (lostUID && *lostUID == started->uid) {
                sendSourceChanged({AudioRecordingSourceIssue::Recovered{AudioInputSource::microphone}});
              } else {
                sendSourceChanged({AudioRecordingSourceIssue::MicrophoneFallback{*started}});
              }
            }
            // A microphone is running again, so the input mode still holds and the mixer needs no
            // new one.
            settled = true;
          }
        }
        if (!settled) {
          if (stopped_) {
            settled = true;
          } else {
            inputState_.microphoneDevice.reset();
            inputState_.isMicrophoneAvailable = false;
            // Both sources become `systemAudioOnly` while system audio is available; a lone
            // microphone leaves `none`.
            inputState_.inputMode = withoutMicrophone(previous);
          }
        }
      }
      if (!settled) {
        std::exception_ptr mixerError;
        try {
          co_await mixer_->setInputMode(inputState_.inputMode);
        } catch (...) {
          mixerError = std::current_exception();
        }
        // If the mixer cannot follow, the recording as a whole has failed, and that is reported
        // instead of the lost source.
        if (mixerError) {
          recordFatalFailure(mixerError);
        } else if (!stopped_) {
          sendSourceChanged({AudioRecordingSourceIssue::Unavailable{source}});
        }
      }
    }
  }
  // Outside the block above, so a test that is told of this finds the transition already over.
  processed();
}

Task<void> DirectCaptureRecordingRuntime::handleSystemCaptureHealth(SystemAudioCaptureHealthEvent event,
                                                                    RecordingRuntimeToken runtimeToken) {
  auto self = shared_from_this();
  auto recovering = recoverableSystemCapture();
  // An event of another runtime, or one without a recoverable capture, is dropped without telling
  // the test hooks.
  if (runtimeToken != runtimeToken_ || !recovering) co_return;
  co_await testHooks_->beforeSystemCaptureHealthHandling(event);
  auto handled = [this, &event] { testHooks_->systemCaptureHealthHandled(event); };
  if (stopped_ || healthGenerationOf(event) != recovering->captureGeneration()) {
    handled();
    co_return;
  }
  co_await waitForTransition();
  // Computed after the wait. The generation is compared again below too, since a recovery that ran
  // meanwhile has moved it on and already answered this event.
  const bool quiet = !stopped_ && !activeSystemRecoveryGeneration_;
  if (const auto* requested = std::get_if<SystemAudioCaptureHealthEvent::RecoveryRequested>(&event.value)) {
    if (quiet && requested->request.generation == recovering->captureGeneration()) {
      TransitionScope transition(*this);
      std::exception_ptr recoveryError;
      try {
        co_await recoverSystemCapture(recovering, requested->request.reason, requested->request.generation,
                                      std::nullopt);
      } catch (...) {
        recoveryError = std::current_exception();
      }
      if (recoveryError) {
        logger().error("System audio recovery failed: {}", localizedDescription(recoveryError));
        // The failure is not passed on, as nobody awaits an answer here: system audio is dropped
        // and the recording continues with what is left.
        if (!stopped_) co_await markSystemAudioUnavailable();
      }
    }
  } else if (quiet && inputState_.isSystemAudioAvailable && healthGenerationOf(event) == recovering->captureGeneration()) {
    // A confirmed signal is announced to the session as Recovered, just like a finished rebuild.
    if (std::holds_alternative<SystemAudioCaptureHealthEvent::SignalConfirmed>(event.value)) {
      co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::Recovered{}});
    } else {
      co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::SignalUnconfirmed{}});
    }
  }
  handled();
}

// Pauses, drains, marks the boundary, rebuilds and resumes, in that order, so audio of the old and
// the new build does not mix. Callers must hold a `TransitionScope` and handle a throw by marking
// system audio unavailable.
Task<void> DirectCaptureRecordingRuntime::recoverSystemCapture(std::shared_ptr<SystemAudioCaptureRecovering> capture,
                                                               SystemAudioCaptureHealthState::RecoveryReason reason,
                                                               std::uint64_t generation,
                                                               std::optional<RecordingInputMode> targetMode) {
  activeSystemRecoveryGeneration_ = generation;
  // Clears the generation on each way out, a throw included. Left set, it would make
  // `handleSystemCaptureHealth` ignore all later requests.
  struct ClearRecovery {
    std::optional<std::uint64_t>& generation;
    ~ClearRecovery() { generation.reset(); }
  } clearRecovery{activeSystemRecoveryGeneration_};

  capture->pause();
  co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::Started{reason}});
  co_await flushSource(AudioInputSource::systemAudio);
  ensureRunnable();
  if (!sink_.expired()) {
    co_await sessionBoundary(AudioInputSource::systemAudio);
    ensureRunnable();
  }
  co_await restartSystemCapture(capture, generation);
  ensureRunnable();
  // Given by a manual retry, which may follow a loss: the source counts as available again, and
  // the mode is stored once the mixer has accepted it. An automatic recovery keeps the present
  // mode.
  if (targetMode) {
    inputState_.isSystemAudioAvailable = true;
    co_await mixer_->setInputMode(*targetMode);
    ensureRunnable();
    inputState_.inputMode = *targetMode;
  }
  if (includesSystemAudio(inputState_.inputMode)) {
    // Opened before the resume, so that the first buffers of the new build find an open gate; if
    // the resume fails, it is closed again. In a mode without system audio the new build stays
    // paused.
    openGate(AudioInputSource::systemAudio);
    try {
      capture->resume();
      ensureRunnable();
    } catch (...) {
      gates_.at(AudioInputSource::systemAudio)->close();
      throw;
    }
  }
  co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::Recovered{}});
}

Task<void> DirectCaptureRecordingRuntime::restartSystemCapture(std::shared_ptr<SystemAudioCaptureRecovering> capture,
                                                               std::uint64_t generation) {
  const std::optional<std::uint32_t> defaultInput = defaultInput_->readDefaultInputDevice();
  // A new build delivers nothing until the caller resumes it.
  const std::uint64_t current = capture->restartCapture(generation, true);
  // An earlier loss may have cleared the flag, and the new build owes a stop of its own.
  systemCaptureRequiresCleanup_ = true;
  // From here on the gate goes by the new build's generation, so events still arriving from the
  // old one can be told apart.
  gates_.at(AudioInputSource::systemAudio)->setActiveSystemCaptureGeneration(current);
  // Throws where `start` quietly gives up the source; the callers then mark system audio
  // unavailable, which stops the new build.
  if (defaultInput && !defaultInput_->restoreDefaultInputDevice(*defaultInput)) {
    throw SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::restoreDefaultInputDevice,
                                               system_audio_status::unspecified);
  }
  // A new build need not continue the old one's clock. A mixer that does not implement this
  // interface is simply not told.
  if (auto discontinuity = std::dynamic_pointer_cast<SystemAudioClockDiscontinuityHandling>(mixer_)) {
    co_await discontinuity->handleSystemAudioClockDiscontinuity();
  }
  ensureRunnable();
}

Task<void> DirectCaptureRecordingRuntime::markSystemAudioUnavailable() {
  if (systemCaptureRequiresCleanup_) {
    systemCaptureRequiresCleanup_ = false;
    systemCapture_->stop();
  }
  if (auto found = gates_.find(AudioInputSource::systemAudio); found != gates_.end()) found->second->close();
  inputState_.isSystemAudioAvailable = false;
  const RecordingInputMode reduced = withoutSystemAudio(inputState_.inputMode);
  // With `microphoneOnly` nothing changes for the mixer, and only the event is sent; from both
  // sources the mode drops to `microphoneOnly`.
  if (reduced == inputState_.inputMode) {
    co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::Unavailable{}});
    co_return;
  }
  // Changed before the event goes out, because the event carries a copy of the state.
  inputState_.inputMode = reduced;
  std::exception_ptr mixerError;
  try {
    co_await mixer_->setInputMode(reduced);
  } catch (...) {
    mixerError = std::current_exception();
  }
  co_await emitSystemAudioRecoveryEvent({SystemAudioRecordingRecoveryEvent::Unavailable{}});
  // Comes after the event, so the session hears that system audio is lost before it hears that the
  // recording failed.
  if (mixerError) recordFatalFailure(mixerError);
}

Task<AudioRecordingInputState> DirectCaptureRecordingRuntime::recoverSystemAudio(RecordingInputMode inputMode) {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  co_await waitForTransition();
  ensureRunnable();
  auto recovering = recoverableSystemCapture();
  if (!recovering) throw AudioRecordingFailure("System audio recovery is unavailable");
  TransitionScope transition(*this);

  // The wish is cut down to what is there: without a microphone, both sources become
  // `systemAudioOnly` and `microphoneOnly` becomes `none`.
  RecordingInputMode target = inputMode;
  if (!inputState_.isMicrophoneAvailable) {
    if (inputMode == RecordingInputMode::microphoneAndSystemAudio) target = RecordingInputMode::systemAudioOnly;
    if (inputMode == RecordingInputMode::microphoneOnly) target = RecordingInputMode::none;
  }
  std::exception_ptr recoveryError;
  try {
    co_await recoverSystemCapture(recovering, SystemAudioCaptureHealthState::RecoveryReason::manualRetry,
                                  recovering->captureGeneration(), target);
  } catch (...) {
    recoveryError = std::current_exception();
  }
  if (!recoveryError) co_return inputState_;
  // The capture was paused and perhaps rebuilt, so after a failed retry the source is marked lost
  // before the caller gets the error.
  if (!stopped_) co_await markSystemAudioUnavailable();
  std::rethrow_exception(recoveryError);
}

}  // namespace korvello

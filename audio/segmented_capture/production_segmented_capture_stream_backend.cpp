/*
 * Drives one platform capture stream at a time through start, segment recording, reconfiguration
 * and stop, with its state changed on the main actor. Samples take a separate path: the output
 * adapter converts them on the delivery queue and calls the audio handler without touching the
 * backend's fields. Stream and conversion failures are posted to the main actor, where their
 * generation is compared with the current stream's. A recording output gets a delegate that turns
 * platform callbacks into awaitable start and finish events. An attached output has to be finished
 * before another can be attached or the configuration changed.
 */
#include "audio/segmented_capture/production_segmented_capture_stream_backend.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "audio/segmented_capture/segmented_capture_sample_buffer_converter.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/log.h"
#include "platform/screencapture/pulse_screen_capture.h"

namespace korvello {

namespace {

using Stage = SegmentedCaptureAudioEngineStage;
using Backend = ProductionSegmentedCaptureStreamBackend;

const Logger& logger() {
  static const Logger log("com.korvello.Audio", "ProductionSegmentedCaptureStreamBackend");
  return log;
}

// The display the pseudo content's main display carries.
constexpr std::uint32_t kMainDisplayID = 1;

// Flattens the exception to its description, so callers see the stage and a text but no longer the
// original type. A cancelled wait for a segment's start, for example, surfaces as stage
// recordingOutputStart with the text "CancellationError".
SegmentedCaptureAudioEngineError engineError(Stage stage, const std::exception_ptr& error,
                                             std::optional<AudioInputSource> source = std::nullopt) {
  return SegmentedCaptureAudioEngineError(stage, source, segmentedCaptureSegmentErrorDescription(error));
}

// The source a stream error names by its code.
std::optional<AudioInputSource> sourceOf(const std::exception_ptr& error) {
  // Rethrowing is how the type behind an exception_ptr is inspected, so `error` must not be null.
  // Errors of other types end in the catch-all and give no source.
  try {
    std::rethrow_exception(error);
  } catch (const CaptureStreamError& streamError) {
    if (streamError.code() == CaptureStreamError::failedToStartMicrophoneCapture) return AudioInputSource::microphone;
    if (streamError.code() == CaptureStreamError::failedToStopAudioCapture ||
        streamError.code() == CaptureStreamError::failedToStartAudioCapture) {
      return AudioInputSource::systemAudio;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Takes the list by value because the fallback sorts it. Displays {5, 1} give 1 through the loop;
// {7, 3} have no main display and give 3, the lowest ID.
std::optional<CaptureDisplay> selectCaptureDisplay(std::vector<CaptureDisplay> displays) {
  for (const CaptureDisplay& display : displays) {
    if (display.displayID == kMainDisplayID) return display;
  }
  std::stable_sort(displays.begin(), displays.end(),
                   [](const CaptureDisplay& a, const CaptureDisplay& b) { return a.displayID < b.displayID; });
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

// Shared by start and update, so both derive a configuration the same way. The device ID is passed
// on even when the microphone is not among the sources.
CaptureStreamConfiguration makeStreamConfiguration(const std::set<AudioInputSource>& sources,
                                                   const std::optional<std::string>& microphoneDeviceID) {
  CaptureStreamConfiguration configuration;
  configuration.capturesAudio = sources.contains(AudioInputSource::systemAudio);
  configuration.captureMicrophone = sources.contains(AudioInputSource::microphone);
  configuration.microphoneCaptureDeviceID = microphoneDeviceID;
  return configuration;
}

}  // namespace

// The delegate of one recording output: its start and finish events, first
// resolution wins, and the tasks waiting for them. A waiter is resumed once:
// by the event, or by the cancellation of its task, whichever takes it out
// of the list first.
class Backend::RecordingDelegate final : public RecordingOutputDelegate {
public:
  void recordingOutputDidStartRecording() override { resolve(true, nullptr); }
  // A failure before the start event fails both events. After a reported start the first call
  // changes nothing, and the failure reaches just those waiting for the finish.
  void recordingOutputDidFail(std::exception_ptr error) override {
    resolve(true, error);
    resolve(false, error);
  }
  // A finish implies a start, so a waiter for a start that was never reported is released too.
  void recordingOutputDidFinishRecording() override {
    resolve(true, nullptr);
    resolve(false, nullptr);
  }
  void failPending(const std::exception_ptr& error) { recordingOutputDidFail(error); }

  // Ends when the event resolves, or at once with `CancellationError` when
  // the waiting task is cancelled: a platform that never answers must not
  // hold a stop or a cancelled session.
  Task<void> wait(bool forStart) {
    // A task that is already cancelled leaves here, before it takes an ID or registers a handler.
    checkCancellation();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      // The ID exists before the waiter is queued, so the cancellation handler can name a waiter
      // that may not be in the list yet.
      id = ++lastWaiterID_;
    }
    co_await withCancellationHandler([this, forStart, id] { cancelWaiter(forStart, id); },
                                     [this, forStart, id] { return suspend(forStart, id); });
  }

private:
  struct Waiter {
    std::uint64_t id = 0;
    CheckedContinuation<void> continuation;
  };
  // `resolved` with a null `error` means success. Once set, `resolved` is not cleared, so a later
  // wait on the same event gets the stored result without queuing.
  struct Event {
    bool resolved = false;
    std::exception_ptr error;
    std::vector<Waiter> waiters;
  };

  Task<void> suspend(bool forStart, std::uint64_t id) {
    co_await withCheckedThrowingContinuation<void>([&](CheckedContinuation<void> continuation) {
      // Three states: empty means the waiter was queued, a null pointer means the event succeeded,
      // and a non-null pointer is the error to throw.
      std::optional<std::exception_ptr> outcome;
      {
        std::lock_guard lock(mutex_);
        Event& event = forStart ? start_ : finish_;
        // The check and the push share one lock with resolve(). Otherwise an event could resolve
        // between them and leave a waiter in the list that nothing resumes.
        if (event.resolved) {
          outcome = event.error;
        } else if (isTaskCancelled()) {
          // Cancelled between the handler's registration and here: the
          // handler found no waiter to resume.
          outcome = std::make_exception_ptr(CancellationError());
        } else {
          event.waiters.push_back(Waiter{id, continuation});
        }
      }
      // A queued continuation now belongs to resolve() or cancelWaiter(); resuming it here as well
      // would resume it twice.
      if (!outcome) return;
      if (*outcome) {
        continuation.resumeThrowing(*outcome);
      } else {
        continuation.resume();
      }
    });
  }

  // On the cancelling thread.
  void cancelWaiter(bool forStart, std::uint64_t id) {
    std::optional<CheckedContinuation<void>> found;
    {
      std::lock_guard lock(mutex_);
      auto& waiters = (forStart ? start_ : finish_).waiters;
      auto it = std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& w) { return w.id == id; });
      if (it == waiters.end()) return;  // already resumed by the event
      found = it->continuation;
      waiters.erase(it);
    }
    // Resumed after the lock is released, because the mutex is not recursive and a resumed task
    // may come back to this delegate.
    found->resumeThrowing(std::make_exception_ptr(CancellationError()));
  }

  void resolve(bool start, const std::exception_ptr& error) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mutex_);
      Event& event = start ? start_ : finish_;
      // The first result stands. This lets failPending() run after a normal finish without turning
      // the success into an error.
      if (event.resolved) return;
      event.resolved = true;
      event.error = error;
      // Emptying the list under the lock takes the waiters away from cancelWaiter(), which then
      // finds no match and leaves the resuming to this call.
      waiters.swap(event.waiters);
    }
    for (const auto& waiter : waiters) {
      if (error) {
        waiter.continuation.resumeThrowing(error);
      } else {
        waiter.continuation.resume();
      }
    }
  }

  // Needed although the backend lives on the main actor: cancellation runs on the cancelling
  // thread, and waits and events may meet on different threads.
  std::mutex mutex_;
  // Guarded by mutex_.
  Event start_;
  Event finish_;
  std::uint64_t lastWaiterID_ = 0;
};

Backend::ProductionSegmentedCaptureStreamBackend(std::optional<std::string> server)
    : capture_(std::make_shared<PulseScreenCapture>(std::move(server))) {}

Backend::ProductionSegmentedCaptureStreamBackend(std::shared_ptr<ScreenCapture> capture)
    : capture_(std::move(capture)) {}

Backend::~ProductionSegmentedCaptureStreamBackend() {
  if (!stream_) return;
  // Nobody stopped the stream: the segment being written is finished (the
  // stream's queue runs the finish before it ends) and the stream stopped,
  // so no capture outlives its owner.
  logger().error("Stream backend released while capturing; finishing the segment and stopping the stream");
  // A destructor cannot suspend, so the finish event is not awaited here as it is in
  // stopCapture().
  if (recordingOutput_) stream_->removeRecordingOutput(recordingOutput_);
  try {
    stream_->stopCapture();
  } catch (const std::exception& error) {
    logger().error("Stopping the released stream failed: {}", error.what());
  }
  stream_.reset();
}

std::string Backend::captureDeviceUniqueID(const MicrophoneDevice& device) const {
  if (auto identifier = capture_->captureDeviceUniqueID(device.uid)) return *identifier;
  throw SegmentedCaptureAudioEngineError(Stage::microphoneDeviceResolution, AudioInputSource::microphone,
                                         "Selected microphone has no matching capture device");
}

Task<bool> Backend::refreshShareableContent() {
  co_await hopTo(MainActor::executor());
  try {
    // Cached for startCapture(), which queries by itself when nothing is cached. A failed query
    // clears the cache, so stale displays are not used.
    shareableContent_ = capture_->shareableContent();
  } catch (...) {
    shareableContent_.reset();
    co_return false;
  }
  co_return !shareableContent_->displays.empty();
}

Task<void> Backend::startCapture(std::set<AudioInputSource> outputSources,
                                 std::set<AudioInputSource> configurationSources,
                                 std::optional<std::string> microphoneDeviceID,
                                 std::optional<std::string> recordingOutputURL, AudioHandler onAudio,
                                 FailureHandler onFailure) {
  co_await hopTo(MainActor::executor());
  // Keeps the backend alive while the coroutine is suspended, even if the caller drops its last
  // reference.
  auto self = shared_from_this();
  if (failedStop_) throw *failedStop_;
  // Starting while a stream exists is a no-op: the new sources, URL and handlers are ignored.
  if (stream_) co_return;
  if (!shareableContent_) {
    try {
      shareableContent_ = capture_->shareableContent();
    } catch (...) {
      throw engineError(Stage::captureContent, std::current_exception());
    }
  }
  // With no display the start ends here, before a stream is made or any stream state changes.
  if (!selectCaptureDisplay(shareableContent_->displays)) {
    throw SegmentedCaptureAudioEngineError(Stage::captureContent, std::nullopt, "No capturable display is available");
  }
  // The configuration sources decide what the platform captures; the output sources, further down,
  // decide which samples get an adapter.
  const CaptureStreamConfiguration configuration = makeStreamConfiguration(configurationSources, microphoneDeviceID);
  const Uuid generation = Uuid::random();
  // Both failure paths hold the backend weakly and carry the generation.
  auto failureCallback = [weak = weak_from_this(), generation, onFailure](std::exception_ptr error) {
    // The platform may report from its own thread, so the check against the current generation is
    // moved to the main actor. If the backend is gone by then, the failure is dropped.
    spawn(TaskPriority::userInitiated, MainActor::executor(), [weak, generation, onFailure, error]() -> Task<void> {
      if (auto backend = weak.lock()) backend->handleStreamFailure(error, generation, onFailure);
      co_return;
    });
  };
  std::unique_ptr<CaptureStream> stream = capture_->makeStream(configuration, failureCallback);
  // The output adapter: conversion on the delivery queue; a buffer that
  // does not convert is reported and dropped, and delivery goes on.
  auto adapter = [onAudio, failureCallback](CaptureStreamOutputType type, const AudioSampleBuffer& sample) {
    AudioInputSource source;
    if (type == CaptureStreamOutputType::audio) {
      source = AudioInputSource::systemAudio;
    } else if (type == CaptureStreamOutputType::microphone) {
      source = AudioInputSource::microphone;
    } else {
      // Other output types, such as screen, carry no audio source and are ignored without a
      // report.
      return;
    }
    std::optional<CapturedAudioBuffer> buffer;
    std::optional<std::string> diagnostic;
    try {
      buffer = SegmentedCaptureSampleBufferConverter::convert(sample);
    } catch (const SegmentedCaptureSampleBufferConversionError& error) {
      diagnostic = error.diagnostic();
    } catch (...) {
      diagnostic = segmentedCaptureSegmentErrorDescription(std::current_exception());
    }
    if (diagnostic) {
      // Takes the same route as a stream failure, so a conversion error is also dropped once its
      // stream has been replaced.
      failureCallback(std::make_exception_ptr(
          SegmentedCaptureAudioEngineError(Stage::sampleConversion, source, std::move(*diagnostic))));
      return;
    }
    onAudio(source, std::move(*buffer));
  };
  try {
    if (outputSources.contains(AudioInputSource::systemAudio)) {
      stream->addStreamOutput(CaptureStreamOutputType::audio, adapter);
    }
    if (outputSources.contains(AudioInputSource::microphone)) {
      stream->addStreamOutput(CaptureStreamOutputType::microphone, adapter);
    }
  } catch (...) {
    // The stream is still a local here, so a refused output destroys it and leaves the backend
    // without one.
    throw engineError(Stage::streamStart, std::current_exception());
  }
  requestedSources_ = outputSources;
  stream_ = std::move(stream);
  // Set before the stream starts, so a failure reported during the start already matches.
  streamGeneration_ = generation;
  // Needs `stream_` to be set, and comes before startCapture() so the output is in place when
  // capture begins.
  if (recordingOutputURL) attachRecordingOutput(*recordingOutputURL);
  try {
    stream_->startCapture();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    throw engineError(Stage::streamStart, error, sourceOf(error));
  }
  if (recordingOutputURL) co_await waitForRecordingStart();
}

void Backend::attachRecordingOutput(const std::string& url) {
  if (recordingOutput_) {
    throw SegmentedCaptureAudioEngineError(Stage::recordingOutputStart, std::nullopt,
                                           "A recording output is already attached");
  }
  auto delegate = std::make_shared<RecordingDelegate>();
  auto output = std::make_shared<RecordingOutput>(url, delegate);
  try {
    stream_->addRecordingOutput(output);
  } catch (...) {
    throw engineError(Stage::recordingOutputStart, std::current_exception());
  }
  // Stored after the stream has accepted the output; a refused one leaves nothing attached, and a
  // later attach can be tried.
  recordingDelegate_ = std::move(delegate);
  recordingOutput_ = std::move(output);
}

Task<void> Backend::waitForRecordingStart() {
  if (!recordingDelegate_) co_return;
  // The local reference keeps the delegate alive during the wait, since another operation may
  // reset the member while this one is suspended.
  auto delegate = recordingDelegate_;
  std::exception_ptr error;
  try {
    co_await delegate->wait(true);
  } catch (...) {
    error = std::current_exception();
  }
  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and the hop has to come before the throw.
  co_await hopTo(MainActor::executor());
  // The output stays attached after a failed start. finishRecording() or stopCapture() has to
  // detach it before another can be attached.
  if (error) throw engineError(Stage::recordingOutputStart, error);
}

Task<void> Backend::startRecording(std::string url) {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  if (!stream_) {
    throw SegmentedCaptureAudioEngineError(Stage::recordingOutputStart, std::nullopt, "Capture stream is not started");
  }
  attachRecordingOutput(url);
  co_await waitForRecordingStart();
}

Task<void> Backend::updateConfiguration(std::set<AudioInputSource> sources,
                                        std::optional<std::string> microphoneDeviceID) {
  co_await hopTo(MainActor::executor());
  if (recordingOutput_) {
    throw SegmentedCaptureAudioEngineError(Stage::streamUpdate, std::nullopt,
                                           "Recording output must finish before configuration update");
  }
  if (!stream_) {
    throw SegmentedCaptureAudioEngineError(Stage::streamUpdate, std::nullopt, "Capture stream is not started");
  }
  try {
    // The stream and its generation stay the same, so failures reported after the update still
    // count as current.
    stream_->updateConfiguration(makeStreamConfiguration(sources, microphoneDeviceID));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    throw engineError(Stage::streamUpdate, error, sourceOf(error));
  }
}

Task<std::optional<SegmentedCaptureRecordedSegment>> Backend::finishRecording() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  if (!stream_ || !recordingOutput_ || !recordingDelegate_) co_return std::nullopt;
  auto output = recordingOutput_;
  auto delegate = recordingDelegate_;
  try {
    stream_->removeRecordingOutput(output);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // No finish event is awaited after a refused removal, so whoever still waits on this delegate
    // is released with the same error.
    delegate->failPending(error);
    recordingOutput_.reset();
    recordingDelegate_.reset();
    throw engineError(Stage::recordingOutputFinish, error);
  }
  std::exception_ptr error;
  try {
    // The removal may already have reported the finish; the event keeps its result, so the wait
    // then returns at once.
    co_await delegate->wait(false);
  } catch (...) {
    error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // A cancelled wait also ends the events that nobody will wait for now.
  if (isCancellation(error)) delegate->failPending(error);
  // Cleared before the error is thrown, so a segment that failed to finish does not block the next
  // one.
  recordingOutput_.reset();
  recordingDelegate_.reset();
  if (error) throw engineError(Stage::recordingOutputFinish, error);
  double duration = output->recordedDuration();
  // An unusable duration becomes zero: NaN, infinity or -0.5 give 0, while 1.5 passes unchanged.
  // The size below is clamped likewise, so -1 gives 0.
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  const std::int64_t size = std::max<std::int64_t>(output->recordedFileSize(), 0);
  co_return SegmentedCaptureRecordedSegment{duration, size};
}

Task<std::optional<SegmentedCaptureAudioEngineError>> Backend::stopCapture() {
  co_await hopTo(MainActor::executor());
  auto self = shared_from_this();
  if (stream_ && recordingOutput_ && recordingDelegate_) {
    auto delegate = recordingDelegate_;
    bool removed = true;
    try {
      // The segment is finished while the stream still runs; stopping comes after.
      stream_->removeRecordingOutput(recordingOutput_);
    } catch (...) {
      delegate->failPending(std::current_exception());
      removed = false;
    }
    if (removed) {
      std::exception_ptr error;
      try {
        co_await delegate->wait(false);
      } catch (...) {
        // The stop goes on whatever became of the segment.
        error = std::current_exception();
      }
      co_await hopTo(MainActor::executor());
      if (isCancellation(error)) delegate->failPending(error);
    }
  }
  recordingOutput_.reset();
  recordingDelegate_.reset();
  // Reached when nothing was started, or when another call cleared the stream during the wait
  // above. It returns the kept stop error if there is one, otherwise nothing.
  if (!stream_) {
    resetStream();
    co_return failedStop_;
  }
  std::exception_ptr error;
  try {
    stream_->stopCapture();
  } catch (const CaptureStreamError& stopError) {
    // A stream that was not running is already in the wanted state, so this code counts as a
    // successful stop.
    if (stopError.code() != CaptureStreamError::attemptToStopStreamState) error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }
  // Runs after a failed stop as well: the stream is released and its generation cleared before the
  // error is kept.
  resetStream();
  if (!error) co_return std::nullopt;
  failedStop_ = engineError(Stage::streamStopped, error);
  co_return failedStop_;
}

void Backend::handleStreamFailure(std::exception_ptr error, Uuid generation, const FailureHandler& onFailure) {
  // An empty generation differs from any value, so failures that arrive after a stop are dropped
  // like those of a replaced stream.
  if (streamGeneration_ != generation) return;
  // Releases a start or finish that is still waiting, since a failed stream may not report on its
  // recording output again.
  if (recordingDelegate_) recordingDelegate_->failPending(error);
  if (onFailure) onFailure(error);
}

void Backend::resetStream() {
  stream_.reset();
  streamGeneration_.reset();
  requestedSources_.clear();
}

}  // namespace korvello

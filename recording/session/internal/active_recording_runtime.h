// `ActiveRecordingRuntime`: one running recording session of the controller:
// the record, its runtime and level meter, the input state the session last
// took over from the runtime, the pause, the duration and the bookkeeping of
// its input transitions. It is its runtime's sink: buffers and boundaries go
// to its meter, checkpoints, boundaries and events to the controller for
// this run only.
//
// Main actor only, but for `consume`, which reads only the constant meter.
// Ownership rule: the controller owns the session (shared, so that tasks
// that outlive a slot and its runtime can hold it weakly); the session owns
// its runtime, meter and feed until the session ends, and holds the
// controller and its start weakly. It refers to the record without owning
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture/audio_recording_failure.h"
#include "audio/runtime/audio_recording_input_state.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/runtime/audio_recording_sink.h"
#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/microphone_selection.h"
#include "recording/session/internal/recording_session_duration.h"
#include "recording/values/recording_pause_reason.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class ProgressiveAudioFeed;
class Record;
class RecordingAudioLevelMeter;
class RecordingSessionController;
class RecordingSessionLifecycleOperation;

class ActiveRecordingRuntime final : public AudioRecordingSink {
public:
  // `controller` and `startOperation` are where the sink reports; absent,
  // it only feeds the meter.
  ActiveRecordingRuntime(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                         AudioRecordingEngineID engineID, std::shared_ptr<AudioRecordingRuntime> engine,
                         MicrophoneSelection microphoneSelection,
                         std::shared_ptr<RecordingAudioLevelMeter> audioLevelMeter, FileURL stagingAudioURL,
                         std::shared_ptr<ProgressiveAudioFeed> progressiveAudioFeed,
                         std::weak_ptr<RecordingSessionController> controller = {},
                         std::weak_ptr<RecordingSessionLifecycleOperation> startOperation = {});
  ActiveRecordingRuntime(const ActiveRecordingRuntime&) = delete;
  ActiveRecordingRuntime& operator=(const ActiveRecordingRuntime&) = delete;

  // Fixed at creation.
  const std::shared_ptr<Record> record;
  const RecordingRuntimeToken runtimeToken;
  const AudioRecordingEngineID engineID;
  const std::shared_ptr<AudioRecordingRuntime> engine;
  const MicrophoneSelection microphoneSelection;
  const std::shared_ptr<RecordingAudioLevelMeter> audioLevelMeter;
  // A file in the recording staging root, or the record's audio file itself
  // when no transaction coordinator is configured.
  const FileURL stagingAudioURL;
  const std::shared_ptr<ProgressiveAudioFeed> progressiveAudioFeed;

  // The runtime's input state as last taken over.
  AudioRecordingInputState audioState;
  // The mode the session wants: while paused by the user the mode to return
  // to, otherwise the mode the runtime reported.
  RecordingInputMode inputMode = RecordingInputMode::none;
  std::optional<RecordingPauseReason> pauseReason;
  std::optional<RecordingSessionDuration> duration;  // from the start of capture
  std::optional<AudioRecordingFailure> fatalError;
  bool isTransitioning = false;  // an input operation runs; later commands are dropped
  std::optional<std::string> pendingMicrophoneUID;
  bool isMicrophoneManuallyMuted = false;
  // The user chose a microphone from the menu during the recording: a
  // "System Default" session no longer follows the system's default input.
  bool isMicrophoneChosenByUser = false;
  std::optional<RecordingMicrophoneIssue> microphoneIssue;
  // Set while a retry of system audio is offered; only its presence counts.
  std::optional<RecordingInputMode> systemAudioRetryInputMode;
  // The sound server came back and not every input it took is back yet;
  // whether a take-back runs.
  bool awaitsSoundServerInputs = false;
  bool isTakingSoundServerInputs = false;
  // Raised at every level boundary of the capture; a level read across a
  // raise is discarded.
  std::uint64_t audioLevelBoundaryRevision = 0;
  // The recorded time at the last look at the room left on the disk, and
  // whether the recording has told that it runs short (once per recording).
  double diskSpaceCheckedAt = 0;
  bool didNoticeLowDiskSpace = false;

  // Suspends until the running input transition ends (at once when none
  // runs). The caller checks the session again afterwards: another
  // operation may have begun meanwhile.
  Task<void> waitForTransitionCompletion();
  // Resumes every waiter of the transition, in the order they began waiting.
  void resumeTransitionWaiters();
  std::size_t transitionWaiterCount() const { return transitionCompletionContinuations_.size(); }

  // The runtime's sink. While the start runs its checkpoints also throw what
  // the start was interrupted with.
  void checkCancellation() override;
  Task<void> consume(AudioInputSource source, CapturedAudioBuffer buffer) override;
  Task<void> boundaryReached(AudioInputSource source) override;
  Task<void> report(AudioRecordingEvent event) override;

private:
  const std::weak_ptr<RecordingSessionController> controller_;
  const std::weak_ptr<RecordingSessionLifecycleOperation> startOperation_;
  std::vector<CheckedContinuation<void>> transitionCompletionContinuations_;
};

}  // namespace korvello

// `ContentViewRecording`: the window's share of a recording: the gate for
// new work, the new recording's run (which the window holds while it is its
// recording and lets go of when it ends), its stop, the title-bar notice's
// way back, and the live-progress poll of the selected recording. The
// commands on the running recording are `ContentViewRecordingControls`.
//
// Owned by `ContentViewState`; its tasks hold the owner. Main actor only.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/audio_input_source.h"
#include "platform/store/observation.h"
#include "presentation/active_recording_state.h"
#include "presentation/content_view_selection.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/presentation_requests.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "recording/session/recording_commands.h"
#include "recording/session/recording_run.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class ContentViewState;
class MonotonicClock;
class Record;

struct ActiveRecording {
  Uuid id;
  ActiveRecordingState state;
  bool operator==(const ActiveRecording&) const = default;
};

class ContentViewRecording {
public:
  explicit ContentViewRecording(ContentViewState& window) : window_(window) {}
  ContentViewRecording(const ContentViewRecording&) = delete;
  ContentViewRecording& operator=(const ContentViewRecording&) = delete;

  const std::optional<ActiveRecording>& activeRecording() const { return activeRecording_; }
  void setActiveRecording(std::optional<ActiveRecording> recording);

  // ---- New work and the start
  // The one gate for starting new work (recordings and imports).
  bool isNewRecordingDisabled() const;
  // Begins a new recording and selects its record; silent while the gate
  // is closed. A start whose record could not be made is logged and kept
  // for the window's alert.
  void startNewRecording();
  const std::optional<RecordingStartFailure>& recordingStartError() const { return recordingStartError_; }
  void setRecordingStartError(std::optional<RecordingStartFailure> error);
  // The record language of new work: the interface language for
  // `interface`, `detect` for `automatic`.
  RecordLanguage newRecordLanguage() const;

  // ---- The window's recording
  // The run the window holds while it is its recording; none once it ended.
  const std::shared_ptr<RecordingRun>& run() const { return run_; }
  // The last run the window began, which the indicator names; kept after
  // the run ended.
  const std::optional<RecordingIndicatorIdentity>& recordingIndicatorIdentity() const {
    return recordingIndicatorIdentity_;
  }
  // Mirrors the run's pause state, while it is the window's.
  void syncActiveRecordingState(const RecordingRun& run);

  // ---- The stop (one call of the run)
  // The user's stop of the window's recording of `record`.
  void stopRecording(const std::shared_ptr<Record>& record);

  // The title-bar notice's other way back: the settings close and the
  // record being recorded is selected.
  void returnToRecording();
  // The record being recorded when the user looks elsewhere, else none.
  std::optional<ActiveRecording> recordingTitlebarNotice() const;

  // ---- Derived values and the audio preparation
  // The active recording's identifier while it is also the selected record.
  std::optional<Uuid> selectedActiveRecordingID() const;
  // A record row shows as processing (never the recording in progress,
  // nor a job that only waits for its models).
  bool isProcessing(const Record& record) const;
  // A record row shows that its transcript waits for models.
  bool waitsForModels(const Record& record) const;
  // The audio-preparation notice's retry: one at a time per record; the
  // record stays in the set until its retry has ended.
  void retryAudioPreparation(const std::shared_ptr<Record>& record);
  const std::set<Uuid>& retryingAudioPreparationRecordIDs() const { return retryingAudioPreparationRecordIDs_; }

private:
  friend class ContentViewState;

  void clearRecordingState();
  // The window's close: its recording is finished, whatever its session is.
  void finishOnClose();
  // The run told a change: its start captured, or it ended.
  void runChanged();
  void updateLiveProgressPoll();
  void stopLiveProgressPoll();
  void observeSession();
  static Task<void> runLiveProgressPoll(std::weak_ptr<ContentViewState> weak, MonotonicClock& clock,
                                        std::shared_ptr<RecordJobActivity> queue, Uuid recordID);

  ContentViewState& window_;
  std::optional<ActiveRecording> activeRecording_;
  std::optional<RecordingStartFailure> recordingStartError_;
  std::shared_ptr<RecordingRun> run_;
  ObserverRegistration runObservation_;
  // Where the selection goes back to when the run's start is not allowed.
  std::optional<SidebarDestination> selectionBeforeRun_;
  std::optional<RecordingIndicatorIdentity> recordingIndicatorIdentity_;
  std::set<Uuid> retryingAudioPreparationRecordIDs_;
  std::optional<Uuid> livePollRecordID_;
  std::optional<TaskHandle<void>> livePollTask_;
  std::vector<store::ObservationToken> gateObservations_;
};

}  // namespace korvello

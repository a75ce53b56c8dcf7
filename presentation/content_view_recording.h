// `ContentViewRecording`: the window's share of a recording, the gate for
// new work, the start, the window's record of the running recording, the
// stop and the finish, the title-bar notice's way back, and the
// live-progress poll of the selected recording. The commands on the running
// recording are `ContentViewRecordingControls`.
//
// Owned by `ContentViewState`; its tasks hold the owner. Main actor only.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/audio_input_source.h"
#include "platform/store/observation.h"
#include "presentation/active_recording_state.h"
#include "presentation/content_view_selection.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "recording/session/recording_commands.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class ContentViewState;
class MonotonicClock;
class Record;
struct RecordFileSet;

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
  // Creates the new record's files and starts its recording; silent while
  // the gate is closed.
  void startNewRecording();
  // The start once the files exist; throws only the reservation's error.
  // False when the termination bookkeeping refused it (nothing was made).
  bool startRecording(const Uuid& recordID, Date date, RecordLanguage language, const RecordFileSet& fileSet,
                      std::optional<SidebarDestination> previousSelection);
  // The record language of new work: the interface language for
  // `interface`, `detect` for `automatic`.
  RecordLanguage newRecordLanguage() const;

  // ---- The window's record of its recording
  const std::optional<Uuid>& activeRecordingCleanupToken() const { return activeRecordingCleanupToken_; }
  const std::optional<RecordingRuntimeToken>& activeRecordingRuntimeToken() const {
    return activeRecordingRuntimeToken_;
  }
  const std::optional<RecordingIndicatorIdentity>& recordingIndicatorIdentity() const {
    return recordingIndicatorIdentity_;
  }
  bool matchesActiveRecording(const Record& record, const Uuid& cleanupToken,
                              const RecordingRuntimeToken& runtimeToken) const;
  void releaseActiveRecording(const Record& record, const Uuid& cleanupToken,
                              const RecordingRuntimeToken& runtimeToken);
  void syncActiveRecordingState(const Uuid& recordID);

  // ---- Stop and finish (each one call of the recording commands)
  // The user's stop, and the window's end of its recording.
  void stopRecording(const std::shared_ptr<Record>& record);
  void finishRecording(const std::shared_ptr<Record>& record);
  // The session stored a terminal completion (also called after a start).
  void handleTerminalCompletion();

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
  // The window's recording of `record` as a stop names it; none when the
  // record is not the window's recording.
  std::optional<RecordingStopRequest> stopRequest(const std::shared_ptr<Record>& record) const;
  void saveModelContext();
  void updateLiveProgressPoll();
  void stopLiveProgressPoll();
  void observeSession();
  static Task<void> runRecordingStart(std::shared_ptr<ContentViewState> self, std::shared_ptr<Record> record,
                                      Uuid cleanupToken, RecordingRuntimeToken runtimeToken,
                                      std::optional<SidebarDestination> previousSelection);
  static Task<void> runLiveProgressPoll(std::weak_ptr<ContentViewState> weak, MonotonicClock& clock,
                                        std::shared_ptr<RecordJobActivity> queue, Uuid recordID);

  ContentViewState& window_;
  std::optional<ActiveRecording> activeRecording_;
  std::optional<Uuid> activeRecordingCleanupToken_;
  std::optional<RecordingRuntimeToken> activeRecordingRuntimeToken_;
  std::optional<RecordingIndicatorIdentity> recordingIndicatorIdentity_;
  std::set<Uuid> retryingAudioPreparationRecordIDs_;
  std::optional<Uuid> livePollRecordID_;
  std::optional<TaskHandle<void>> livePollTask_;
  std::optional<store::ObservationToken> terminalCompletionObservation_;
  std::vector<store::ObservationToken> gateObservations_;
};

}  // namespace korvello

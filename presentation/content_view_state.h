// `ContentViewState`: everything the main window knows, without widgets:
// its state cells, the language values derived from them, and the commands
// that change them. `ContentView` renders it and forwards user actions here.
//
// Services come through `ContentViewEnvironment`: ports, and entries that
// are empty when the window has no such service (its command is then not
// offered either).
//
// Main actor only. Ownership rule: the environment's services must outlive
// the state. Observers are told after each change, once per command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "domain/languages/app_language.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/audio_input_source.h"
#include "domain/settings/recording_session_issue.h"
#include "platform/store/observation.h"
#include "recording/values/recording_pause_reason.h"
#include "recording/values/recording_session_values.h"
#include "feedback/feedback_form_model.h"
#include "model_resources/model_resource_configuration.h"
#include "presentation/activation_reconciliation.h"
#include "presentation/active_recording_state.h"
#include "presentation/feedback_recording.h"
#include "presentation/first_screen_recording.h"
#include "presentation/library_renaming.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/manual_title_drafts.h"
#include "presentation/meeting_title_completions.h"
#include "presentation/preferred_languages.h"
#include "presentation/presentation_requests.h"
#include "presentation/record_detail/record_tab.h"
#include "presentation/recording_duration_source.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "presentation/recording_indicator/recording_indicator_marker_routing.h"
#include "presentation/settings_section.h"
#include "presentation/window_recording_import.h"
#include "presentation/window_update_checks.h"

namespace korvello {

class UpdateCoordinator;

class AppSettings;
class Bundle;
class CodexPluginConnectionModel;
class DesktopWorkspace;
class MicrophoneDeviceList;
class ModelResourceSettings;
class MonotonicClock;
class RecordingAudioLevelSource;
class RecordingIndicatorController;
class RecordingIndicatorMarker;
class RecordingImportController;
class LibraryQueries;
class Record;
class RecordFolder;
class RecordDetailDrafts;
struct RecordDetailServices;
struct RecordFileSet;
class SummaryAccessSource;
class WindowLibraryOperations;

struct SidebarDestination {
  Uuid recordID;
  bool operator==(const SidebarDestination&) const = default;
};

struct DetailTabSelection {
  Uuid recordID;
  RecordTab tab;
  bool operator==(const DetailTabSelection&) const = default;
};

struct ActiveRecording {
  Uuid id;
  ActiveRecordingState state;
  bool operator==(const ActiveRecording&) const = default;
};

// Makes a fresh feedback form for each opening of the sheet (reply
// address from the settings, empty fields, a new identifier).
class FeedbackForms {
public:
  virtual ~FeedbackForms() = default;
  virtual std::shared_ptr<FeedbackFormModel> makeForm() = 0;
};

// The plug-in offer of the first screen. It is made until it was on
// screen once; the window tells when it was.
class CodexPluginOffer {
public:
  virtual ~CodexPluginOffer() = default;
  virtual bool isOffered() const = 0;
  // Called after `isOffered` changed; one observer, none when empty.
  virtual void setObserver(std::function<void()> observer) = 0;
  virtual void offerShown() = 0;
};

// The records of the library as the window reads them.
class LibraryRecords {
public:
  virtual ~LibraryRecords() = default;
  virtual bool containsRecord(const Uuid& id) const = 0;
};

// Starts the deletion of confirmed records; the window does not wait.
class RecordDeletion {
public:
  virtual ~RecordDeletion() = default;
  virtual void deletePendingRecords(std::vector<PendingRecordDeletion> deletions) = 0;
};

struct ContentViewEnvironment {
  // ---- Ports; what the build lacks, the composition root fills with one
  // that offers nothing.
  const PreferredLanguages& preferredLanguages;
  ActivationReconciliation& activation;
  WindowUpdateChecks& updateChecks;
  // The meeting-title coordinator: the settings stop the pending automatic
  // titles, a row's title editor holds them back.
  MeetingTitleCompletions& titleCompletions;
  ManualTitleDrafts& titleDrafts;
  const RecordingDurationSource& recordingDurations;
  // The meeting-app reminder's window router.
  RecordingIndicatorMarkerRouting& indicatorMarkerRouting;
  // The sidebar's renames of records and folders.
  LibraryRenaming& renaming;
  // The first screen's new recording while the window records nothing itself.
  FirstScreenRecording& firstScreenRecording;
  // The recording lifecycle's services; without a session controller the
  // window records nothing and its new-recording command stays disabled.
  MainWindowRecordingServices& recording;
  WindowLaunchPass& launchPass;
  WindowSummaryHandOff& summaries;

  AppSettings* appSettings = nullptr;  // required
  const LibraryRecords* records = nullptr;
  FeedbackForms* feedbackForms = nullptr;
  RecordDeletion* recordDeletion = nullptr;
  FeedbackRecording* feedbackRecording = nullptr;

  // ---- The settings screen and the first screen's model prompt.
  // Absent: neither the prompt nor the settings' model card is shown.
  std::shared_ptr<ModelResourceSettings> modelResources{};
  // Absent: only the system default microphone is offered.
  MicrophoneDeviceList* microphoneDevices = nullptr;
  // Absent: the account page knows of no session.
  SummaryAccessSource* summaryAccess = nullptr;
  // Absent: the plug-in views draw nothing.
  CodexPluginConnectionModel* codexPluginConnection = nullptr;
  // Shows the records directory; absent: nothing is shown.
  DesktopWorkspace* desktopWorkspace = nullptr;
  // The about page's information values; the main bundle when absent.
  const Bundle* bundle = nullptr;
  // The application-data root; the records directory is its "records".
  std::string dataRoot{};
  // The update coordinator that the settings' update section and the
  // header's ready button show; absent: neither is shown.
  std::shared_ptr<UpdateCoordinator> updateCoordinator{};
  // Whether the build names an update feed; the settings say so when not.
  bool hasUpdateFeed = false;
  // The plug-in offer of the first screen; absent: never offered.
  CodexPluginOffer* codexPluginOffer = nullptr;
  // The window's `records` and `folders` queries; without them the sidebar
  // lists nothing.
  LibraryQueries* library = nullptr;
  // The folder commands, moves and deletions of records and folders; without
  // them the sidebar offers none (`recordDeletion` is then the deletion).
  std::shared_ptr<WindowLibraryOperations> libraryOperations{};
  // The running recording's input level and the clock its meter polls on;
  // without either the sidebar's recording row shows no meter.
  RecordingAudioLevelSource* recordingAudioLevels = nullptr;
  MonotonicClock* levelMeterClock = nullptr;
  // The record detail's services and the window's drafts; without them the
  // detail column keeps the first screen.
  const RecordDetailServices* recordDetail = nullptr;
  std::shared_ptr<RecordDetailDrafts> recordDetailDrafts{};
  // The floating recording indicator; without it the window has no binding
  // and never registers.
  std::shared_ptr<RecordingIndicatorController> recordingIndicatorController{};
  // The import controller; without it the window offers no import.
  std::shared_ptr<RecordingImportController> recordingImportController{};
};

// Held in a `shared_ptr` when the environment has recording services: the
// window's tasks keep the state they started with until they end.
class ContentViewState : public std::enable_shared_from_this<ContentViewState> {
public:
  explicit ContentViewState(ContentViewEnvironment environment);
  // Cancels the window's own tasks (the launch pass, the poll, a pending
  // selection); the recordings' tasks run to their end.
  ~ContentViewState();
  ContentViewState(const ContentViewState&) = delete;
  ContentViewState& operator=(const ContentViewState&) = delete;

  const ContentViewEnvironment& environment() const { return environment_; }

  // ---- Observers -----------------------------------------------------------
  using ObserverID = std::size_t;
  ObserverID addObserver(std::function<void()> observer);
  void removeObserver(ObserverID id);

  // ---- State ---------------------------------------------------------------
  const std::optional<SidebarDestination>& selection() const { return selection_; }
  void setSelection(std::optional<SidebarDestination> selection);
  const std::optional<SettingsSection>& settingsSection() const { return settingsSection_; }
  const std::optional<ModelResourceConfiguration>& settingsModelConfiguration() const {
    return settingsModelConfiguration_;
  }
  bool isHistoryVisible() const { return isHistoryVisible_; }
  const std::shared_ptr<FeedbackFormModel>& feedbackForm() const { return feedbackForm_; }
  const std::vector<PendingRecordDeletion>& pendingRecordDeletion() const { return pendingRecordDeletion_; }
  void setPendingRecordDeletion(std::vector<PendingRecordDeletion> deletions);
  const std::optional<ActiveRecording>& activeRecording() const { return activeRecording_; }
  void setActiveRecording(std::optional<ActiveRecording> recording);
  const std::set<Uuid>& deletingRecordIDs() const { return deletingRecordIDs_; }
  // Claims the records for one deletion: false, claiming none, when any of
  // them is claimed already.
  bool claimRecordDeletions(const std::set<Uuid>& ids);
  void finishRecordDeletions(const std::set<Uuid>& ids);
  const std::optional<DetailTabSelection>& detailTabSelection() const { return detailTabSelection_; }
  void setDetailTabSelection(std::optional<DetailTabSelection> selection);

  // ---- Presentations (present = shown; the alert's dismissal clears) -------
  const std::optional<RecordFolderErrorPresentation>& recordFolderError() const { return recordFolderError_; }
  void setRecordFolderError(std::optional<RecordFolderErrorPresentation> error);
  const std::optional<RecordDeletionErrorPresentation>& recordDeletionError() const { return recordDeletionError_; }
  void setRecordDeletionError(std::optional<RecordDeletionErrorPresentation> error);
  const std::optional<RecordingImportFailureReason>& recordingImportError() const { return recordingImportError_; }
  void setRecordingImportError(std::optional<RecordingImportFailureReason> error);
  // Held back while the folder name sheet is open.
  const std::optional<RecordFolderErrorPresentation>& pendingRecordFolderError() const {
    return pendingRecordFolderError_;
  }
  void setPendingRecordFolderError(std::optional<RecordFolderErrorPresentation> error);
  // The folder awaiting delete confirmation.
  const std::shared_ptr<RecordFolder>& deletingFolder() const { return deletingFolder_; }
  void setDeletingFolder(std::shared_ptr<RecordFolder> folder);
  const std::optional<RecordFolderNameRequest>& recordFolderNameRequest() const { return recordFolderNameRequest_; }
  void setRecordFolderNameRequest(std::optional<RecordFolderNameRequest> request);
  bool isRecordFolderNameSheetPresented() const { return isRecordFolderNameSheetPresented_; }
  void setRecordFolderNameSheetPresented(bool presented);
  bool isRecordingImportSheetPresented() const { return isRecordingImportSheetPresented_; }
  void setRecordingImportSheetPresented(bool presented);
  AppLanguage automaticLanguage() const { return automaticLanguage_; }
  bool isWorkspaceVisible() const { return !settingsSection_.has_value(); }

  // ---- Language --------------------------------------------------------------
  AppLanguage interfaceLanguage() const;
  AppStrings strings() const { return AppStrings(interfaceLanguage()); }
  std::string interfaceLocaleIdentifier() const;
  bool isRightToLeft() const;
  // Re-reads the preferred languages (at activation: Linux sends no notice
  // when they change).
  void refreshAutomaticLanguage();
  // The stored "appLanguage" preference changed.
  void interfaceLanguagePreferenceChanged() { notify(); }
  // The application became active: the languages are read again and the
  // plug-in reconciled once start-up has let the job queue run.
  void applicationBecameActive();

  // ---- Commands --------------------------------------------------------------
  void openSettings(SettingsSection section, std::optional<ModelResourceConfiguration> configuration = {});
  void closeSettings();
  // The section the settings screen edits: `recording` while none is shown.
  SettingsSection settingsSectionBinding() const;
  void setSettingsSectionBinding(SettingsSection section);
  void toggleHistory();

  bool canOpenFeedbackForm() const { return environment_.feedbackForms != nullptr; }
  void openFeedbackForm();
  // The sheet's own close: always dismisses.
  void closeFeedbackForm();
  // Escape or the window system: refused while preparing or sending.
  bool isFeedbackSheetDismissLocked() const;
  bool requestFeedbackSheetDismissal();

  // The deletion confirmation.
  std::string deleteConfirmationMessage() const;
  void cancelRecordDeletion();
  void confirmRecordDeletion();

  bool isSelectedRecordPresent() const;
  // The title-bar notice's way back: the settings close and the record
  // being recorded is selected.
  void returnToRecording();
  // The record being recorded when the user looks elsewhere, else none.
  std::optional<ActiveRecording> recordingTitlebarNotice() const;
  bool showsTrailingToolbarGroup() const;

  // ---- Recording import ----------------------------------------------------------
  // The window's import, when the environment has a controller and the ui
  // side attached its workflow (right after making the state).
  WindowRecordingImport* recordingImport() const { return recordingImport_.get(); }
  // What the import workflow reads and changes of this window; its
  // functions reach the state until the workflow's `detach()`.
  RecordingImportHost recordingImportHost();
  void attachRecordingImport(std::shared_ptr<WindowRecordingImport> import);

  // ---- Recording lifecycle -----------------------------------------------------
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

  // The user's stop, and the window's end of its recording.
  void stopRecording(const std::shared_ptr<Record>& record);
  void finishRecording(const std::shared_ptr<Record>& record);
  // The session stored a terminal completion (also called after a start).
  void handleTerminalCompletion();
  // The window's content came on screen, or left it (a minimized window
  // stays on screen).
  void contentAppeared();
  void handleDisappear();
  bool zoomReminderSceneReady() const { return zoomReminderSceneReady_; }

  // The indicator's commands in this window.
  RecordingIndicatorActions recordingIndicatorActions();
  void pauseOrResumeRecording(const std::shared_ptr<Record>& record, RecordingIndicatorPauseResumeAction action);
  bool ownsRecordingIndicator(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const;
  // The title-bar notice's way back to the recording.
  void returnToActiveRecording();
  std::optional<RecordingInputControlState> activeInputControlState(const Record& record) const;

  // The record detail's input commands.
  void setRecordingInputMuted(bool muted, AudioInputSource input, const std::shared_ptr<Record>& record);
  void selectRecordingMicrophone(std::string deviceUID, const std::shared_ptr<Record>& record);
  void dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record);
  void retryRecordingSystemAudio(const std::shared_ptr<Record>& record);

  // Guarded selection: the transcript draft is saved first, and the change
  // applied only once it is (and only while `condition` holds then).
  void requestSelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                        std::function<bool()> condition = {});
  // The sidebar's write: dropped while the settings or a hidden history
  // cover the list.
  void writeSidebarSelection(std::optional<SidebarDestination> destination);
  bool hasPendingSidebarSelection() const { return pendingSidebarSelection_.has_value(); }
  // The active recording's identifier while it is also the selected record.
  std::optional<Uuid> selectedActiveRecordingID() const;
  // The audio-preparation notice's retry: one at a time per record; the
  // record stays in the set until its retry has ended.
  void retryAudioPreparation(const std::shared_ptr<Record>& record);
  const std::set<Uuid>& retryingAudioPreparationRecordIDs() const { return retryingAudioPreparationRecordIDs_; }
  // A record row shows as processing (never the recording in progress).
  bool isProcessing(const Record& record) const;

  // Called when focus should return to the feedback button.
  std::function<void()> onFocusFeedbackButton;
  // Called when keyboard focus should leave the window's text fields.
  std::function<void()> onDropKeyboardFocus;

private:
  void notify();
  void feedbackSheetDismissed();
  std::shared_ptr<Record> findRecord(const Uuid& id) const;
  void clearRecordingState();
  void saveModelContext();
  void applySelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                      const std::function<bool()>& condition);
  void updateLiveProgressPoll();
  void observeSession();
  // The automatic summaries' two moments (see `WindowSummaryHandOff`).
  void observeSummaries();
  void offerPendingSummaryCompletions();
  void pendingCompletionsChanged();
  void summaryGeneratorChanged();
  static Task<void> runRecordingStart(std::shared_ptr<ContentViewState> self, std::shared_ptr<Record> record,
                                      Uuid cleanupToken, RecordingRuntimeToken runtimeToken,
                                      std::optional<SidebarDestination> previousSelection);
  static Task<void> finalizeRecording(std::shared_ptr<ContentViewState> self, std::shared_ptr<Record> record,
                                      Uuid operationRecordID, Uuid operationID, Uuid cleanupToken,
                                      std::optional<RecordingRuntimeToken> runtimeToken,
                                      std::optional<RecordingSessionStopResult> stopResult);
  static Task<void> runLaunchPass(std::weak_ptr<ContentViewState> weak);
  static Task<void> runLiveProgressPoll(std::weak_ptr<ContentViewState> weak, MonotonicClock& clock,
                                        std::shared_ptr<WindowPostRecordingQueue> queue, Uuid recordID);

  ContentViewEnvironment environment_;
  std::optional<SidebarDestination> selection_;
  std::optional<SettingsSection> settingsSection_;
  std::optional<ModelResourceConfiguration> settingsModelConfiguration_;
  bool isHistoryVisible_ = true;
  std::shared_ptr<FeedbackFormModel> feedbackForm_;
  std::vector<PendingRecordDeletion> pendingRecordDeletion_;
  std::optional<ActiveRecording> activeRecording_;
  std::set<Uuid> deletingRecordIDs_;
  std::optional<DetailTabSelection> detailTabSelection_;
  std::optional<RecordFolderErrorPresentation> recordFolderError_;
  std::optional<RecordDeletionErrorPresentation> recordDeletionError_;
  std::optional<RecordingImportFailureReason> recordingImportError_;
  std::optional<RecordFolderErrorPresentation> pendingRecordFolderError_;
  std::shared_ptr<RecordFolder> deletingFolder_;
  std::optional<RecordFolderNameRequest> recordFolderNameRequest_;
  bool isRecordFolderNameSheetPresented_ = false;
  bool isRecordingImportSheetPresented_ = false;
  AppLanguage automaticLanguage_;
  std::optional<Uuid> activeRecordingCleanupToken_;
  std::optional<RecordingRuntimeToken> activeRecordingRuntimeToken_;
  std::optional<RecordingIndicatorIdentity> recordingIndicatorIdentity_;
  std::optional<TaskHandle<void>> pendingSidebarSelection_;
  bool zoomReminderSceneReady_ = false;
  std::set<Uuid> retryingAudioPreparationRecordIDs_;
  // Whether this window already awaited the application's ready work.
  bool readyHandled_ = false;
  std::optional<TaskHandle<void>> launchPassTask_;
  std::optional<Uuid> livePollRecordID_;
  std::optional<TaskHandle<void>> livePollTask_;
  std::optional<store::ObservationToken> terminalCompletionObservation_;
  std::vector<store::ObservationToken> gateObservations_;
  std::vector<store::ObservationToken> summaryObservations_;
  // The hand-off's identity (the first pending event) and the generator's
  // last busy value, each compared with the next change.
  std::optional<std::optional<Uuid>> summaryHandOffID_;
  bool summaryGeneratorBusy_ = false;
  std::vector<std::pair<ObserverID, std::function<void()>>> observers_;
  ObserverID nextObserverID_ = 1;
  std::shared_ptr<WindowRecordingImport> recordingImport_;
};

}  // namespace korvello
